/*
 * Builds the shared parts of data forms: captioned fields, a Form that moves values between a
 * record and bound widgets, a dialog with scrolling fields and a Save button, and a bar of
 * numbered steps over stacked pages. A Form's path is bind, load, then save: load keeps a copy of
 * the whole record, and save lays the widgets' values over that copy. Widgets hold text, so values
 * pass through as_text on the way in and mostly come back as strings.
 */
#include "ui/theme/forms.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <cmath>

#include "ui/page_host.h"
#include "ui/text.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "util/unicode.h"

namespace tarnwick::ui {

namespace {

// A stored value as an entry shows it.
std::string as_text(const Record& v) {
  // Null shows as an empty entry, not as the word null.
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    // Whole floats lose their decimal part: 12.0 shows as 12, while 12.5 goes through dump(). The
    // 1e15 limit keeps the cast in range and the digits exact.
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
      return std::to_string(static_cast<long long>(d));
    return v.dump();
  }
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Lists and objects are shown as their JSON text.
  return v.dump();
}

// An emptied entry gives an empty string, not null.
Record text_value(std::string text, const TextRule& rule) {
  if (rule.trim) text = trim_ws(text);
  return text;
}

// A red, wrapped line for a form's error; hidden while empty.
QLabel* make_error_line(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(QStringLiteral("FormError"));
  set_font(l, 10);
  set_tone(l, "RED");
  l->setWordWrap(true);
  l->hide();
  return l;
}

void set_error_text(QLabel* line, const QString& text) {
  if (!line) return;
  line->setText(text);  // read out as the label's name
  line->setVisible(!text.isEmpty());
}

}  // namespace

// ---------- Captions, entries, field rows ----------

QLabel* make_caption(const QString& text, QWidget* parent, std::string_view tone) {
  auto* l = make_label(text, 9, true, tone, parent);
  l->setObjectName(QStringLiteral("FieldCaption"));
  return l;
}

QLineEdit* make_entry(const QString& placeholder, QWidget* parent, int height, double points) {
  auto* e = new QLineEdit(parent);
  e->setFixedHeight(height);
  set_font(e, points);
  e->setPlaceholderText(placeholder);
  return e;
}

void name_field(QLabel* caption, QWidget* field, const QString& spoken) {
  // The buddy link lets a shortcut in the caption move focus to the field.
  caption->setBuddy(field);
  field->setAccessibleName(spoken.isEmpty() ? caption->text() : spoken);
}

QLabel* caption_for(const QString& text, QWidget* field, QWidget* parent) {
  auto* c = make_caption(text, parent);
  name_field(c, field);
  return c;
}

QLabel* add_field(QBoxLayout* lay, const QString& caption, QWidget* field, int gap) {
  // A layout not yet installed on a widget has no parent widget, so the caption then takes the
  // field's parent.
  QWidget* parent = lay->parentWidget() ? lay->parentWidget() : field->parentWidget();
  auto* c = caption_for(caption, field, parent);
  lay->addWidget(c);
  if (gap > 0) lay->addSpacing(gap);
  lay->addWidget(field);
  return c;
}

QWidget* field_row(const QString& caption, QWidget* field, QWidget* parent, int gap) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("FieldRow"));
  auto* lay = new QVBoxLayout(row);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  field->setParent(row);
  add_field(lay, caption, field, gap);
  return row;
}

QComboBox* make_choice_box(const std::vector<std::string>& items, int start, QWidget* parent, int height,
                           int rows) {
  auto* combo = new QComboBox(parent);
  combo->setFixedHeight(height);
  combo->setMaxVisibleItems(rows);
  set_font(combo, 11);
  for (const std::string& item : items) combo->addItem(to_qstring(item));
  // Pass -1 as start to leave nothing chosen.
  combo->setCurrentIndex(start);
  return combo;
}

// ---------- Form ----------

Form::Form(QObject* parent) : QObject(parent) {}

// The form keeps only the pointer, so the widget must still exist whenever load or save runs.
QLineEdit* Form::bind(const std::string& key, QLineEdit* edit, TextRule rule) {
  bindings_.push_back(Binding{key, edit, rule, {}});
  return edit;
}

QPlainTextEdit* Form::bind(const std::string& key, QPlainTextEdit* edit, TextRule rule) {
  bindings_.push_back(Binding{key, edit, rule, {}});
  return edit;
}

QButtonGroup* Form::bind(const std::string& key, QButtonGroup* group) {
  bindings_.push_back(Binding{key, group, {}, {}});
  return group;
}

// Pass at least one box: loadOne and saveOne recognise this kind of binding by its list not being
// empty. Each box carries its stored value in the "value" property.
void Form::bind(const std::string& key, const std::vector<QAbstractButton*>& boxes) {
  bindings_.push_back(Binding{key, nullptr, {}, boxes});
}

void Form::loadOne(const Binding& b, const Record& v) {
  if (!b.boxes.empty()) {
    for (QAbstractButton* box : b.boxes) {
      const std::string member = box->property("value").toString().toStdString();
      bool held = false;
      // With ["a","b"] the boxes valued a and b are ticked and the others cleared; a value that is
      // not a list clears them all.
      if (v.is_array())
        for (const Record& m : v)
          if (m.is_string() && m.get_ref<const std::string&>() == member) held = true;
      // Filling the form must not look like the user's own change, so the box's signals are held
      // back here.
      const QSignalBlocker quiet(box);
      box->setChecked(held);
    }
    return;
  }
  // Blocks the bound object's own signals; the buttons of a group are separate objects and get
  // their own blocker below.
  const QSignalBlocker quiet(b.widget);
  if (auto* e = qobject_cast<QLineEdit*>(b.widget)) {
    e->setText(to_qstring(as_text(v)));
  } else if (auto* group = qobject_cast<QButtonGroup*>(b.widget)) {
    const QString text = to_qstring(as_text(v));
    for (QAbstractButton* button : group->buttons()) {
      const QSignalBlocker quiet_button(button);
      // Only a match is acted on: a value that no button carries leaves the group's present choice
      // as it is.
      if (button->property("value").toString() == text) button->setChecked(true);
    }
  } else if (auto* t = qobject_cast<QPlainTextEdit*>(b.widget)) {
    t->setPlainText(to_qstring(as_text(v)));
  }
}

Record Form::saveOne(const Binding& b) const {
  if (!b.boxes.empty()) {
    Record list = Record::array();
    // The list follows the order of the boxes, not of the loaded list, and holds only values that
    // have a box.
    for (const QAbstractButton* box : b.boxes)
      if (box->isChecked()) list.push_back(box->property("value").toString().toStdString());
    return list;
  }
  // The result is always text: a number 5 loads as "5" and is saved as the string "5".
  if (auto* e = qobject_cast<QLineEdit*>(b.widget)) return text_value(e->text().toStdString(), b.rule);
  if (auto* t = qobject_cast<QPlainTextEdit*>(b.widget))
    return text_value(t->toPlainText().toStdString(), b.rule);
  if (auto* group = qobject_cast<QButtonGroup*>(b.widget)) {
    const QAbstractButton* on = group->checkedButton();
    // No button chosen is saved as null, which differs from an empty string.
    if (!on) return nullptr;
    return on->property("value").toString().toStdString();
  }
  return nullptr;
}

void Form::load(const Record& rec) {
  // Anything but an object starts the form from an empty record, as for a new entry. The whole
  // record is kept so that keys without a widget survive a save.
  loaded_ = rec.is_object() ? rec : Record::object();
  for (const Binding& b : bindings_) loadOne(b, field(loaded_, b.key));
}

// Loading {"id":7,"name":"A"} and typing B over the name gives {"id":7,"name":"B"}. loaded_ itself
// is not changed, so saving again starts from the same base.
Record Form::save() const {
  Record out = loaded_;
  saveInto(out);
  return out;
}

void Form::saveInto(Record& rec) const {
  // Bindings are written in the order they were bound, so if a key is bound twice the later one
  // wins. Other keys of rec are left alone.
  for (const Binding& b : bindings_) rec[b.key] = saveOne(b);
}

// ---------- FormDialog ----------

FormDialog::FormDialog(PageHost& win, const QString& title, const QString& heading, int w, int h,
                       const QString& save_text)
    : QDialog(win.widget()), win_(win), form_(this), calls_(this, win) {
  setObjectName(QStringLiteral("FormDialog"));
  // The dialog deletes itself when closed, so it must be created with new and not used after
  // closing.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_StyledBackground);
  setWindowTitle(title);
  setModal(true);
  const QIcon icon = app_icon();
  if (!icon.isNull()) setWindowIcon(icon);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(0);
  heading_ = make_label(heading, 15, true, "TEXT", this);
  heading_->setObjectName(QStringLiteral("FormHeading"));
  root->addWidget(heading_);
  root->addSpacing(12);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("FormScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget(scroll_);
  inner->setObjectName(QStringLiteral("FormFields"));
  fields_ = new QVBoxLayout(inner);
  fields_->setContentsMargins(0, 0, 4, 0);
  fields_->setSpacing(0);
  scroll_->setWidget(inner);
  // Only the scroll area stretches, so the error line and Save stay in view however many fields
  // there are.
  root->addWidget(scroll_, 1);

  root->addSpacing(8);
  error_ = make_error_line(this);
  root->addWidget(error_);
  root->addSpacing(8);
  save_ = make_button(save_text, "primary", 0, 44, 12, true, this);
  save_->setObjectName(QStringLiteral("FormSave"));
  // Lifts the width limits so that the layout can stretch the button across the dialog.
  save_->setMinimumWidth(0);
  save_->setMaximumWidth(QWIDGETSIZE_MAX);
  // As the default button, Save is pressed by Enter in a single-line entry.
  save_->setDefault(true);
  save_->setAutoDefault(true);
  root->addWidget(save_);
  connect(save_, &QPushButton::clicked, this, &FormDialog::saveRequested);

  win_._center_dialog(this, w, h);
}

void FormDialog::setError(const QString& text) { set_error_text(error_, text); }

void FormDialog::addFieldRow(const QString& caption, QWidget* field, int space_above) {
  // The gap goes between fields only; the first one sits at the top without it.
  if (fields_->count() > 0 && space_above > 0) fields_->addSpacing(space_above);
  field->setParent(fields_->parentWidget());
  add_field(fields_, caption, field);
}

// ---------- StepFrame ----------

StepFrame::StepFrame(QWidget* parent) : QWidget(parent), group_(new QButtonGroup(this)) {
  setObjectName(QStringLiteral("StepFrame"));
  group_->setExclusive(true);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("StepBar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  steps_ = new QHBoxLayout(bar);
  steps_->setContentsMargins(16, 10, 16, 10);
  steps_->setSpacing(6);
  // This stretch stays the last item and pushes the steps to the left; addStep inserts in front of
  // it.
  steps_->addStretch(1);
  root->addWidget(bar);
  body_ = new QStackedWidget(this);
  body_->setObjectName(QStringLiteral("StepBody"));
  root->addWidget(body_, 1);
  auto* foot = new QWidget(this);
  foot->setObjectName(QStringLiteral("StepFooter"));
  foot->setAttribute(Qt::WA_StyledBackground);
  footer_ = new QHBoxLayout(foot);
  footer_->setContentsMargins(16, 10, 16, 10);
  footer_->setSpacing(8);
  footer_->addStretch(1);
  root->addWidget(foot);
}

// The index returned is at once the button's id in the group, its place in buttons_ and its page
// in body_, so steps may only be appended or all cleared together. The label counts from one:
// index 0 reads "1  Title".
int StepFrame::addStep(const QString& title, QWidget* body) {
  const int index = int(buttons_.size());
  auto* b = new QPushButton(QStringLiteral("%1  %2").arg(index + 1).arg(title), this);
  b->setObjectName(QStringLiteral("StepButton"));
  b->setCheckable(true);
  b->setAccessibleName(title);
  b->setCursor(Qt::PointingHandCursor);
  set_font(b, 10);
  group_->addButton(b, index);
  steps_->insertWidget(steps_->count() - 1, b);
  buttons_.push_back(b);
  body_->addWidget(body);
  connect(b, &QPushButton::clicked, this, [this, index] {
    // The signal goes first, so with self_switching_ on the clicked step has the last word over a
    // listener's setCurrent. With it off, the page changes only when the owner calls setCurrent.
    emit stepClicked(index);
    if (self_switching_) setCurrent(index);
  });
  // The first step becomes current by itself, also after clearSteps, which puts current_ back to
  // -1.
  if (current_ < 0) setCurrent(0);
  return index;
}

int StepFrame::count() const { return int(buttons_.size()); }

void StepFrame::clearSteps() {
  for (QPushButton* b : buttons_) {
    group_->removeButton(b);
    steps_->removeWidget(b);
    b->hide();
    // Deleted later rather than now, because clearing may be started by a click on one of these
    // very buttons.
    b->deleteLater();
  }
  buttons_.clear();
  while (body_->count() > 0) {
    // Always page 0, since removing a page moves the others down. The pages are destroyed too, so
    // callers must not reuse a body they passed to addStep.
    QWidget* w = body_->widget(0);
    body_->removeWidget(w);
    w->hide();
    w->deleteLater();
  }
  current_ = -1;
}

void StepFrame::setCurrent(int index) {
  // An index out of range is ignored and the present step stays.
  if (index < 0 || index >= count()) return;
  // setChecked does not emit clicked, so switching from code never raises stepClicked.
  buttons_[size_t(index)]->setChecked(true);
  // Goes over every button so that the step left loses its flag as the new one gains it.
  for (size_t i = 0; i < buttons_.size(); ++i) set_flag(buttons_[i], "active", int(i) == index);
  body_->setCurrentIndex(index);
  current_ = index;
}

QPushButton* StepFrame::stepButton(int index) const {
  return index >= 0 && index < count() ? buttons_[size_t(index)] : nullptr;
}

}  // namespace tarnwick::ui
