#pragma once
// The form kit: captions and entries, field rows whose caption names the field,
// a Form that binds Record keys to widgets, a modal FormDialog centred over the
// main window, and a StepFrame for step-by-step editors.
//
// A pick-list form in full:
//
//   auto* dlg = new FormDialog(win, QStringLiteral("Add Vehicle"), QStringLiteral("New vehicle"),
//                              480, 520);
//   Form& f = dlg->form();
//   dlg->addField(QStringLiteral("REGISTRATION"), f.bind("vehicle_reg", make_entry({}, dlg)));
//   f.load(existing);  // fires no change handlers
//   QObject::connect(dlg, &FormDialog::saveRequested, dlg, [dlg, &win] {
//     const Record rec = dlg->form().save();  // trimmed as bound
//     if (!is_filled(field(rec, "vehicle_reg"))) {
//       dlg->setError(QStringLiteral("Enter a registration."));
//       return;
//     }
//     dlg->calls().ordered(  // a save: its outcome always comes back
//         [&c = win.client(), rec] { create_vehicle(c, field_text(rec, "vehicle_reg")); },
//         [dlg, &win] { win._load_data(); dlg->accept(); },
//         [dlg](const QString& e) { dlg->setError(e); });
//   });
//   dlg->open();  // Enter saves, Escape closes
#include <QDialog>
#include <QObject>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "ui/caller.h"

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tarnwick::ui {

class PageHost;

// ---- Captions, entries, field rows ----

// An upper-case section caption (9 pt bold, MUTED unless another tone is named).
QLabel* make_caption(const QString& text, QWidget* parent, std::string_view tone = "MUTED");
// A one-line entry of the given height and font size.
QLineEdit* make_entry(const QString& placeholder, QWidget* parent, int height = 36, double points = 11);
// Makes `caption` the label of `field`: its buddy (Alt+letter and screen
// readers) and the field's accessible name: the caption's text, or `spoken`
// when the caption carries a mark that is only for the eye (a required star).
void name_field(QLabel* caption, QWidget* field, const QString& spoken = {});
// A caption that names `field` (see name_field).
QLabel* caption_for(const QString& text, QWidget* field, QWidget* parent);
// Adds the caption, `gap` px, then the field to `lay`; gives the caption.
QLabel* add_field(QBoxLayout* lay, const QString& caption, QWidget* field, int gap = 4);
// The same as a widget of its own, for grids and rows.
QWidget* field_row(const QString& caption, QWidget* field, QWidget* parent, int gap = 4);
// A drop-down of `items` showing item `start` (none when it is -1); a long
// list scrolls within `rows` rows.
QComboBox* make_choice_box(const std::vector<std::string>& items, int start, QWidget* parent, int height = 38,
                           int rows = 14);

// ---- Bindings ----

// How an entry's text becomes the stored value.
struct TextRule {
  bool trim = true;  // white space (Unicode's, U+00A0 too) off both ends
};
// The text as typed, for a save whose own checks trim and read it.
inline constexpr TextRule kAsTyped{.trim = false};

class Form : public QObject {
  Q_OBJECT
 public:
  explicit Form(QObject* parent = nullptr);

  QLineEdit* bind(const std::string& key, QLineEdit* edit, TextRule rule = {});
  QPlainTextEdit* bind(const std::string& key, QPlainTextEdit* edit, TextRule rule = {});
  // One of a group's buttons: each button's "value" property is what it stores.
  // Nothing checked saves null; a stored value no button has changes nothing.
  QButtonGroup* bind(const std::string& key, QButtonGroup* group);
  // Boxes that each stand for one member of the list at `key` (their "value"
  // property): a box is ticked while the stored list holds exactly that text;
  // the ticked boxes' values are saved as the list, in the boxes' order.
  void bind(const std::string& key, const std::vector<QAbstractButton*>& boxes);

  // Fills every bound widget from `rec` (a missing key empties it). No
  // handler connected to the widgets runs.
  void load(const Record& rec);
  // The loaded record with every bound key replaced by its widget's value;
  // keys the form does not bind pass through untouched.
  Record save() const;
  // Writes every bound key's value into `rec`, leaving its other keys alone
  // (for an editor that keeps a working record of its own).
  void saveInto(Record& rec) const;

 private:
  struct Binding {
    std::string key;
    QObject* widget;  // null for a list of boxes
    TextRule rule;
    std::vector<QAbstractButton*> boxes;
  };
  void loadOne(const Binding& b, const Record& v);
  Record saveOne(const Binding& b) const;

  std::vector<Binding> bindings_;
  Record loaded_ = Record::object();
};

// ---- Dialogs ----

// A modal form over the main window: heading, scrolling fields, a red error
// line, a full-width save button. Enter saves (the save button is the
// default), Escape closes. Opened with open(), so nothing waits in a nested
// event loop. Deleted when closed.
class FormDialog : public QDialog {
  Q_OBJECT
 public:
  FormDialog(PageHost& win, const QString& title, const QString& heading, int w, int h,
             const QString& save_text = QStringLiteral("Save"));

  Form& form() { return form_; }
  Caller& calls() { return calls_; }
  PageHost& win() const { return win_; }
  QVBoxLayout* fields() const { return fields_; }
  QLabel* heading() const { return heading_; }
  QLabel* errorLine() const { return error_; }
  QPushButton* saveButton() const { return save_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // Caption + field into the scrolling part; gives the field.
  template <class W>
  W* addField(const QString& caption, W* field, int space_above = 12) {
    addFieldRow(caption, field, space_above);
    return field;
  }
  void addFieldRow(const QString& caption, QWidget* field, int space_above = 12);

  // Shows `text` on the red line (read out as its name); empty hides it.
  void setError(const QString& text);

 signals:
  // The user asked to save (button or Enter).
  void saveRequested();

 private:
  PageHost& win_;
  Form form_;
  Caller calls_;
  QLabel* heading_;
  QScrollArea* scroll_;
  QVBoxLayout* fields_;
  QLabel* error_;
  QPushButton* save_;
};

// A row of steps (each one clickable: jump to any), the body of the current
// step, and a footer for the buttons (Back, Next, Save...).
class StepFrame : public QWidget {
  Q_OBJECT
 public:
  explicit StepFrame(QWidget* parent = nullptr);
  // Gives the new step's index.
  int addStep(const QString& title, QWidget* body);
  int count() const;
  int current() const { return current_; }
  void setCurrent(int index);
  QPushButton* stepButton(int index) const;
  // The row of step buttons, and the footer's row.
  QHBoxLayout* stepRow() const { return steps_; }
  QHBoxLayout* footer() const { return footer_; }
  // For an owner whose step list changes as it goes: a click then only asks
  // (stepClicked), and the owner moves with setCurrent or rebuilds the steps.
  void setSelfSwitching(bool on) { self_switching_ = on; }
  // Removes every step with its body (deleted once control returns).
  void clearSteps();

 signals:
  void stepClicked(int index);

 private:
  QHBoxLayout* steps_;
  QButtonGroup* group_;
  QStackedWidget* body_;
  QHBoxLayout* footer_;
  std::vector<QPushButton*> buttons_;
  int current_ = -1;
  bool self_switching_ = true;
};

}  // namespace tarnwick::ui
