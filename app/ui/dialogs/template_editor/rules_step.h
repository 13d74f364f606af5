#pragma once
// The Matching Rules step: one card per rule (field, operator, quick-fill,
// value, remove), the add button, the empty line and the AND note.
#include <vector>

#include "ui/dialogs/template_editor/editor_parts.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QHBoxLayout;

namespace tarnwick::ui {

class RulesStep : public EditorStepWidget {
  Q_OBJECT
 public:
  RulesStep(EditorContext& ctx, QWidget* parent);
  // _harvest_rules
  void harvest() override;

  struct RuleCard {
    QWidget* card = nullptr;
    QComboBox* field = nullptr;
    QComboBox* op = nullptr;
    QComboBox* quick = nullptr;  // none when the field has no quick-fill values
    QLineEdit* value = nullptr;
    QPushButton* remove = nullptr;
    QHBoxLayout* bottom = nullptr;
    Record stored;
  };
  const std::vector<RuleCard>& cards() const { return cards_; }
  QPushButton* addButton() const { return add_; }
  QLabel* emptyLine() const { return empty_; }
  QLabel* andNote() const { return and_note_; }

  void addRule();
  void removeRule(int index);

 private:
  void redraw();
  void buildQuickFill(RuleCard& c);

  QWidget* area_ = nullptr;
  QVBoxLayout* area_lay_ = nullptr;
  QPushButton* add_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* and_note_ = nullptr;
  std::vector<RuleCard> cards_;
};

}  // namespace tarnwick::ui
