#pragma once
// What every step of the template editor shares: the context it draws from,
// the step base with its harvest, and the layout of the form kit's captions,
// entries and drop-downs in a step (ui/theme/forms.h).
#include <QFrame>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "ui/theme/forms.h"

class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QVBoxLayout;

namespace tarnwick {
class LabelledChoices;
}

namespace tarnwick::ui {

class Card;

// The working record and the read-only lists the editor was given.
struct EditorContext {
  Record rec;
  Record customers = Record::array();
  Record wastes = Record::array();
  Record season_tickets = Record::array();
  Record profile = Record::object();
};

// One step's widgets inside the editor's body. harvest() copies what the
// widgets hold back into the working record; it never fails or asks.
class EditorStepWidget : public QWidget {
  Q_OBJECT
 public:
  EditorStepWidget(EditorContext& ctx, QWidget* parent);
  virtual void harvest() {}
  QVBoxLayout* stepLayout() const { return layout_; }

 protected:
  EditorContext& ctx_;

 private:
  QVBoxLayout* layout_;
};

// _section_label: the step heading, and the line under it when `sub` is given.
void section_label(QVBoxLayout* lay, QWidget* parent, const QString& text, const QString& sub = {});
// _entry_field: a caption (the label, and " *" when required) over a one-line
// entry holding `value`; `in_box` gives the box's fill. Adds both to `lay`.
QLineEdit* entry_field(QVBoxLayout* lay, QWidget* parent, const QString& label, const QString& value,
                       bool required = false, bool in_box = false, int height = 36);
// A 1 px BORDER rule with `space` above and below.
void add_rule(QVBoxLayout* lay, QWidget* parent, int space = 16);
// A CARD box, corner radius 8, 1 px BORDER outline, with a vertical layout.
Card* make_box(QWidget* parent, QVBoxLayout** inner, int margin = 12);
// The kit's drop-down of `labels` at the editor's size, showing `current`
// (blank when it is not one of them).
QComboBox* make_choice(const std::vector<std::string>& labels, const std::string& current, int height,
                       QWidget* parent);
// A wrapped label for long lines.
QLabel* wrapped_label(const QString& text, double points, std::string_view tone, int max_width,
                      QWidget* parent);
// The combo's shown text, or empty when nothing is chosen.
std::string choice_text(const QComboBox* box);
// Puts the keyboard-reachable widgets inside `container`, in the order they
// were made, right after `after` in the Tab chain (for parts built later).
void chain_tab_order(QWidget* after, QWidget* container);
// Empties a layout; its widgets leave their parent at once (so they are no
// longer found or tabbed to) and are deleted once control returns.
void clear_layout(QLayout* lay);

}  // namespace tarnwick::ui
