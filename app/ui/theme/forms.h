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
//   dlg->addField(QStringLiteral("REGISTRATION"),
//                 f.bind("vehicle_reg", make_entry({}, dlg), {.upper = true}));
//   dlg->addField(QStringLiteral("ROLE"),
//                 f.bind("role", new QComboBox(dlg), options_of(kRoleFilter)));
//   f.load(existing);  // fires no change handlers
//   QObject::connect(dlg, &FormDialog::saveRequested, dlg, [dlg, &win] {
//     const Record rec = dlg->form().save();  // trimmed, upper-cased as bound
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
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"
#include "ui/caller.h"

class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

namespace tarnwick::ui {

class PageHost;
class Switch;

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
// A red, wrapped line for a form's error; hidden while empty.
QLabel* make_error_line(QWidget* parent, double points = 10);
void set_error_text(QLabel* line, const QString& text);
// A drop-down of `items` showing item `start` (none when it is -1); a long
// list scrolls within `rows` rows.
QComboBox* make_choice_box(const std::vector<std::string>& items, int start, QWidget* parent, int height = 38,
                           int rows = 14);

// ---- Bindings ----

// One choice of a combo box: the stored value and the text shown.
struct Option {
  std::string value;
  QString label;
};
using Options = std::vector<Option>;
// From the core's labelled lists ((value, label) pairs) and plain value lists.
template <size_t N>
Options options_of(const std::array<std::pair<std::string_view, std::string_view>, N>& list) {
  Options out;
  for (const auto& [v, l] : list)
    out.push_back({std::string(v), QString::fromUtf8(l.data(), qsizetype(l.size()))});
  return out;
}
template <size_t N>
Options options_of(const std::array<std::string_view, N>& list) {
  Options out;
  for (const auto& v : list)
    out.push_back({std::string(v), QString::fromUtf8(v.data(), qsizetype(v.size()))});
  return out;
}

// How an entry's text becomes the stored value.
struct TextRule {
  bool trim = true;              // white space (Unicode's, U+00A0 too) off both ends
  bool upper = false;            // upper-cased (registrations, postcodes)
  bool null_when_empty = false;  // an empty entry stores null instead of ""
  enum class Kind { Text, Integer, Number } kind = Kind::Text;  // numbers: empty or unreadable → null
};
// The text as typed, for a save whose own checks trim and read it.
inline constexpr TextRule kAsTyped{.trim = false};

class Form : public QObject {
  Q_OBJECT
 public:
  explicit Form(QObject* parent = nullptr);

  QLineEdit* bind(const std::string& key, QLineEdit* edit, TextRule rule = {});
  QPlainTextEdit* bind(const std::string& key, QPlainTextEdit* edit, TextRule rule = {});
  // A stored value that is not among the options is kept: shown as an extra
  // item (its own text) and saved unchanged. An editable combo saves what is
  // typed (by the rule) unless it is an option's label.
  QComboBox* bind(const std::string& key, QComboBox* combo, Options options, TextRule rule = {});
  QCheckBox* bind(const std::string& key, QCheckBox* box);
  // A whole number; a stored value that is not one loads as the box's minimum.
  QSpinBox* bind(const std::string& key, QSpinBox* box);
  Switch* bind(const std::string& key, Switch* sw);
  // One of a group's buttons: each button's "value" property is what it stores.
  // Nothing checked saves null; a stored value no button has changes nothing.
  QButtonGroup* bind(const std::string& key, QButtonGroup* group);

  // Fills every bound widget from `rec` (a missing key empties it). No change
  // handler runs: neither changed() nor handlers connected to the widgets.
  void load(const Record& rec);
  // The loaded record with every bound key replaced by its widget's value;
  // keys the form does not bind pass through untouched.
  Record save() const;
  // Writes every bound key's value into `rec`, leaving its other keys alone
  // (for an editor that keeps a working record of its own).
  void saveInto(Record& rec) const;
  const Record& loaded() const { return loaded_; }
  // One bound value as save() would give it.
  Record value(const std::string& key) const;

  // The form's error line.
  void setErrorLine(QLabel* line) { error_ = line; }
  QLabel* errorLine() const { return error_; }
  void setError(const QString& text);

 signals:
  // A bound widget was changed by the user (never during load()).
  void changed(const QString& key);

 private:
  struct Binding {
    std::string key;
    QObject* widget;
    TextRule rule;
    Options options;
    int extra = -1;  // index of the kept item that is not an option
  };
  Binding& add(const std::string& key, QObject* w, TextRule rule);
  void emitChanged(const std::string& key);
  void loadOne(Binding& b, const Record& v);
  Record saveOne(const Binding& b) const;

  std::vector<Binding> bindings_;
  Record loaded_ = Record::object();
  bool loading_ = false;
  QLabel* error_ = nullptr;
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

  void setError(const QString& text) { form_.setError(text); }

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
  QWidget* stepBody(int index) const;
  // The row of step buttons, and the footer's row.
  QHBoxLayout* stepRow() const { return steps_; }
  QHBoxLayout* footer() const { return footer_; }
  // A button at the right end of the footer.
  QPushButton* addFooterButton(const QString& text, std::string_view kind, int width = 110);
  // For an owner whose step list changes as it goes: a click then only asks
  // (stepClicked), and the owner moves with setCurrent or rebuilds the steps.
  void setSelfSwitching(bool on) { self_switching_ = on; }
  // Removes every step with its body (deleted once control returns).
  void clearSteps();

 signals:
  void currentChanged(int index);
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
