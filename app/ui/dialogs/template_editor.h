#pragma once
// The import template editor. open_dialog opens it over `parent` and returns at
// once; `tmpl` is a stored template row or null for a new one; null lists count
// as empty, a null profile as an empty record; `on_saved` runs on the GUI thread
// after a save.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "ui/caller.h"
#include "ui/dialogs/template_editor/editor_parts.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace tarnwick::ui {
class StepFrame;
}

namespace tarnwick::ui {

void open_dialog(QWidget* parent, const Record& tmpl, const Record& customers, const Record& wastes,
                 const Record& season_tickets, const Record& profile, std::function<void()> on_saved = {});

// What a save writes, on a worker thread: update the row `id` with the payload,
// or create a template from it when `id` is empty. Throws on failure.
using TemplateSaver = std::function<void(const std::string& id, const Record& payload)>;

// The editor window (modal over the application while it is open).
class TemplateEditor : public QDialog {
  Q_OBJECT
 public:
  TemplateEditor(QWidget* parent, const Record& tmpl, const Record& customers, const Record& wastes,
                 const Record& season_tickets, const Record& profile, std::function<void()> on_saved,
                 TemplateSaver saver);
  ~TemplateEditor() override;

  const Record& working() const { return ctx_.rec; }
  bool editing() const { return editing_; }
  int currentIndex() const { return index_; }
  EditorStepWidget* currentStep() const { return step_; }
  const std::vector<QPushButton*>& stepButtons() const { return step_buttons_; }
  QLabel* subtitle() const { return subtitle_; }
  QPushButton* backButton() const { return back_; }
  QPushButton* nextButton() const { return next_; }
  QPushButton* cancelButton() const { return cancel_; }
  bool saving() const { return saving_; }

  void _go_to(int index);
  void _go_next();

 signals:
  // A step was shown (after its widgets were built).
  void stepShown(int index);
  // A save came back: ok, or the failure's text.
  void saveFinished(bool ok, const QString& error);

 private:
  void _render_step();
  void _save();
  void harvest();
  void _on_saved();
  void _on_save_error(const QString& error);

  EditorContext ctx_;
  bool editing_ = false;
  std::string id_;
  std::function<void()> on_saved_;
  TemplateSaver saver_;
  Lifeline own_lifeline_;  // stands for the editor's own queue when it has no window
  std::unique_ptr<Caller> calls_;
  int index_ = 0;
  bool saving_ = false;

  QLabel* subtitle_ = nullptr;
  StepFrame* frame_ = nullptr;
  std::vector<QPushButton*> step_buttons_;
  QScrollArea* scroll_ = nullptr;
  QPointer<EditorStepWidget> step_;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// open_dialog with the writes given (tests, and callers with their own client).
TemplateEditor* open_editor(QWidget* parent, const Record& tmpl, const Record& customers,
                            const Record& wastes, const Record& season_tickets, const Record& profile,
                            std::function<void()> on_saved, TemplateSaver saver);

}  // namespace tarnwick::ui
