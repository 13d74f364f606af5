#pragma once
// The Producer, Carrier and Consignee steps (one class given the role) and the
// Waste step: a source mode, and its content kept for the whole visit, so
// switching modes back and forth loses nothing.
#include <QPointer>
#include <array>
#include <utility>
#include <vector>

#include "templates/party_sources.h"
#include "ui/dialogs/template_editor/editor_parts.h"
#include "ui/dialogs/template_editor/presign_section.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace tarnwick::ui {

// A step that picks where its details come from: one radio button per mode,
// and under them the chosen mode's content, made the first time the mode is
// shown and then kept for the visit.
class SourceStep : public EditorStepWidget {
  Q_OBJECT
 public:
  struct ModeOption {
    SourceMode mode;
    const char* label;
  };
  SourceMode mode() const { return mode_; }
  void setMode(SourceMode m);
  QRadioButton* modeButton(SourceMode m) const;

 protected:
  SourceStep(EditorContext& ctx, QWidget* parent, SourceMode start);
  // The heading, the mode row and the content area; then the start mode shown.
  void buildFrame(const QString& heading, const QString& line, std::vector<ModeOption> modes);
  // Makes the content of a mode, inside a page added to the content area.
  virtual void buildPage(SourceMode m, QWidget* page, QVBoxLayout* lay) = 0;

  SourceMode mode_;

 private:
  std::vector<std::pair<SourceMode, QRadioButton*>> modes_;
  std::vector<std::pair<SourceMode, QWidget*>> pages_;
  QWidget* content_ = nullptr;
  QVBoxLayout* content_lay_ = nullptr;
};

class PartyStep : public SourceStep {
  Q_OBJECT
 public:
  PartyStep(EditorContext& ctx, const PartyRole& role, QWidget* parent);
  void harvest() override;
  QComboBox* customerChoice() const { return customer_choice_; }
  QLabel* noCustomersLine() const { return no_customers_; }
  QLineEdit* manualEntry(int index) const { return manual_[index]; }
  QWidget* ownBox() const { return own_box_; }
  PresignSection* presign() const { return presign_; }

 protected:
  void buildPage(SourceMode m, QWidget* page, QVBoxLayout* lay) override;

 private:
  void buildOwn(QWidget* page, QVBoxLayout* lay);
  void buildPickList(QWidget* page, QVBoxLayout* lay);
  void buildManual(QWidget* page, QVBoxLayout* lay);

  const PartyRole& role_;
  LabelledChoices choices_;
  std::array<std::string, 6> manual_start_;
  QWidget* own_box_ = nullptr;
  QPointer<PresignSection> presign_;
  QComboBox* customer_choice_ = nullptr;
  QLabel* no_customers_ = nullptr;
  std::array<QLineEdit*, 6> manual_{};
};

class WasteStep : public SourceStep {
  Q_OBJECT
 public:
  WasteStep(EditorContext& ctx, QWidget* parent);
  void harvest() override;
  QComboBox* wasteChoice() const { return waste_choice_; }
  QLabel* noWastesLine() const { return no_wastes_; }
  // Entries for waste_name, waste_ewc, waste_description, recovery_code
  // (indices 0, 1, 2, 5); drop-downs for physical_form and waste_contained (3, 4).
  QLineEdit* manualEntry(int index) const { return entries_[index]; }
  QComboBox* formChoice() const { return form_; }
  QComboBox* containerChoice() const { return container_; }

 protected:
  void buildPage(SourceMode m, QWidget* page, QVBoxLayout* lay) override;

 private:
  void buildPickList(QWidget* page, QVBoxLayout* lay);
  void buildManual(QWidget* page, QVBoxLayout* lay);

  LabelledChoices choices_;
  std::array<std::string, 6> manual_start_;
  QComboBox* waste_choice_ = nullptr;
  QLabel* no_wastes_ = nullptr;
  std::array<QLineEdit*, 6> entries_{};
  QComboBox* form_ = nullptr;
  QComboBox* container_ = nullptr;
};

}  // namespace tarnwick::ui
