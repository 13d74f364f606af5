#pragma once
#include <functional>

#include "records.h"
#include "ui/main_window/page.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick::ui {

class Switch;
class TemplateCardWidget;

// The Import Templates page (key "import_templates"): every template of the
// account as a card, with its switch, "Edit", "Duplicate" and "Delete"; the
// editor for new and stored templates.
class ImportTemplatesView : public Page {
  Q_OBJECT
 public:
  explicit ImportTemplatesView(PageHost& win);
  // Redraws the list from the main window's templates (after every data load).
  void _rebuild_import_templates();
  void sharedDataChanged(const SharedData& shared) override { rebuild(shared); }
  int rebuilds() const { return rebuilds_; }

  // An empty record opens the editor on a new template.
  void _open_import_template_dialog(const Record& tmpl = Record::object());
  void _toggle_import_template_active(const Record& tmpl, Switch* sw);
  void _duplicate_import_template(const Record& tmpl);
  void _delete_import_template(const Record& tmpl);

  QPushButton* newButton() const { return new_btn_; }
  QPushButton* refreshButton() const { return refresh_btn_; }
  QWidget* listArea() const { return list_; }
  // The "No templates yet" line, when shown.
  QLabel* emptyLine() const { return empty_; }
  // The cards in list order.
  const std::vector<QWidget*>& cards() const { return cards_; }

 private:
  void rebuild(const SharedData& shared);

  QPushButton* new_btn_ = nullptr;
  QPushButton* refresh_btn_ = nullptr;
  QScrollArea* list_scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* list_lay_ = nullptr;
  QLabel* empty_ = nullptr;
  std::vector<QWidget*> cards_;
  std::vector<TemplateCardWidget*> pool_;
  int rebuilds_ = 0;
};

}  // namespace tarnwick::ui
