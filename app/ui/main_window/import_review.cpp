/*
 * Shows the staged import rows in a filterable table and lets the user edit, delete, match and
 * submit them. A load fetches templates and rows together, _on_ir_loaded stores them, and
 * _rebuild_ir_table makes display copies with their cells worked out under kView, while
 * ir_records_ keeps the plain rows that matching and submitting read. Changes are not patched into
 * the table: when a delete, clear, assignment or edit succeeds, or a submission's result is shown,
 * the rows are loaded again. After a sync, one load also carries a flag that may start a silent
 * auto match. A submission runs under its own cancel flag, so the page can stop it and continue
 * with a callback.
 */
#include "ui/main_window/import_review.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "backend/supabase_client.h"
#include "data/processor.h"
#include "data/staging.h"
#include "data/templates_data.h"
#include "review/review_actions.h"
#include "review/review_rows.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/staged_record_edit.h"
#include "ui/main_window/sync_columns.h"
#include "ui/main_window/sync_view.h"
#include "ui/text.h"
#include "ui/theme/forms.h"
#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

namespace {

// What the table shows of a row, worked out once per load: the badge, the
// shortened cells, the category and whether its ticket id is a duplicate.
constexpr const char* kView = "__view";

// Works only on rows made by _rebuild_ir_table, because reading a const record does not create a
// missing key. The value must be a string, so "dupe", a bool, is read with get<bool>() instead.
// The reference points into the row and is valid only while that row lives.
const std::string& view_text(const Record& r, const char* key) {
  return r[kView][key].get_ref<const std::string&>();
}

// The text lambda captures the key pointer, not a copy of the characters, so the key must outlive
// the column; the callers pass string literals. The colour is looked up once here and then used
// for every row, unless the caller replaces c.color.
Column text_column(const char* header, int width, const char* key, std::string_view tone) {
  Column c;
  c.header = QString::fromUtf8(header);
  c.width = width;
  c.text = [key](const Record& r) { return to_qstring(view_text(r, key)); };
  const QColor color = light_color(tone);
  c.color = [color](const Record&) { return color; };
  elide_cells(c);
  return c;
}

std::vector<Column> review_columns() {
  std::vector<Column> cols;
  Column badge;
  badge.header = QStringLiteral("Status");
  badge.width = 76;
  badge.bold = true;
  badge.text = [](const Record& r) { return to_qstring(view_text(r, "badge")); };
  badge.color = [](const Record& r) { return light_color(view_text(r, "badge_color")); };
  badge.fit_content = true;  // four short texts, shown whole in any font
  cols.push_back(badge);

  Column tx = text_column("TX Ref", 86, "tx_ref", "MUTED");
  // Replaces the fixed tone from text_column with one chosen per row, so a duplicate ticket stands
  // out in red, and in bold through bold_if.
  tx.color = [](const Record& r) {
    return r[kView]["dupe"].get<bool>() ? light_color("RED") : light_color("MUTED");
  };
  tx.bold_if = [](const Record& r) { return r[kView]["dupe"].get<bool>(); };
  tx.text = [](const Record& r) { return to_qstring(view_text(r, "tx_ref")); };
  tx.fit_content = true;  // at most 13 characters, shown whole
  cols.push_back(tx);
  cols.push_back(text_column("Company", 140, "company", "TEXT"));
  cols.push_back(text_column("Product", 112, "product", "MUTED"));
  Column net = text_column("Net (t)", 58, "net", "TEXT");
  net.align = Qt::AlignRight | Qt::AlignVCenter;
  cols.push_back(net);
  Column date_in = text_column("Date In", 82, "date_in", "MUTED");
  date_in.fit_content = true;  // "DD/MM/YYYY HH:MM" at most, shown whole
  cols.push_back(date_in);
  Column tmpl = text_column("Template", 140, "template", "TEXT");
  // Tests the stored template_id and not the text in the cell, so the tone tells whether a
  // template is assigned whatever row_cells wrote there.
  tmpl.color = [](const Record& r) {
    return is_set(field(r, "template_id")) ? light_color("TEXT") : light_color("SUBTLE");
  };
  cols.push_back(tmpl);
  cols.push_back(text_column("File", 108, "file", "SUBTLE"));

  Column actions;
  actions.header = QStringLiteral("Actions");
  actions.width = 56;
  ActionButton edit = ActionButton::raised(QStringLiteral("edit"), QStringLiteral("Edit"), 50, 24, 9);
  // A processed row gets an empty label. _open_ir_edit_dialog checks the category again, so the
  // rule does not rest on the label alone.
  edit.label = [](const Record& r) {
    return view_text(r, "category") == "processed" ? QString() : QStringLiteral("Edit");
  };
  actions.actions.push_back(edit);
  cols.push_back(actions);
  return cols;
}

QPushButton* panel_button(const QString& text, std::string_view kind, int width, QWidget* parent,
                          const char* name) {
  auto* b = make_button(text, kind, width, 28, 10, true, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QFrame* vertical_line(QWidget* parent, int height) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("Separator"));
  line->setFixedSize(1, height);
  return line;
}

// Shared by the constructor and the two submit methods: runSubmission overwrites the button's text
// while it works, and endSubmission puts this same text back. The arrow is not Latin-1, so the
// strings must go through fromUtf8.
constexpr const char* kSubmitAssigned = "▶  Submit Assigned";
constexpr const char* kSubmitWithout = "▶  Submit Without Template";

}  // namespace

ImportReview::ImportReview(SyncView& page, PageHost& win)
    : Card(light_color("CARD"), 12, nullptr), page_(page), win_(win), calls_(this, win) {
  setObjectName(QStringLiteral("ImportReviewCard"));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(16, 12, 16, 14);
  lay->setSpacing(8);

  // 1. Header row.
  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  head->addWidget(make_label(QStringLiteral("STAGED RECORDS"), 9, true, "MUTED", this));
  count_lbl_ = make_label(QString(), 9, false, "SUBTLE", this);
  count_lbl_->setObjectName(QStringLiteral("IrCountLabel"));
  head->addWidget(count_lbl_);
  dupe_lbl_ = make_label(QString(), 9, true, "AMBER", this);
  dupe_lbl_->setObjectName(QStringLiteral("IrDuplicateLabel"));
  // With the width ignored, a long duplicate text cannot force the card wider; the label takes
  // whatever the stretch of 1 leaves between the count and the Refresh button.
  dupe_lbl_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  head->addWidget(dupe_lbl_, 1);
  refresh_btn_ = make_button(QStringLiteral("↺  Refresh"), "secondary", 100, 30, 10, false, this);
  refresh_btn_->setObjectName(QStringLiteral("IrRefreshButton"));
  head->addWidget(refresh_btn_);
  lay->addLayout(head);
  connect(refresh_btn_, &QPushButton::clicked, this, &ImportReview::_load_ir_data);

  // 2. Control panel.
  auto* panel = new Card(light_color("RAISED"), 8, this);
  panel->setObjectName(QStringLiteral("IrControlPanel"));
  auto* panel_lay = new QVBoxLayout(panel);
  panel_lay->setContentsMargins(12, 8, 12, 8);
  panel_lay->setSpacing(8);
  auto* row1 = new QHBoxLayout;
  row1->setSpacing(8);
  row1->addWidget(make_label(QStringLiteral("Show:"), 10, false, "MUTED", panel));
  filter_group_ = new QButtonGroup(this);
  const std::pair<const char*, const char*> filters[] = {
      {"Needs Attention", "attention"}, {"Matched", "matched"}, {"Processed", "processed"}, {"All", ""}};
  for (const auto& [text, value] : filters) {
    auto* rb = new QRadioButton(QString::fromUtf8(text), panel);
    // The property links a button to its filter: the toggled handler passes it to setStatusFilter,
    // and filterButton searches by it. The values must equal the categories stored under
    // "category", with the empty one meaning no filter.
    rb->setProperty("filterValue", QString::fromLatin1(value));
    set_font(rb, 10);
    // Only "All" has an empty value, which agrees with ir_status_filter_ starting empty. This must
    // stay ahead of the connect below: the handler would reach setStatusFilter, which uses table_,
    // and the table is not built yet.
    rb->setChecked(std::string_view(value).empty());
    filter_group_->addButton(rb);
    row1->addWidget(rb);
    // A change of choice toggles two buttons, the old one off and the new one on. Acting only on
    // the one turned on filters the table once.
    connect(rb, &QRadioButton::toggled, this, [this, rb](bool on) {
      if (on) setStatusFilter(rb->property("filterValue").toString());
    });
  }
  row1->addStretch(1);
  submit_assigned_btn_ =
      panel_button(QString::fromUtf8(kSubmitAssigned), "primary", 150, panel, "IrSubmitAssignedButton");
  submit_without_btn_ =
      panel_button(QString::fromUtf8(kSubmitWithout), "amber", 195, panel, "IrSubmitWithoutButton");
  auto_match_btn_ = panel_button(QStringLiteral("✦  Auto Match"), "blue", 120, panel, "IrAutoMatchButton");
  row1->addWidget(submit_assigned_btn_);
  row1->addWidget(submit_without_btn_);
  row1->addWidget(auto_match_btn_);
  panel_lay->addLayout(row1);
  connect(submit_assigned_btn_, &QPushButton::clicked, this, &ImportReview::_process_all_matched);
  connect(submit_without_btn_, &QPushButton::clicked, this, &ImportReview::_process_no_template);
  connect(auto_match_btn_, &QPushButton::clicked, this, &ImportReview::_auto_match_ir);

  auto* row2 = new QHBoxLayout;
  row2->setSpacing(8);
  auto* tmpl_caption = make_label(QStringLiteral("Template:"), 10, false, "MUTED", panel);
  row2->addWidget(tmpl_caption);
  tmpl_combo_ = new QComboBox(panel);
  tmpl_combo_->setObjectName(QStringLiteral("IrTemplateCombo"));
  tmpl_combo_->setEditable(true);
  // Text typed and confirmed with Enter does not become a new item, so the list holds only the
  // blank entry and the loaded template names.
  tmpl_combo_->setInsertPolicy(QComboBox::NoInsert);
  tmpl_combo_->setFixedSize(210, 28);
  set_font(tmpl_combo_, 10);
  // The blank first entry stands for "nothing chosen"; _apply_ir_template refuses an empty name.
  tmpl_combo_->addItem(QString());
  name_field(tmpl_caption, tmpl_combo_);
  // The box takes typing: its entry is named by the same caption (kept out of sight).
  auto* entry_caption = new QLabel(tmpl_caption->text(), panel);
  entry_caption->hide();
  name_field(entry_caption, tmpl_combo_->lineEdit());
  row2->addWidget(tmpl_combo_);
  apply_btn_ = panel_button(QStringLiteral("Apply to Selected"), "primary", 130, panel, "IrApplyButton");
  row2->addWidget(apply_btn_);
  row2->addSpacing(4);
  row2->addWidget(vertical_line(panel, 20));
  row2->addSpacing(4);
  delete_btn_ = panel_button(QStringLiteral("🗑  Delete Selected"), "danger", 140, panel, "IrDeleteButton");
  row2->addWidget(delete_btn_);
  clear_btn_ =
      panel_button(QStringLiteral("✕  Clear Invalid"), "outline-danger", 130, panel, "IrClearInvalidButton");
  row2->addWidget(clear_btn_);
  row2->addStretch(1);
  panel_lay->addLayout(row2);
  connect(apply_btn_, &QPushButton::clicked, this, &ImportReview::_apply_ir_template);
  connect(delete_btn_, &QPushButton::clicked, this, &ImportReview::_delete_ir_selected);
  connect(clear_btn_, &QPushButton::clicked, this, &ImportReview::_clear_ir_invalid);

  progress_ = new QProgressBar(panel);
  progress_->setObjectName(QStringLiteral("IrProgress"));
  progress_->setAccessibleName(QStringLiteral("Submission progress"));
  // Filled in by Qt from the value and the maximum: with 3 rows done out of 12 it reads "3 of 12
  // rows".
  progress_->setFormat(QStringLiteral("%v of %m rows"));
  progress_->setTextVisible(true);
  progress_->setFixedHeight(18);
  set_font(progress_, 9);
  progress_->hide();
  panel_lay->addWidget(progress_);
  lay->addWidget(panel);

  // 3, 4. The table with its header bar.
  table_ = new RecordTable(review_columns(), this);
  table_->setObjectName(QStringLiteral("ImportReviewTable"));
  table_->setAccessibleName(QStringLiteral("Staged records"));
  table_->horizontalHeader()->setAccessibleName(QStringLiteral("Staged records columns"));
  table_->setCheckable(true);
  table_->setRowHeight(34);
  table_->setRowRadius(6);
  table_->setHeaderHeight(30);
  // The 30 repeats the header height set above and must change with it. The other 320 pixels are
  // for the body, about nine rows at a height of 34.
  table_->setFixedHeight(30 + 320);
  table_->setEmptyMessage(QStringLiteral("Click  ↺ Refresh  to load staged records."), 11);
  // Lets eventFilter below see the table's key presses before the table does, for Ctrl+A.
  table_->installEventFilter(this);
  lay->addWidget(table_);
  connect(table_, &RecordTable::actionTriggered, this, [this](const QString& action, const Record& rec) {
    if (action == QLatin1String("edit")) _open_ir_edit_dialog(rec);
  });
  // The header's select-all box sets every shown row's tick (_ir_toggle_all).

  ir_refresh_after_ = new QTimer(this);
  // Starting a running QTimer restarts it, so several calls to scheduleRefreshAfterSync within the
  // delay end in one timeout, counted from the last call.
  ir_refresh_after_->setSingleShot(true);
  connect(ir_refresh_after_, &QTimer::timeout, this, &ImportReview::_refresh_ir_after_sync);

  // With the card as context the call is dropped if the card is destroyed first. No handle is kept
  // to stop it at shutdown, so _load_ir_data checks stopped_ itself.
  QTimer::singleShot(700, this, &ImportReview::_load_ir_data);
}

// Gives null for a value that no button carries; setStatusFilter allows for that and still applies
// the filter to the table.
QRadioButton* ImportReview::filterButton(const QString& filter) const {
  for (auto* b : filter_group_->buttons())
    if (b->property("filterValue").toString() == filter) return qobject_cast<QRadioButton*>(b);
  return nullptr;
}

// The count label doubles as the card's status line: loading, errors, work in progress and the "x
// of y records" count all go through here, and each text replaces the one before.
void ImportReview::setCount(const QString& text, std::string_view tone) {
  count_lbl_->setText(text);
  set_tone(count_lbl_, tone);
}

// Stops the one timer that is kept as a member. The single-shot timers started elsewhere cannot be
// reached from here, so the methods they call return early once stopped_ is set.
void ImportReview::shutdown() {
  stopped_ = true;
  ir_refresh_after_->stop();
}

// ---------- Loading ----------

void ImportReview::_load_ir_data() {
  if (stopped_) return;  // signed out or closing: a late timer asks nothing more
  setCount(QStringLiteral("  Loading…"), "SUBTLE");
  // Empties only the table. ir_records_, the templates and their maps are replaced together in
  // _on_ir_loaded, when the answer is there.
  table_->setRecords(std::vector<Record>{});
  table_->setEmptyMessage(QStringLiteral("Loading…"), 11);
  calls_.call(
      QStringLiteral("load"),
      [&c = page_.client()] {
        const std::string admin = require_account(c).admin_id;
        Record templates = fetch_import_templates_full(c, admin);
        Record records = fetch_staged_records(c, admin);
        return std::make_pair(std::move(templates), std::move(records));
      },
      [this](std::pair<Record, Record> loaded) {
        _on_ir_loaded(std::move(loaded.first), std::move(loaded.second));
      },
      [this](const QString& error) { setCount(QStringLiteral("  Error: ") + error, "RED"); });
}

void ImportReview::_on_ir_loaded(Record templates, Record records) {
  // An answer that is not an array becomes an empty one, so the loops and counts below need no
  // further check.
  ir_templates_ = templates.is_array() ? std::move(templates) : Record::array();
  ir_records_ = records.is_array() ? std::move(records) : Record::array();
  // Both maps must be ready before _rebuild_ir_table, which turns template ids into names for the
  // cells. The name map serves _apply_ir_template.
  ir_template_map_ = review::template_name_map(ir_templates_);
  ir_template_id_map_ = review::template_id_map(ir_templates_);
  // Every load resets the box to the blank entry, so a template chosen or typed before a refresh
  // has to be chosen again.
  tmpl_combo_->clear();
  tmpl_combo_->addItem(QString());
  for (const auto& n : review::template_names(ir_templates_)) tmpl_combo_->addItem(to_qstring(n));
  tmpl_combo_->setCurrentIndex(0);
  _rebuild_ir_table();
  ++loads_completed_;
  // The flag is used up by the first load to complete after a sync. The silent match ends in
  // another load, which finds the flag cleared, so matching does not start itself over and over.
  if (ir_from_sync_) {
    ir_from_sync_ = false;
    if (page_.autoMatchOnSync()) QTimer::singleShot(200, this, &ImportReview::_auto_match_ir_silent);
  }
  emit loaded();
}

void ImportReview::_rebuild_ir_table() {
  // Duplicates are worked out over all loaded rows, not just those the Show filter lets through,
  // so a row stays marked when its twin is hidden.
  const review::DuplicateTickets dupes = review::_ir_duplicate_tickets(ir_records_);
  *dupe_ids_ = review::duplicate_ids(dupes);
  std::vector<Record> rows;
  rows.reserve(ir_records_.size());
  for (const auto& r : ir_records_) {
    const review::RowCells c = review::row_cells(r, ir_template_id_map_);
    const review::Badge b = review::status_badge(r);
    // The display values go into a copy. ir_records_ stays without kView, and it is the source for
    // matching and submitting, so display data is not sent along with the rows.
    Record shown = r;
    shown[kView] =
        Record{{"badge", b.text},
               {"badge_color", b.color},
               {"category", review::_ir_categorize(r)},
               {"dupe", dupe_ids_->count(text_of(field(field(r, "mapped_data"), "ticket_id"))) > 0},
               {"tx_ref", c.tx_ref},
               {"company", c.company},
               {"product", c.product},
               {"net", c.net},
               {"date_in", c.date_in},
               {"template", c.template_name},
               {"file", c.file}};
    rows.push_back(std::move(shown));
  }
  dupe_lbl_->setText(to_qstring(review::duplicate_label(dupes)));
  table_->setRecords(std::move(rows));
  // Applies the current filter to the new rows and brings the count and the empty message up to
  // date, so the user's choice survives a reload.
  setStatusFilter(to_qstring(ir_status_filter_));
}

void ImportReview::setStatusFilter(const QString& filter) {
  // Stored first, because _rebuild_ir_table reads it to restore the filter after the next load.
  ir_status_filter_ = filter.toStdString();
  if (auto* b = filterButton(filter); b && !b->isChecked()) {
    // Without the blocker, checking the button would emit toggled and call this method a second
    // time from within itself.
    const QSignalBlocker block(b);
    b->setChecked(true);
  }
  // The filter lambda captures this copy, so the rule held by the table does not change when
  // ir_status_filter_ does.
  const std::string f = ir_status_filter_;
  if (f.empty())
    table_->setFilter({});
  else
    table_->setFilter([f](const Record& r) { return view_text(r, "category") == f; });
  const int total = int(ir_records_.size());
  // Must come after setFilter, since shownCount depends on it. With 12 rows loaded and 5 in the
  // chosen category the label reads "5 of 12 records".
  setCount(QStringLiteral("  %1 of %2 records").arg(table_->shownCount()).arg(total), "SUBTLE");
  // The "everything is matched or processed" text needs total > 0: with no staged rows at all it
  // would mislead, so an empty queue gets the general text even under Needs Attention.
  table_->setEmptyMessage(
      f == "attention" && total > 0
          ? QStringLiteral("No records need attention — everything is matched or processed.")
          : QStringLiteral("No records found. Press ↺ Refresh to reload."),
      11);
}

// ---------- Refresh after a sync ----------

void ImportReview::scheduleRefreshAfterSync(int delay_ms) { ir_refresh_after_->start(delay_ms); }

bool ImportReview::refreshPending() const { return ir_refresh_after_->isActive(); }

void ImportReview::_refresh_ir_after_sync() {
  // When this is called directly and not by the timer, a refresh still waiting would load
  // everything a second time.
  ir_refresh_after_->stop();
  // Set before the load so that _on_ir_loaded sees it and can start the silent match.
  ir_from_sync_ = true;
  _load_ir_data();
  const std::vector<std::string> pending = page_.takePendingDuplicates();
  if (!pending.empty())
    show_warning(this, QStringLiteral("Duplicate Tickets Skipped"),
                 to_qstring(review::duplicates_skipped_text(pending)));
}

// ---------- Rows ----------

void ImportReview::_ir_toggle_all(bool on) { table_->setAllShownChecked(on); }

void ImportReview::_open_ir_edit_dialog(const Record& row) {
  if (review::_ir_categorize(row) == "processed") return;
  // The row comes from the table and carries kView. The dialog gets a copy without it, so the
  // display values cannot be edited or saved as data.
  Record clean = row;
  clean.erase(kView);
  // The dialog may call back after the card is gone; the QPointer is null by then and the reload
  // is skipped.
  QPointer<ImportReview> self(this);
  open_staged_record_edit(win_, clean, [self] {
    if (self) self->_load_ir_data();
  });
}

void ImportReview::_delete_ir_selected() {
  const std::vector<std::string> ids = table_->checkedIds();
  if (ids.empty()) {
    show_warning(this, QStringLiteral("No Selection"), QStringLiteral("Tick at least one record to delete."));
    return;
  }
  const int n = int(ids.size());
  if (!ask_yes_no(this, QStringLiteral("Confirm Delete"), to_qstring(review::delete_question(n)))) return;
  setCount(QStringLiteral("  Deleting %1 record(s)…").arg(n), "RED");
  Record list = Record::array();
  for (const auto& id : ids) list.push_back(id);
  calls_.ordered([&c = page_.client(), list] { delete_staged_records(c, list); }, [this] { _load_ir_data(); },
                 [this](const QString& e) {
                   show_error(this, QStringLiteral("Delete Error"),
                              QStringLiteral("Failed to delete records:\n") + e);
                 });
}

void ImportReview::_clear_ir_invalid() {
  // Counts over all loaded rows, whatever the Show filter is. The work below names no rows, only
  // the admin id, so the number removed comes from its answer, m, and may differ from the n in the
  // question if the queue has changed since the load.
  const int n = review::count_where(ir_records_, review::is_clearable_invalid);
  if (n == 0) {
    show_info(this, QStringLiteral("Nothing to Clear"),
              QStringLiteral("There are no invalid records in the current view."));
    return;
  }
  if (!ask_yes_no(this, QStringLiteral("Clear Invalid Records"),
                  to_qstring(review::clear_invalid_question(n))))
    return;
  setCount(QStringLiteral("  Clearing %1 invalid record(s)…").arg(n), "RED");
  calls_.ordered(
      [&c = page_.client()] { return delete_staged_invalid_records(c, require_account(c).admin_id); },
      [this](int m) {
        setCount(QStringLiteral("  Cleared %1 invalid record(s)").arg(m), "MUTED");
        _load_ir_data();
      },
      [this](const QString& e) {
        show_error(this, QStringLiteral("Clear Error"),
                   QStringLiteral("Failed to clear invalid records:\n") + e);
      });
}

// ---------- Templates ----------

void ImportReview::_apply_ir_template() {
  const std::vector<std::string> ids = table_->checkedIds();
  if (ids.empty()) {
    show_warning(this, QStringLiteral("No Selection"),
                 QStringLiteral("Tick at least one record before applying a template."));
    return;
  }
  const QString name = tmpl_combo_->currentText();
  if (name.isEmpty()) {
    show_warning(this, QStringLiteral("No Template"),
                 QStringLiteral("Choose a template from the drop-down first."));
    return;
  }
  // The box can be typed in, so the name may match no template. The lookup is exact, including
  // upper and lower case.
  auto it = ir_template_map_.find(name.toStdString());
  if (it == ir_template_map_.end()) {
    show_error(this, QStringLiteral("Error"), QStringLiteral("Template '%1' not found.").arg(name));
    return;
  }
  Record list = Record::array();
  for (const auto& id : ids) list.push_back(id);
  // Copied out of the map, because a load finishing in the meantime replaces the map and would
  // leave the iterator dangling.
  const std::string template_id = it->second;
  const int n = int(ids.size());
  calls_.ordered([&c = page_.client(), list, template_id] { assign_template(c, list, template_id); },
                 [this, name, n] {
                   show_info(this, QStringLiteral("Template Applied"),
                             to_qstring(review::template_applied_text(name.toStdString(), n)));
                   _load_ir_data();
                 },
                 [this](const QString& e) {
                   show_error(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to apply template:\n") + e);
                 });
}

void ImportReview::assignPairs(review::AutoMatchPlan plan, bool silent) {
  // Counted now, from the rows the plan was made for; by the time the result is shown a reload may
  // have replaced them.
  const int duplicate_ids = int(review::_ir_duplicate_tickets(ir_records_).size());
  // A copy, because two lambdas need the pairs: the work sends them, while the done callback takes
  // the whole plan for its text. The order in which call arguments are evaluated is not fixed, so
  // reading plan.pairs inside the first lambda's capture could find a plan already moved from.
  auto pairs = plan.pairs;
  calls_.ordered([&c = page_.client(), pairs = std::move(pairs)] { bulk_assign_templates(c, pairs); },
                 [this, silent, plan = std::move(plan), duplicate_ids] {
                   if (!silent)
                     show_info(this, QStringLiteral("Auto Match Complete"),
                               to_qstring(review::auto_match_done_text(plan, duplicate_ids)));
                   _load_ir_data();
                 },
                 [this, silent](const QString& e) {
                   if (silent)
                     setCount(QStringLiteral("  Auto-match error: ") + e, "RED");
                   else
                     show_error(this, QStringLiteral("Auto Match Error"),
                                QStringLiteral("Failed to save matches:\n") + e);
                 });
}

void ImportReview::_auto_match_ir_silent() {
  // Runs from a 200 ms timer, so shutdown may have come in between.
  if (stopped_) return;
  if (review::count_where(ir_records_, review::is_unmatched) == 0 || ir_templates_.empty()) return;
  review::AutoMatchPlan plan = review::plan_auto_match(ir_records_, ir_templates_);
  // The silent path reports in the count label instead of a box, since the user did not ask for
  // this run.
  if (plan.pairs.empty()) {
    setCount(QStringLiteral("  %1 records — no auto-match rules hit").arg(ir_records_.size()), "SUBTLE");
    return;
  }
  setCount(QStringLiteral("  Auto-matching %1 record(s)…").arg(plan.pairs.size()), "AMBER");
  assignPairs(std::move(plan), true);
}

// Uses the same plan as the silent match, but the user pressed a button, so every way out,
// including having nothing to do, is answered with a box.
void ImportReview::_auto_match_ir() {
  if (review::count_where(ir_records_, review::is_unmatched) == 0) {
    show_info(this, QStringLiteral("Auto Match"),
              QStringLiteral("All records already have templates assigned."));
    return;
  }
  if (ir_templates_.empty()) {
    show_info(this, QStringLiteral("Auto Match"),
              QStringLiteral("No templates loaded — press ↺ Refresh first."));
    return;
  }
  review::AutoMatchPlan plan = review::plan_auto_match(ir_records_, ir_templates_);
  if (plan.pairs.empty()) {
    show_info(this, QStringLiteral("Auto Match"), to_qstring(review::auto_match_none_text(plan.still)));
    return;
  }
  setCount(QStringLiteral("  Applying %1 match(es)…").arg(plan.pairs.size()), "AMBER");
  assignPairs(std::move(plan), false);
}

// ---------- Submitting ----------

void ImportReview::_process_all_matched() {
  // Takes every ready row from the loaded set; ticks and the Show filter play no part in what is
  // submitted.
  Record rows = review::rows_where(ir_records_, review::is_ready_with_template);
  if (rows.empty()) {
    show_info(
        this, QStringLiteral("Nothing to Process"),
        QStringLiteral("No template-assigned records are ready to process.\n\nUse Auto Match or assign a "
                       "template manually first, then try again."));
    return;
  }
  if (!ask_yes_no(this, QStringLiteral("Submit Assigned"),
                  to_qstring(review::submit_assigned_question(int(rows.size())))))
    return;
  runSubmission(std::move(rows), submit_assigned_btn_, QString::fromUtf8(kSubmitAssigned));
}

void ImportReview::_process_no_template() {
  // The counterpart of _process_all_matched: only the test for picking rows, the texts and the
  // button differ, and the run itself is shared in runSubmission.
  Record rows = review::rows_where(ir_records_, review::is_ready_without_template);
  if (rows.empty()) {
    show_info(this, QStringLiteral("Nothing to Process"),
              QStringLiteral(
                  "No unassigned records are ready to process.\n\nAll unprocessed records either already "
                  "have a template or have validation errors that must be corrected first."));
    return;
  }
  if (!ask_yes_no(this, QStringLiteral("Submit Without Template"),
                  to_qstring(review::submit_without_template_question(int(rows.size())))))
    return;
  runSubmission(std::move(rows), submit_without_btn_, QString::fromUtf8(kSubmitWithout));
}

void ImportReview::runSubmission(Record rows, QPushButton* button, const QString& idle_text) {
  const int n = int(rows.size());
  // stopSubmissionThen relies on this flag to choose between waiting for the run and calling back
  // at once, so it is set before the work is queued.
  submitting_ = true;
  // One submission at a time: the other Submit button would start a second one.
  submit_assigned_btn_->setEnabled(false);
  submit_without_btn_->setEnabled(false);
  button->setText(QStringLiteral("  Processing %1…").arg(n));
  setCount(QStringLiteral("  Processing %1 record(s)…").arg(n), "AMBER");
  progress_->setRange(0, n);
  progress_->setValue(0);
  progress_->show();

  // The work gets its own copies of the templates and the profile, so a load that replaces
  // ir_templates_ during the run does not affect it.
  const Record templates = ir_templates_;
  const Record profile = win_.shared().own_profile;
  // A new flag for each run, so a stop asked of an earlier run cannot cancel this one. The work
  // shares ownership and can only read it; stopSubmissionThen cancels through the member.
  submit_stop_ = std::make_shared<CancelFlag>();
  after_submission_ = nullptr;
  calls_.ordered(
      [&c = page_.client(), rows = std::move(rows), templates, profile,
       stop = std::shared_ptr<const CancelFlag>(submit_stop_)](const Progress& progress) {
        ProcessorOptions options;
        options.stop = stop;
        options.progress = [progress](std::size_t done, std::size_t total) {
          progress(int(done), int(total));
        };
        return process_staged_records(c, rows, templates, profile, options);
      },
      [this](int done, int) { progress_->setValue(done); },
      [this, button, idle_text](Record result) {
        // The order matters: the card is idle again before the callback runs, and std::exchange
        // empties the member before the call, so a callback that starts or stops a submission
        // finds a clean state. Returning right after it means the card is not touched again, and
        // the result box and reload are skipped.
        endSubmission(button, idle_text);
        if (auto after = std::exchange(after_submission_, nullptr)) return after();
        _show_process_result(result);
      },
      [this, button, idle_text](const QString& e) {
        endSubmission(button, idle_text);
        // A failed run must release the waiting callback too, or whoever called stopSubmissionThen
        // would wait forever.
        if (auto after = std::exchange(after_submission_, nullptr)) return after();
        setCount(QStringLiteral("  Processing error: ") + e, "RED");
      });
}

void ImportReview::stopSubmissionThen(std::function<void()> after) {
  if (!submitting_) {
    if (after) after();
    return;
  }
  // Only one callback is kept; a second call during the same run replaces the first. Cancelling is
  // a request, so the callback waits until the work reports its result or an error.
  after_submission_ = std::move(after);
  if (submit_stop_) submit_stop_->cancel();
  setCount(QStringLiteral("  Finishing the rows being written…"), "AMBER");
}

// Called first on both outcomes, so a failed run also gives back both buttons and the idle text.
// The button passed in is the one whose text runSubmission changed.
void ImportReview::endSubmission(QPushButton* button, const QString& idle_text) {
  submitting_ = false;
  button->setText(idle_text);
  submit_assigned_btn_->setEnabled(true);
  submit_without_btn_->setEnabled(true);
  progress_->hide();
}

void ImportReview::_show_process_result(const Record& result) {
  const bool created = review::process_created_any(result);
  // Waste Movements and DWT Submit list what was just made: they load again.
  if (created) win_._records_created();
  show_info(this, QStringLiteral("Processing Complete"), to_qstring(review::process_result_text(result)));
  // The activity log is cleared only if something was created, and only after the result box has
  // been shown.
  if (created) page_._clear_activity_log();
  _load_ir_data();
  emit processed();
}

bool ImportReview::eventFilter(QObject* watched, QEvent* e) {
  // The table moves between its ticks and Edit buttons itself; Ctrl+A is the
  // header's select-all box, which the keyboard cannot reach.
  if (watched == table_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_A && (k->modifiers() & Qt::ControlModifier)) {
      // Sets the opposite of the header box: with it unticked, the first Ctrl+A ticks all shown
      // rows and the next one clears them.
      _ir_toggle_all(!table_->selectAllChecked());
      // Consumes the key, so the table's own handling of Ctrl+A does not run as well.
      return true;
    }
  }
  return Card::eventFilter(watched, e);
}

}  // namespace tarnwick::ui
