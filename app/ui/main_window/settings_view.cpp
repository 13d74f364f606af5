/*
 * Shows the program's settings as one scrolling card and stores them together. The constructor
 * creates and binds the entries, then fills them through form_.load(); _save_settings() reads them
 * back, has them checked and writes them on a worker, one save at a time. Loading a sample CSV
 * reads a file on a worker and changes only what the page shows: the column choices, the previews
 * and, after a header row, the number of rows to skip, which still needs a save. The shortcut
 * button runs apart from the form and reports through shortcutDone().
 */
#include "ui/main_window/settings_view.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "settings/settings.h"
#include "settings_page/column_mapping.h"
#include "settings_page/settings_form.h"
#include "ui/dialogs/prompts.h"
#include "ui/text.h"
#include "ui/theme/forms.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui/tray/companion_settings_rows.h"
#include "ui/version.h"
#include "util/unicode.h"

namespace tarnwick::ui {

namespace {

// The fields the page binds by their settings key (the column mapping aside):
// what the form holds of each, and what the page shows first.
struct StoredField {
  // Also the name the widget is bound under in form_, so it must match the form_.bind() call
  // exactly.
  const char* key;
  std::string SettingsForm::*member;
  // Makes the first text from the stored value; the form then holds plain text until
  // settings_to_store() converts it.
  std::string (*initial)(const Record&);
};
// Both loading and saving walk this table. A new setting needs a row here and a widget bound under
// the same key; with only one of the two its value is not carried both ways.
constexpr StoredField kStoredFields[] = {
    {"watch_folder", &SettingsForm::watch_folder, initial_watch_folder},
    {"csv_skip_rows", &SettingsForm::skip_rows, initial_skip_rows},
    {"csv_weight_unit", &SettingsForm::weight_unit, initial_weight_unit},
    {"poll_interval_minutes", &SettingsForm::poll_interval, initial_poll_interval},
    {"dwt_schedule_mode", &SettingsForm::dwt_mode, initial_dwt_mode},
    {"dwt_interval_hours", &SettingsForm::dwt_hours, initial_dwt_hours},
    {"dwt_daily_time", &SettingsForm::dwt_time, initial_dwt_time},
};

// One record for the whole form, keyed as the widgets are bound: the fixed fields first, then a
// text for each mapped column.
Record stored_fields() {
  Record r = Record::object();
  for (const StoredField& f : kStoredFields) r[f.key] = f.initial(settings().get(f.key));
  for (const FieldDef& def : kFieldDefs) {
    const std::string key(def.key);
    r[key] = initial_column_text(settings().get(key));
  }
  return r;
}

// A section caption, 20 px in from the card's edge.
void add_caption(QVBoxLayout* lay, QWidget* parent, const QString& text, int above) {
  auto* l = make_caption(text, parent);
  l->setContentsMargins(20, above, 20, 6);
  lay->addWidget(l);
}

// A wrapped hint of the given size and colour.
QLabel* make_hint(const QString& text, double points, std::string_view tone, int wrap, QWidget* parent) {
  auto* l = make_label(text, points, false, tone, parent);
  l->setWordWrap(true);
  l->setMaximumWidth(wrap);
  return l;
}

// An entry named by its caption.
QLineEdit* settings_entry(QLabel* caption, int width, int height, QWidget* parent) {
  auto* e = make_entry(QString(), parent, height, 11);
  // A width of 0 leaves the entry free to stretch, as the watch folder's does.
  if (width > 0) e->setFixedWidth(width);
  name_field(caption, e);
  return e;
}

void add_line(QVBoxLayout* lay, QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setObjectName(QStringLiteral("Separator"));
  f->setFixedHeight(1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 16, 20, 0);
  row->addWidget(f);
  lay->addLayout(row);
}

QRadioButton* make_radio(const QString& text, const char* value, QButtonGroup* group, QWidget* parent) {
  auto* r = new QRadioButton(text, parent);
  set_font(r, 11);
  // The value the button stands for, kept apart from its visible text; button_of() finds a button
  // by it.
  r->setProperty("value", QString::fromLatin1(value));
  r->setObjectName(QStringLiteral("SettingsRadio"));
  r->setCursor(Qt::PointingHandCursor);
  group->addButton(r);
  return r;
}

// Null when no button carries the value. The cast holds because make_radio() puts only radio
// buttons in these groups.
QRadioButton* button_of(QButtonGroup* group, const QString& value) {
  for (auto* b : group->buttons())
    if (b->property("value").toString() == value) return qobject_cast<QRadioButton*>(b);
  return nullptr;
}

}  // namespace

SettingsView::SettingsView(PageHost& win) : Page(win, QStringLiteral("settings")) {
  addHeader(QStringLiteral("Settings"), QStringLiteral("Configure application defaults"));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("SettingsScroll"));
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("SettingsBody"));
  auto* body_lay = new QVBoxLayout(body);
  body_lay->setContentsMargins(24, 0, 24, 24);
  body_lay->setSpacing(0);
  body_lay->addWidget(buildCard(body));
  // Only now, after buildCard() has bound the keys: a widget bound later would miss its stored
  // value.
  form_.load(stored_fields());

  version_lbl_ = make_label(to_qstring(version_line(VERSION)), 10, false, "SUBTLE", body);
  version_lbl_->setObjectName(QStringLiteral("VersionLine"));
  version_lbl_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  version_lbl_->setContentsMargins(0, 0, 4, 0);  // with the body's margin, 28 px from the right
  body_lay->addSpacing(8);
  body_lay->addWidget(version_lbl_);
  body_lay->addStretch(1);
  scroll->setWidget(body);
  pageLayout()->addWidget(scroll, 1);

  saved_timer_ = new QTimer(this);
  saved_timer_->setSingleShot(true);
  saved_timer_->setInterval(kSavedLabelMs);
  connect(saved_timer_, &QTimer::timeout, this, [this] { _settings_saved_lbl->clear(); });

  shortcut_ = new DesktopShortcutMaker(this);
  connect(shortcut_, &DesktopShortcutMaker::done, this, &SettingsView::shortcutDone);
}

// Adds the sections from top to bottom. buildSaveRow() has to follow the data source, format, sync
// and DWT sections, since it connects Enter in entries that they create.
QWidget* SettingsView::buildCard(QWidget* parent) {
  auto* card = new Card(light_color("CARD"), 12, parent);
  card->setObjectName(QStringLiteral("SettingsCard"));
  auto* lay = new QVBoxLayout(card);
  lay->setContentsMargins(0, 0, 0, 20);
  lay->setSpacing(0);
  buildDataSource(card, lay);
  buildFormatPanel(card, lay);
  buildMapping(card, lay);
  add_line(lay, card);
  buildSync(card, lay);
  add_line(lay, card);
  buildDwt(card, lay);
  add_line(lay, card);
  buildShortcut(card, lay);
  add_line(lay, card);
  // These rows get the page's Caller and not form_, so _save_settings() does not read them.
  companion_rows_ = new CompanionSettingsRows(calls(), card);
  lay->addWidget(companion_rows_);
  add_line(lay, card);
  buildSaveRow(card, lay);
  return card;
}

void SettingsView::buildDataSource(QWidget* card, QVBoxLayout* lay) {
  // An unreadable settings file was kept aside at start: the user should know
  // why every field shows its default.
  settings_notice_lbl_ = make_hint(to_qstring(settings().load_notice()), 10, "RED", 600, card);
  settings_notice_lbl_->setObjectName(QStringLiteral("SettingsNotice"));
  settings_notice_lbl_->setContentsMargins(20, 16, 20, 0);
  settings_notice_lbl_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Without a notice the label takes no room in the card; a successful save hides it as well.
  settings_notice_lbl_->setVisible(!settings_notice_lbl_->text().isEmpty());
  lay->addWidget(settings_notice_lbl_);
  add_caption(lay, card, QStringLiteral("DATA SOURCE"), 20);
  auto* intro =
      make_hint(QStringLiteral("Tarnwick Divovu monitors a folder for CSV files and stages rows into the "
                               "Tarnwick import queue."),
                11, "MUTED", 600, card);
  intro->setContentsMargins(20, 0, 0, 10);
  lay->addWidget(intro);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 0, 20, 0);
  row->setSpacing(8);
  auto* cap = make_label(QStringLiteral("Watch Folder"), 11, false, "MUTED", card);
  cap->setFixedWidth(110);
  _st_watch_folder = form_.bind("watch_folder", settings_entry(cap, 0, 34, card), kAsTyped);
  _st_watch_folder->setObjectName(QStringLiteral("WatchFolderEdit"));
  browse_btn_ = make_button(QStringLiteral("Browse"), "", 70, 34, 11, false, card);
  browse_btn_->setObjectName(QStringLiteral("BrowseButton"));
  connect(browse_btn_, &QPushButton::clicked, this, &SettingsView::_browse_watch_folder);
  row->addWidget(cap);
  row->addWidget(_st_watch_folder, 1);
  row->addWidget(browse_btn_);
  lay->addLayout(row);

  auto* hint = make_hint(
      QStringLiteral(
          "Rows are staged into the same Import queue a CSV uploaded through the Tarnwick website would "
          "use — producer/carrier/consignee roles and EWC codes are then resolved on the website's Import "
          "Review page via your Import Templates."),
      10, "SUBTLE", 600, card);
  hint->setContentsMargins(20, 6, 0, 0);
  lay->addWidget(hint);
}

void SettingsView::buildFormatPanel(QWidget* card, QVBoxLayout* lay) {
  add_caption(lay, card, QStringLiteral("COLUMN MAPPING"), 20);
  auto* panel = new Card(light_color("RAISED"), 8, card);
  panel->setObjectName(QStringLiteral("FormatPanel"));
  auto* p = new QVBoxLayout(panel);
  p->setContentsMargins(16, 10, 16, 10);
  p->setSpacing(8);

  auto* skip_row = new QHBoxLayout;
  skip_row->setSpacing(0);
  auto* skip_cap = make_label(QStringLiteral("Skip rows at top"), 11, false, "MUTED", panel);
  skip_cap->setFixedWidth(140);
  _st_skip_rows_var = form_.bind("csv_skip_rows", settings_entry(skip_cap, 52, 30, panel), kAsTyped);
  _st_skip_rows_var->setObjectName(QStringLiteral("SkipRowsEdit"));
  skip_row->addWidget(skip_cap);
  skip_row->addWidget(_st_skip_rows_var);
  skip_row->addWidget(
      make_label(QStringLiteral("  (e.g. 1 to skip a header row)"), 9, false, "SUBTLE", panel));
  header_note_lbl_ = make_label(QString(), 9, false, "GREEN", panel);
  header_note_lbl_->setObjectName(QStringLiteral("HeaderNote"));
  header_note_lbl_->setContentsMargins(12, 0, 0, 0);
  header_note_lbl_->hide();
  skip_row->addWidget(header_note_lbl_);
  // The note speaks of the value the page set; a value typed since makes it stale.
  connect(_st_skip_rows_var, &QLineEdit::textEdited, this, [this] {
    // textEdited comes from the user's typing and not from setText(), so the number that
    // sampleRead() fills in does not trigger this.
    header_note_lbl_->clear();
    header_note_lbl_->hide();
    _st_skip_rows_var->setAccessibleDescription(QString());
  });
  skip_row->addStretch(1);
  p->addLayout(skip_row);

  auto* unit_row = new QHBoxLayout;
  unit_row->setSpacing(0);
  auto* unit_cap = make_label(QStringLiteral("CSV weights in"), 11, false, "MUTED", panel);
  unit_cap->setFixedWidth(140);
  // The group is bound while still empty. Its two buttons join before the constructor loads the
  // form, which is when a stored value has to find its button.
  _st_weight_unit_var = form_.bind("csv_weight_unit", new QButtonGroup(this));
  auto* kg = make_radio(QStringLiteral("kg"), "kg", _st_weight_unit_var, panel);
  auto* tonnes =
      make_radio(QStringLiteral("Tonnes  (× 1000 → stored as kg)"), "tonnes", _st_weight_unit_var, panel);
  unit_row->addWidget(unit_cap);
  unit_row->addWidget(kg);
  unit_row->addSpacing(16);
  unit_row->addWidget(tonnes);
  unit_row->addStretch(1);
  p->addLayout(unit_row);

  auto* wrap = new QHBoxLayout;
  wrap->setContentsMargins(20, 0, 20, 0);
  wrap->addWidget(panel);
  lay->addLayout(wrap);
}

// Makes one row for each entry of kFieldDefs and files its combo box and sample label under the
// field's key. sampleRead() looks up every one of these combo boxes with at(), so a field without
// a row would make it throw.
void SettingsView::buildMapping(QWidget* card, QVBoxLayout* lay) {
  // The sample panel.
  auto* panel = new Card(light_color("RAISED"), 8, card);
  panel->setObjectName(QStringLiteral("SamplePanel"));
  auto* p = new QHBoxLayout(panel);
  p->setContentsMargins(16, 10, 16, 10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(
      make_label(QStringLiteral("Load a sample CSV to see its columns and preview values — then pick the "
                                "column number for each field below."),
                 10, false, "MUTED", panel));
  _csv_status_lbl = make_label(to_qstring(kNoSampleStatus), 9, false, "SUBTLE", panel);
  _csv_status_lbl->setObjectName(QStringLiteral("CsvStatus"));
  texts->addWidget(_csv_status_lbl);
  p->addLayout(texts, 1);
  sample_btn_ = make_button(QStringLiteral("📂  Load Sample CSV"), "", 160, 32, 10, false, panel);
  sample_btn_->setObjectName(QStringLiteral("LoadSampleButton"));
  sample_btn_->setAccessibleName(QStringLiteral("Load Sample CSV"));
  connect(sample_btn_, &QPushButton::clicked, this, &SettingsView::_browse_sample_csv);
  p->addWidget(sample_btn_, 0, Qt::AlignVCenter);
  auto* wrap = new QHBoxLayout;
  wrap->setContentsMargins(20, 12, 20, 8);
  wrap->addWidget(panel);
  lay->addLayout(wrap);

  // The table: a header bar, then one row per field.
  auto* table = new QVBoxLayout;
  table->setContentsMargins(20, 0, 20, 0);
  table->setSpacing(1);
  auto* head = new Card(light_color("RAISED"), 8, card);
  head->setObjectName(QStringLiteral("MappingHeader"));
  head->setFixedHeight(32);
  auto* h = new QHBoxLayout(head);
  h->setContentsMargins(12, 0, 12, 0);
  h->setSpacing(0);
  auto* h1 = make_label(QStringLiteral("Import Field"), 8, true, "MUTED", head);
  h1->setFixedWidth(180);
  auto* h2 = make_label(QStringLiteral("Sample Values"), 8, true, "MUTED", head);
  h2->setFixedWidth(260);
  h->addWidget(h1);
  h->addWidget(h2);
  h->addWidget(make_label(QStringLiteral("Column Index (0 = first)"), 8, true, "MUTED", head));
  h->addStretch(1);
  table->addWidget(head);

  int i = 0;
  for (const FieldDef& def : kFieldDefs) {
    const std::string key(def.key);
    auto* row = new Card(light_color(i % 2 == 0 ? "SURFACE" : "CARD"), 6, card);
    row->setObjectName(QStringLiteral("MappingRow"));
    row->setFixedHeight(40);
    auto* r = new QHBoxLayout(row);
    r->setContentsMargins(12, 0, 12, 0);
    // With this gap the cells line up with the header bar: 175 + 5 px matches its 180 px field
    // column, and 255 + 5 px its 260 px sample column.
    r->setSpacing(5);
    // The caption names the combo box; a required field's star stands beside it.
    auto* caption = new QWidget(row);
    caption->setFixedWidth(175);
    auto* cap_lay = new QHBoxLayout(caption);
    cap_lay->setContentsMargins(0, 0, 0, 0);
    cap_lay->setSpacing(0);
    QLabel* label = def.required ? make_label(to_qstring(def.label), 10, true, "TEXT", caption)
                                 : make_label(to_qstring(def.label), 10, false, "MUTED", caption);
    cap_lay->addWidget(label);
    if (def.required) {
      auto* star = make_label(QStringLiteral(" ★"), 10, true, "TEXT", caption);
      star->setToolTip(QStringLiteral("Required"));
      cap_lay->addWidget(star);
    }
    cap_lay->addStretch(1);
    auto* sample = new ElidedLabel(QStringLiteral("—"), row);
    set_font(sample, 9);
    set_tone(sample, "SUBTLE");
    sample->setFixedWidth(255);
    auto* combo = new QComboBox(row);
    combo->setObjectName(QStringLiteral("MappingCombo"));
    // Editable, so a column number can be typed before a sample is loaded. NoInsert keeps typed
    // text out of the list, where an extra entry could upset the rule that column c is entry c +
    // 1.
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setFixedSize(210, 30);
    set_font(combo, 11);
    name_field(label, combo);
    combo->lineEdit()->setAccessibleName(label->text());
    // The blank entry stands for "no column" and is the only choice until a sample fills the list.
    combo->addItem(QString());
    // Bound to the inner line edit, so the form loads and saves the text itself, whether it was
    // picked or typed.
    form_.bind(key, combo->lineEdit(), kAsTyped);
    connect(combo, &QComboBox::activated, this, [this, key, combo](int index) {
      // activated comes from the user's choice and not from setCurrentIndex(), which is why
      // sampleRead() refreshes the previews itself.
      combo->lineEdit()->setCursorPosition(0);
      _on_mapping_combo_change(key, combo->itemText(index));
    });
    connect(combo->lineEdit(), &QLineEdit::returnPressed, this, &SettingsView::_save_settings);
    // A long column name is cut in the box; the whole entry shows on hover.
    connect(combo, &QComboBox::currentTextChanged, combo,
            [combo](const QString& t) { combo->setToolTip(t); });
    r->addWidget(caption);
    r->addWidget(sample);
    r->addWidget(combo);
    r->addStretch(1);
    table->addWidget(row);
    _mapping_combos[key] = combo;
    _mapping_sample_lbls[key] = sample;
    ++i;
  }
  lay->addLayout(table);
}

void SettingsView::buildSync(QWidget* card, QVBoxLayout* lay) {
  add_caption(lay, card, QStringLiteral("SYNC"), 16);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 0, 20, 0);
  row->setSpacing(8);
  auto* cap = make_label(QStringLiteral("Auto-poll every"), 11, false, "MUTED", card);
  cap->setFixedWidth(110);
  // Held in the form as text; settings_to_store() makes the stored value from it at the save.
  _st_poll_var = form_.bind("poll_interval_minutes", settings_entry(cap, 60, 34, card), kAsTyped);
  _st_poll_var->setObjectName(QStringLiteral("PollEdit"));
  row->addWidget(cap);
  row->addWidget(_st_poll_var);
  row->addWidget(make_label(QStringLiteral("minutes"), 11, false, "MUTED", card));
  row->addStretch(1);
  lay->addLayout(row);
  auto* hint =
      make_hint(QStringLiteral("Used when Auto-poll is switched on (Sync page). You can also press Sync Now "
                               "any time for a one-off scan."),
                10, "SUBTLE", 420, card);
  hint->setContentsMargins(20, 6, 0, 0);
  lay->addWidget(hint);
}

void SettingsView::buildDwt(QWidget* card, QVBoxLayout* lay) {
  add_caption(lay, card, QStringLiteral("DWT SUBMIT SCHEDULE"), 16);
  auto* hint = make_hint(
      QStringLiteral("How often Divovu triggers a DWT submission batch when Auto-submit is switched "
                     "on (DWT Submit page). Submit Now always works immediately, regardless of "
                     "this schedule."),
      10, "SUBTLE", 600, card);
  hint->setContentsMargins(20, 0, 0, 8);
  lay->addWidget(hint);

  // Bound before its buttons exist, as the weight unit is; mode_row adds the two buttons, "hourly"
  // and "daily", well before the form is loaded.
  _st_dwt_mode_var = form_.bind("dwt_schedule_mode", new QButtonGroup(this));
  // One row per mode: its radio button, the entry, the entry's caption.
  const auto mode_row = [&](const QString& radio_text, const char* mode, QLabel* caption, int width,
                            const QString& description, const char* key, int below) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, below);
    row->setSpacing(8);
    auto* radio = make_radio(radio_text, mode, _st_dwt_mode_var, card);
    // Bound whichever mode is chosen, so a save reads the hours and the daily time together with
    // the mode.
    QLineEdit* e = form_.bind(key, settings_entry(caption, width, 34, card), kAsTyped);
    e->setAccessibleDescription(description);
    row->addWidget(radio);
    row->addWidget(e);
    row->addWidget(caption);
    row->addStretch(1);
    lay->addLayout(row);
    return e;
  };
  _st_dwt_hours_var = mode_row(QStringLiteral("Every"), "hourly",
                               make_label(QStringLiteral("hour(s)"), 11, false, "MUTED", card), 50,
                               QStringLiteral("Hours between two DWT runs"), "dwt_interval_hours", 6);
  _st_dwt_hours_var->setObjectName(QStringLiteral("DwtHoursEdit"));
  _st_dwt_time_var =
      mode_row(QStringLiteral("Once daily at"), "daily",
               make_label(QStringLiteral("(24hr, your PC's local time)"), 10, false, "SUBTLE", card), 70,
               QStringLiteral("Time of the daily DWT run"), "dwt_daily_time", 0);
  _st_dwt_time_var->setObjectName(QStringLiteral("DwtTimeEdit"));
  _st_dwt_time_var->setPlaceholderText(QStringLiteral("HH:MM"));
}

void SettingsView::buildShortcut(QWidget* card, QVBoxLayout* lay) {
  add_caption(lay, card, QStringLiteral("DESKTOP SHORTCUT"), 16);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 0, 20, 0);
  row->setSpacing(12);
  shortcut_btn_ = make_button(QStringLiteral("📌  Create Desktop Shortcut"), "", 210, 34, 11, false, card);
  shortcut_btn_->setObjectName(QStringLiteral("ShortcutButton"));
  // Gives the name without the picture that starts the button's text.
  shortcut_btn_->setAccessibleName(QStringLiteral("Create Desktop Shortcut"));
  connect(shortcut_btn_, &QPushButton::clicked, this, &SettingsView::_create_desktop_shortcut);
  _shortcut_lbl = make_label(QString(), 10, false, "MUTED", card);
  _shortcut_lbl->setObjectName(QStringLiteral("ShortcutResult"));
  row->addWidget(shortcut_btn_);
  row->addWidget(_shortcut_lbl, 1);
  lay->addLayout(row);
}

void SettingsView::buildSaveRow(QWidget* card, QVBoxLayout* lay) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 16, 20, 0);
  row->setSpacing(12);
  row->addStretch(1);
  save_btn_ = make_button(QStringLiteral("Save Settings"), "primary", 140, 38, 12, true, card);
  save_btn_->setObjectName(QStringLiteral("SaveSettingsButton"));
  connect(save_btn_, &QPushButton::clicked, this, &SettingsView::_save_settings);
  _settings_saved_lbl = make_label(QString(), 11, false, "GREEN", card);
  _settings_saved_lbl->setObjectName(QStringLiteral("SavedLabel"));
  row->addWidget(save_btn_);
  row->addWidget(_settings_saved_lbl);
  lay->addLayout(row);
  // Enter in a plain entry saves, as it does in the mapping boxes, which buildMapping() connects.
  // The entries must exist by now, because the list copies their pointers.
  for (QLineEdit* e :
       {_st_watch_folder, _st_skip_rows_var, _st_poll_var, _st_dwt_hours_var, _st_dwt_time_var})
    connect(e, &QLineEdit::returnPressed, this, &SettingsView::_save_settings);
}

// Null when the value is neither "kg" nor "tonnes".
QRadioButton* SettingsView::weightButton(const QString& value) const {
  return button_of(_st_weight_unit_var, value);
}
QRadioButton* SettingsView::dwtModeButton(const QString& value) const {
  return button_of(_st_dwt_mode_var, value);
}

// Null for a key that is not in kFieldDefs, where the page's own at() lookups would throw.
QComboBox* SettingsView::mappingCombo(const std::string& key) const {
  auto it = _mapping_combos.find(key);
  return it == _mapping_combos.end() ? nullptr : it->second;
}

ElidedLabel* SettingsView::sampleLabel(const std::string& key) const {
  auto it = _mapping_sample_lbls.find(key);
  return it == _mapping_sample_lbls.end() ? nullptr : it->second;
}

// Opens the picker at the folder now typed and puts the choice in the entry only; it is stored
// with the next save.
void SettingsView::_browse_watch_folder() {
  win().widget()->raise();
  win().widget()->activateWindow();
  const QString dir = prompter().pick_folder(win().widget(), QStringLiteral("Select Watch Folder"),
                                             _st_watch_folder->text().trimmed());
  // Empty means the user cancelled, and the entry keeps its text. Qt gives paths with forward
  // slashes, so on Windows C:/Data/In is shown as C:\Data\In.
  if (!dir.isEmpty()) _st_watch_folder->setText(QDir::toNativeSeparators(dir));
}

// Collects the form, has it checked, then either writes it or notes that another save is wanted.
// The check comes first, so a refused form shows its message even while an earlier save is still
// running.
void SettingsView::_save_settings() {
  const Record typed = form_.save();
  SettingsForm form;
  // Writes through the member pointer, so the text under "csv_skip_rows" lands in form.skip_rows.
  for (const StoredField& f : kStoredFields) form.*f.member = field_text(typed, f.key);
  // Columns go by position: columns[i] belongs to kFieldDefs[i], so the two must keep the same
  // order and length.
  for (size_t i = 0; i < kFieldDefs.size(); ++i) form.columns[i] = field_text(typed, kFieldDefs[i].key);

  const auto writes = settings_to_store(form);
  // No value means the form was refused; nothing is written and the entries stay as typed.
  if (!writes) {
    show_error(win().widget(), to_qstring(kTicketRequiredTitle), to_qstring(kTicketRequiredText));
    return;
  }
  // Only a flag is kept, not the values just read. Three clicks during one write therefore lead to
  // a single further save, which reads the form afresh and so stores the newest entries.
  if (saving_) {
    save_again_ = true;
    return;
  }
  // Both outcomes below must reach saveEnded(), which clears this. If one did not, every later
  // save would only set save_again_ and nothing more would be written.
  saving_ = true;
  // One write of the whole file, on a worker: all the fields or none. Every
  // outcome is delivered; one save at a time keeps the writes in order.
  ordered([values = std::move(*writes)] { settings().set_many(values); },
          [this] {
            // The defaults are the user's settings now.
            settings_notice_lbl_->hide();
            // Runs after the write has succeeded, so a restarted sync finds the new settings. With
            // no callback set this is false and the plain saved text is shown.
            const bool restarted = sync_restart_ && sync_restart_();
            showSaved(restarted);
            saveEnded();
          },
          [this](const QString& error) {
            // saving_ is still set during this call, so a save asked for before it returns waits
            // for saveEnded().
            show_error(win().widget(), QStringLiteral("Settings Error"),
                       QStringLiteral("Could not save the settings:\n") + error);
            saveEnded();
          });
}

// Both flags are cleared before the repeat: with saving_ still set, _save_settings() would just
// raise save_again_ again and return. The repeat runs after a failed save too.
void SettingsView::saveEnded() {
  saving_ = false;
  if (save_again_) {
    save_again_ = false;
    _save_settings();
  }
}

void SettingsView::showSaved(bool restarted) {
  // Starting a running timer begins its time anew, so after a second save the text stays for the
  // full kSavedLabelMs.
  _settings_saved_lbl->setText(to_qstring(restarted ? kSavedRestartedText : kSavedText));
  saved_timer_->start();
}

// Picks a file, gathers on the GUI thread what the reader needs from the widgets, and reads the
// file on a worker. The flag allows one read at a time, so no newer call at "sample" can replace
// this one and drop its outcome.
void SettingsView::_browse_sample_csv() {
  // Not disabled while reading: the focus would leave the button.
  if (sample_loading_) return;
  win().widget()->raise();
  win().widget()->activateWindow();
  const QString path = prompter().open_file(win().widget(), QStringLiteral("Select Sample CSV"), QString(),
                                            QStringLiteral("CSV files (*.csv);;All files (*.*)"));
  if (path.isEmpty()) return;
  // Text that is not a whole number counts as 0, so the sample is read from its first row.
  const int skip = parse_whole_number(to_std_string(_st_skip_rows_var->text())).value_or(0);
  // Where the mapping expects weights: what a header row holds as text there.
  HeaderHints hints;
  for (const char* key : {"col_idx_net_weight", "col_idx_tare_weight", "col_idx_gross_weight"}) {
    // What the box says now goes before what is stored. If the box gives no column, a stored 4 is
    // used instead; if neither gives one, the key adds no hint. Column 0 is valid, so the tests
    // are against negative numbers.
    auto col = read_column_text(to_std_string(_mapping_combos.at(key)->currentText()));
    if (!col || *col < 0) col = saved_column(settings().get(key));
    if (col && *col >= 0) hints.weight_columns.push_back(*col);
  }
  // Set after the picker, so a cancelled choice leaves the button ready for another try.
  sample_loading_ = true;
  sample_btn_->setText(QStringLiteral("📂  Reading…"));
  call(
      QStringLiteral("sample"),
      [file = path_from_utf8(to_std_string(path)), skip, hints] {
        return load_sample_csv(file, skip, hints);
      },
      [this](const SampleLoad& load) {
        // Before the result is handled, so the button is back to normal by the time a message box
        // may open; the failure path keeps the same order.
        sampleReadEnded();
        sampleRead(load);
      },
      [this](const QString& failure) {
        sampleReadEnded();
        show_error(win().widget(), QStringLiteral("CSV Error"), failure);
      });
}

void SettingsView::sampleReadEnded() {
  sample_loading_ = false;
  sample_btn_->setText(QStringLiteral("📂  Load Sample CSV"));
}

// Takes over a finished read: the state for the previews first, then the skip-rows entry and its
// note, and last every mapping box, whose present choice is carried into the new list.
void SettingsView::sampleRead(const SampleLoad& load) {
  // The read ended but gave no usable sample. Returning here leaves the columns and previews of an
  // earlier sample in place.
  if (!load.sample) {
    const SampleBox box = sample_problem_box(load);
    if (box.kind == "warning")
      show_warning(win().widget(), to_qstring(box.title), to_qstring(box.text));
    else
      show_error(win().widget(), to_qstring(box.title), to_qstring(box.text));
    return;
  }
  const SampleCsv& sample = *load.sample;
  // These three must be set before the loop below: select_column() takes the column count, and
  // each preview reads the rows and the row to start from.
  _csv_col_count = sample.col_count;
  _csv_data_rows = sample.rows;
  preview_from_ = sample.preview_from;
  _csv_status_lbl->setText(to_qstring(sample_status_text(sample)));
  set_tone(_csv_status_lbl, "GREEN");
  // A header row is not a weighing: the folder watch must skip it too.
  const QString note = sample.header_skipped ? to_qstring(header_skipped_text(sample.skip_rows)) : QString();
  // Overwrites the typed number only when a header row was skipped. It reaches the settings with
  // the next save.
  if (sample.header_skipped) _st_skip_rows_var->setText(QString::number(sample.skip_rows));
  header_note_lbl_->setText(note);
  // A sample without a header gives an empty note, which hides the one left by an earlier sample
  // and clears the description below.
  header_note_lbl_->setVisible(!note.isEmpty());
  _st_skip_rows_var->setAccessibleDescription(note);

  // Built once and shared by all the boxes. The first entry is the blank one and column c follows
  // at c + 1, an offset the tooltips and the selection below rely on.
  QStringList entries;
  for (const std::string& e : column_entries(sample)) entries << to_qstring(e);
  for (const FieldDef& def : kFieldDefs) {
    const std::string key(def.key);
    QComboBox* combo = _mapping_combos.at(key);
    // Worked out before the list is cleared, because it starts from the box's current text, which
    // clear() would lose.
    const auto column =
        select_column(to_std_string(combo->currentText()), settings().get(key), _csv_col_count);
    {
      // Keeps the refill from sending a text change for each step; the tooltip and preview are
      // brought up to date once, after the block.
      const QSignalBlocker block(combo);
      combo->clear();
      combo->addItems(entries);
      // The header's whole text on hover, where the entry had to cut it.
      const CsvRow& header = sample.names;
      // Rows can be wider than the header, so both limits are needed: with 8 columns and 6 names,
      // entries 1 to 6 get a tooltip and the last two none.
      for (int c = 0; c < _csv_col_count && static_cast<size_t>(c) < header.size(); ++c)
        combo->setItemData(c + 1, to_qstring(trim_ws(header[static_cast<size_t>(c)])), Qt::ToolTipRole);
      // Column 3 selects entry 4; no column selects the blank entry 0.
      combo->setCurrentIndex(column ? *column + 1 : 0);
      combo->lineEdit()->setCursorPosition(0);  // a long name shows its start
    }
    // By hand, since the signal that normally sets it was blocked during the refill.
    combo->setToolTip(combo->currentText());
    _on_mapping_combo_change(key, combo->currentText());
  }
}

// Fills the sample text beside a box. The value is the entry's whole text, from which
// sample_preview() finds the column; a key without a label is ignored.
void SettingsView::_on_mapping_combo_change(const std::string& key, const QString& value) {
  auto it = _mapping_sample_lbls.find(key);
  if (it == _mapping_sample_lbls.end()) return;
  it->second->setText(to_qstring(sample_preview(_csv_data_rows, to_std_string(value), preview_from_)));
}

void SettingsView::_create_desktop_shortcut() {
  // The button is disabled only while a run is under way, because shortcutDone() is what enables
  // it again. If nothing is running after start(), the label keeps its text and the button stays
  // usable.
  if (!shortcut_->start() || !shortcut_->busy()) return;
  shortcut_btn_->setEnabled(false);
  _shortcut_lbl->setText(QStringLiteral("Creating shortcut…"));
  set_tone(_shortcut_lbl, "MUTED");
}

// Ends a run whatever its outcome: the button comes back, the label gets a short result, and a
// failure also opens a box. The failure text is used only when PowerShell was found but the
// shortcut was not made; a missing PowerShell has a fixed message.
void SettingsView::shortcutDone(DesktopShortcutMaker::Outcome outcome, const QString& failure) {
  using Outcome = DesktopShortcutMaker::Outcome;
  shortcut_btn_->setEnabled(true);
  const bool ok = outcome == Outcome::created;
  _shortcut_lbl->setText(to_qstring(ok                                       ? kShortcutCreatedText
                                    : outcome == Outcome::powershell_missing ? kPowerShellNotFoundText
                                                                             : kShortcutFailedText));
  set_tone(_shortcut_lbl, ok ? "GREEN" : "RED");
  if (outcome == Outcome::powershell_missing)
    show_error(win().widget(), to_qstring(kShortcutErrorTitle), to_qstring(kPowerShellMissingText));
  else if (!ok)
    show_error(win().widget(), to_qstring(kShortcutErrorTitle), failure);
}

}  // namespace tarnwick::ui
