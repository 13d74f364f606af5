/*
 * Lists completed WTNs and dockets in one table, with date, customer, product and text filters and
 * a CSV export. A worker fetches both kinds; the GUI side turns them into one set of records held
 * in mv_all_, and each filter change yields shown_, a list of positions in that set. Those
 * positions become the flags in visible_ that the table's row filter reads, so filtering never
 * rebuilds the rows. Loading and filtering work on members alone, because the first load can
 * finish before the widgets exist; buildContent then draws whatever has arrived. The export writes
 * the rows in shown_.
 */
#include "ui/main_window/movements_view.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "data/movements_data.h"
#include "movements/movements_csv.h"
#include "ui/dialogs/prompts.h"
#include "ui/main_window/labelled_combo.h"
#include "ui/main_window/list_page_parts.h"
#include "ui/text.h"
#include "ui/theme/date_drop_down.h"
#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "util/time.h"
#include "util/unicode.h"

namespace tarnwick::ui {

namespace {

// Carries both answers of one worker call, so the list is replaced from the two together and never
// from one alone.
struct Loaded {
  Record wtns, dockets;
};

std::vector<Column> movement_columns() {
  std::vector<Column> cols;
  for (std::size_t c = 0; c < kMvCols.size(); ++c) {
    Column col = text_column(kMvCols[c], c);
    // Only the column at index 6 is coloured, from the row's "hz" flag. A missing or non-boolean
    // flag falls back to the ordinary text colour instead of failing in get<bool>().
    if (c == 6)
      col.color = [](const Record& r) {
        return light_color(field(r, "hz").is_boolean() && field(r, "hz").get<bool>() ? "AMBER" : "TEXT");
      };
    cols.push_back(std::move(col));
  }
  return cols;
}

// Builds the table's form of one record: "i" is its position in mv_all_, which the row filter
// looks up, and "c0", "c1" and so on hold the full cell texts.
Record table_row(std::size_t index, const MovementRecord& m) {
  Record row = {{"i", index}};
  const auto cells = movement_cells(m);
  for (std::size_t c = 0; c < cells.size(); ++c) {
    row["c" + std::to_string(c)] = cells[c];
    // A short form is stored only when something was cut: if cell 3 is too long the row has both
    // "c3" and "s3", otherwise "c3" alone. Comparing sizes is enough to tell the two cases apart.
    if (std::string cut = shorten(cells[c], kMvCellChars); cut.size() != cells[c].size())
      row["s" + std::to_string(c)] = std::move(cut);
  }
  row["hz"] = movement_type_colour(m) == "AMBER";
  row["id"] = m.id;
  return row;
}

QLabel* caption(const QString& text, QWidget* parent) { return make_label(text, 10, true, "MUTED", parent); }

// Names `field` by its caption, as screen readers read it.
void name_by(QLabel* caption, QWidget* field) {
  caption->setBuddy(field);
  field->setAccessibleName(caption->text());
}

// A caption that is not drawn (the layout shows the field without one) but
// still names the field for screen readers.
void name_by_unseen_caption(const QString& text, QWidget* field) {
  // The label belongs to the field's parent and is deleted with it, so the field must already have
  // its parent when this is called.
  auto* l = new QLabel(text, field->parentWidget());
  l->hide();
  name_by(l, field);
}

}  // namespace

MovementsView::MovementsView(PageHost& win) : Page(win, QStringLiteral("movements")) {
  // The records load from the start; the widgets wait until the page is first shown.
  buildWhenShown();
  // With this page as the timer's context, the call is dropped if the page is destroyed before the
  // delay runs out.
  QTimer::singleShot(kFirstLoadDelayMs, this, &MovementsView::_load_movements);
  // A submission's new WTNs and dockets are listed the next time the page shows.
  reloadOnNewRecords([this] { _load_movements(); });
}

void MovementsView::buildContent() {
  QWidget* head =
      addHeader(QStringLiteral("Waste Movements"), QStringLiteral("All completed WTNs and dockets"));
  export_btn_ = add_header_button(head, QStringLiteral("Export CSV"), QStringLiteral("ExportCsvButton"));
  refresh_btn_ = add_header_button(head, QStringLiteral("\u21BA  Refresh"), QStringLiteral("RefreshButton"));
  connect(refresh_btn_, &QPushButton::clicked, this, &MovementsView::_load_movements);
  connect(export_btn_, &QPushButton::clicked, this, &MovementsView::_export_movements_csv);

  QVBoxLayout* lay = add_scrolling_body(*this);
  QWidget* body = lay->parentWidget();
  lay->addWidget(buildFilterCard(body));
  summary_ = make_label(QString(), 10, false, "SUBTLE", body);
  summary_->setObjectName(QStringLiteral("MovementsSummary"));
  lay->addWidget(summary_);
  lay->addWidget(buildTableCard(body), 1);

  // What arrived before the page was first shown.
  set_line(summary_, summary_text_, summary_tone_);
  // A load that finished earlier skipped the widget steps, so they are done here in the same
  // order: choices, rows, then the row filter. Before any load the table keeps its not-loaded
  // message.
  if (loaded_once_) {
    fillChoices();
    fillTable();
    filterTable();
  }
}

QWidget* MovementsView::buildFilterCard(QWidget* parent) {
  Card* card = make_card(parent, QStringLiteral("MovementsFilterCard"));
  auto* lay = new QVBoxLayout(card);
  lay->setContentsMargins(16, 12, 16, 12);
  lay->setSpacing(10);

  auto* dates = new QHBoxLayout;
  dates->setSpacing(12);
  dates->addWidget(caption(QStringLiteral("Date:"), card));
  presets_ = new QButtonGroup(this);
  for (const auto& [key, label] : kMovementDatePresets) {
    auto* b = new QRadioButton(to_qstring(label), card);
    set_font(b, 10);
    b->setProperty("preset", to_qstring(key));
    // Set before the group's signal is connected below, so building the card does not start a
    // filter run.
    b->setChecked(key == filter_.preset);
    // The button's id is its index in preset_btns_, which is also its index in
    // kMovementDatePresets; the toggle handler relies on this to find the key.
    presets_->addButton(b, int(preset_btns_.size()));
    preset_btns_.push_back(b);
    dates->addWidget(b);
  }
  dates->addStretch(1);
  // toggled, not clicked: a screen reader's Toggle checks a radio button without a click.
  connect(presets_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
    // Moving from one preset to another toggles two buttons, one off and one on. Acting on the
    // "on" alone filters once per change.
    if (on) choosePreset(kMovementDatePresets[std::size_t(id)].first);
  });
  lay->addLayout(dates);

  auto* range = new QHBoxLayout;
  range->setSpacing(8);
  auto* range_cap = caption(QStringLiteral("Specific dates:"), card);
  range->addWidget(range_cap);
  from_edit_ = new QLineEdit(card);
  from_edit_->setPlaceholderText(QStringLiteral("From DD/MM/YYYY"));
  to_edit_ = new QLineEdit(card);
  to_edit_->setPlaceholderText(QStringLiteral("To DD/MM/YYYY"));
  for (QLineEdit* e : {from_edit_, to_edit_}) {
    set_font(e, 10);
    e->setFixedSize(150, 30);
    // Enter applies the range, as the button does; typing alone changes nothing.
    connect(e, &QLineEdit::returnPressed, this, &MovementsView::_apply_custom_range);
  }
  name_by_unseen_caption(QStringLiteral("From date:"), from_edit_);
  name_by_unseen_caption(QStringLiteral("To date:"), to_edit_);
  // Also typed as YYYY-MM-DD; the drop-downs write DD/MM/YYYY.
  from_cal_ = new DateDropDown(from_edit_, QStringLiteral("Choose the From date"), card);
  to_cal_ = new DateDropDown(to_edit_, QStringLiteral("Choose the To date"), card);
  range->addWidget(from_edit_);
  range->addWidget(from_cal_);
  range->addWidget(make_label(QStringLiteral("\u2192"), 11, false, "MUTED", card));
  range->addWidget(to_edit_);
  range->addWidget(to_cal_);
  apply_range_btn_ = make_button(QStringLiteral("Apply Range"), "blue", 110, 30, 10, true, card);
  apply_range_btn_->setObjectName(QStringLiteral("ApplyRangeButton"));
  connect(apply_range_btn_, &QPushButton::clicked, this, &MovementsView::_apply_custom_range);
  range->addWidget(apply_range_btn_);
  range->addStretch(1);
  lay->addLayout(range);

  auto* picks = new QHBoxLayout;
  picks->setSpacing(8);
  auto* cust_cap = caption(QStringLiteral("Customer:"), card);
  customer_combo_ = new LabelledComboBox(card);
  customer_combo_->addItem(to_qstring(kAllCustomers));
  auto* prod_cap = caption(QStringLiteral("Product:"), card);
  product_combo_ = new LabelledComboBox(card);
  product_combo_->addItem(to_qstring(kAllProducts));
  for (QComboBox* c : {customer_combo_, product_combo_}) {
    set_font(c, 10);
    c->setFixedSize(170, 30);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  }
  name_by(cust_cap, customer_combo_);
  name_by(prod_cap, product_combo_);
  // activated comes only from a choice by the user, so refilling the drop-down after a load does
  // not run this handler.
  connect(customer_combo_, &QComboBox::activated, this, [this](int) {
    filter_.customer = customer_combo_->currentText().toStdString();
    _apply_movement_filters();
  });
  connect(product_combo_, &QComboBox::activated, this, [this](int) {
    filter_.product = product_combo_->currentText().toStdString();
    _apply_movement_filters();
  });
  search_edit_ = new QLineEdit(card);
  search_edit_->setPlaceholderText(QStringLiteral("Search reference, producer, waste\u2026"));
  name_by_unseen_caption(QStringLiteral("Search:"), search_edit_);
  set_font(search_edit_, 10);
  search_edit_->setFixedSize(240, 30);
  search_edit_->setClearButtonEnabled(true);
  // Runs on every keystroke and also when the clear button empties the field, so the list follows
  // the text without Enter.
  connect(search_edit_, &QLineEdit::textChanged, this, [this](const QString& t) {
    filter_.search = t.toStdString();
    _apply_movement_filters();
  });
  picks->addWidget(cust_cap);
  picks->addWidget(customer_combo_);
  picks->addSpacing(8);
  picks->addWidget(prod_cap);
  picks->addWidget(product_combo_);
  picks->addSpacing(8);
  picks->addWidget(search_edit_);
  picks->addStretch(1);
  lay->addLayout(picks);

  // Reading order: presets, range, drop-downs, search.
  QWidget* prev = preset_btns_.back();
  // Each call places one widget straight after the previous one, so prev has to move along with
  // the loop. The element type is spelled out because the entries are of different widget classes.
  for (QWidget* w :
       std::initializer_list<QWidget*>{from_edit_, from_cal_, to_edit_, to_cal_, apply_range_btn_,
                                       customer_combo_, product_combo_, search_edit_}) {
    setTabOrder(prev, w);
    prev = w;
  }
  return card;
}

QWidget* MovementsView::buildTableCard(QWidget* parent) {
  Card* card = make_card(parent, QStringLiteral("MovementsTableCard"));
  auto* lay = new QVBoxLayout(card);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  table_ = make_list_table(movement_columns(), card, QStringLiteral("Waste movements"), kMovementsNotLoaded);
  lay->addWidget(table_, 1);
  load_more_btn_ =
      make_button(QStringLiteral("Load More (older records)"), "secondary", 0, 30, 10, false, card);
  load_more_btn_->setObjectName(QStringLiteral("LoadMoreButton"));
  // Stays hidden until filterTable shows it after a load that reached the limit.
  load_more_btn_->hide();
  connect(load_more_btn_, &QPushButton::clicked, this, &MovementsView::_movements_load_more);
  lay->addWidget(load_more_btn_);
  return card;
}

QRadioButton* MovementsView::presetButton(std::string_view key) const {
  return button_with(preset_btns_, "preset", key);
}

// Text and tone are kept even while there is no label, and buildContent shows them once there is
// one.
void MovementsView::setSummary(const QString& text, std::string_view tone) {
  summary_text_ = text;
  if (!tone.empty()) summary_tone_ = std::string(tone);  // an empty tone keeps the last one
  if (summary_) set_line(summary_, text, tone);
}

void MovementsView::_load_movements() {
  setSummary(QStringLiteral("Loading\u2026"), {});
  // Copied on the GUI thread, so the worker never reads a member that Load More may be changing.
  const int limit = _mv_limit;
  call(
      QStringLiteral("load"),
      [&c = client(), limit] {
        return Loaded{fetch_movement_wtns_ranged(c, "", limit), fetch_movement_dockets_ranged(c, "", limit)};
      },
      [this](Loaded loaded) { _on_movements_loaded(loaded.wtns, loaded.dockets); },
      [this](const QString& error) { setSummary(to_qstring(kMovementsLoadError) + error, "RED"); });
}

// Fetches the whole list again with a higher limit instead of adding a further page to it. The
// raised limit also holds for later refreshes.
void MovementsView::_movements_load_more() {
  _mv_limit += kMovementsLimitStep;
  _load_movements();
}

void MovementsView::_on_movements_loaded(const Record& wtns, const Record& dockets) {
  // An answer that is not an array counts as empty, so one kind can still be listed when the other
  // has nothing usable.
  const std::size_t n_wtns = wtns.is_array() ? wtns.size() : 0;
  const std::size_t n_dockets = dockets.is_array() ? dockets.size() : 0;
  _mv_hit_limit = movements_hit_limit(n_wtns, n_dockets, _mv_limit);
  std::vector<MovementRecord> records;
  records.reserve(n_wtns + n_dockets);
  if (wtns.is_array())
    for (const auto& w : wtns) records.push_back(_normalize_wtn(w));
  if (dockets.is_array())
    for (const auto& d : dockets) records.push_back(_normalize_docket(d));

  const SharedData& shared = win().shared();
  // The choices draw on the records as well as the shared lists, so they must be made before the
  // records are moved into mv_all_ below.
  customer_choices_ = movement_customer_choices(shared.customers, records);
  product_choices_ = movement_product_choices(shared.wastes, records);
  // Settled here and not only in setChoices, because the drop-downs may not exist yet and the
  // filter run at the end uses these values.
  filter_.customer = kept_choice(customer_choices_, filter_.customer);
  filter_.product = kept_choice(product_choices_, filter_.product);

  mv_all_.assign(std::move(records));
  // One flag per record, sized before the new rows reach the table, whose row filter may still be
  // the one set for the previous load.
  visible_.assign(mv_all_.size(), 1);
  loaded_once_ = true;
  loaded_at_ = now_local();
  if (contentBuilt()) {
    fillChoices();
    fillTable();
  }
  // Needed without widgets too: it fills shown_ and the summary text that buildContent will
  // display.
  _apply_movement_filters();
}

void MovementsView::fillChoices() {
  setChoices(customer_combo_, customer_choices_, filter_.customer);
  setChoices(product_combo_, product_choices_, filter_.product);
}

void MovementsView::fillTable() {
  std::vector<Record> rows;
  rows.reserve(mv_all_.size());
  // Rows go in newest first, but each carries its position in mv_all_, so the order on screen does
  // not matter to the filter.
  for (std::size_t i : mv_all_.newest_first_order()) rows.push_back(table_row(i, mv_all_.records()[i]));
  table_->setRecords(std::move(rows));
}

// `current` is a reference into filter_, so a pick replaced by kept_choice changes the filter as
// well as the drop-down.
void MovementsView::setChoices(QComboBox* combo, const std::vector<std::string>& choices,
                               std::string& current) {
  current = kept_choice(choices, current);
  // Clearing and refilling changes the current item several times; the signals stay blocked until
  // the method returns.
  QSignalBlocker block(combo);
  combo->clear();
  for (const auto& c : choices) combo->addItem(QString::fromStdString(c));
  combo->setCurrentText(QString::fromStdString(current));
}

void MovementsView::choosePreset(std::string_view key) {
  filter_.preset = std::string(key);
  _apply_movement_filters();
}

void MovementsView::_apply_custom_range() {
  ensureBuilt();  // the range is read from the entries
  filter_.preset = std::string(kCustomPreset);
  filter_.from_text = from_edit_->text().toStdString();
  filter_.to_text = to_edit_->text().toStdString();
  // No preset stays selected in the typed-range mode.
  presets_->setExclusive(false);
  // An exclusive group does not let its checked button be unchecked, hence the switch around this
  // loop. The toggles sent here are all "off", which the preset handler ignores, so the custom
  // preset set above stands.
  for (QRadioButton* b : preset_btns_) b->setChecked(false);
  presets_->setExclusive(true);
  _apply_movement_filters();
}

DateRange MovementsView::_custom_range_dates() const {
  // Without entries the last applied texts are used. The namespace is written out because the bare
  // name would find this member instead of the function taking two texts.
  if (!from_edit_) return tarnwick::_custom_range_dates(filter_.from_text, filter_.to_text);
  return tarnwick::_custom_range_dates(from_edit_->text().toStdString(), to_edit_->text().toStdString());
}

void MovementsView::_apply_movement_filters() {
  // Before the first load a choice is only remembered in filter_, and the load applies it when it
  // arrives. The loading message is not overwritten meanwhile.
  if (!loaded_once_) return;
  // Today's date is read on each run, so date presets stay right in a window left open past
  // midnight.
  shown_ = mv_all_.filter(filter_, today_local());
  _rebuild_movements_table(shown_);
}

// `shown` must hold positions in mv_all_. With five records and shown = {0, 3}, the flags become
// 1, 0, 0, 1, 0.
void MovementsView::_rebuild_movements_table(const std::vector<std::size_t>& shown) {
  setSummary(QString::fromStdString(with_loaded_at(movements_summary(mv_all_, shown), loaded_at_)), "SUBTLE");
  std::fill(visible_.begin(), visible_.end(), 0);
  for (std::size_t i : shown) visible_[i] = 1;
  filterTable();
}

void MovementsView::filterTable() {
  if (!table_) return;
  table_->setEmptyMessage(to_qstring(movements_empty_text(mv_all_.size())), 11);
  // The filter holds a pointer to the member, not a copy, so it sees later changes to the flags. A
  // row without an unsigned "i", or with one beyond the flags, is hidden.
  const std::vector<char>* visible = &visible_;
  table_->setFilter([visible](const Record& r) {
    const Record& i = field(r, "i");
    return i.is_number_unsigned() && i.get<std::size_t>() < visible->size() &&
           (*visible)[i.get<std::size_t>()];
  });
  load_more_btn_->setVisible(_mv_hit_limit);
}

namespace {

// Returns an empty text on success, otherwise the reason. QSaveFile replaces the target only at
// commit, so a failed or short write leaves an existing file as it was.
QString write_whole_file(const QString& path, const std::string& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.commit())
    return file.errorString();
  return {};
}

}  // namespace

void MovementsView::_export_movements_csv() {
  // One export at a time: further clicks are ignored until the running one has ended.
  if (exporting_) return;
  ensureBuilt();  // the button tells of the export
  const QString suggested =
      QDir::home().filePath(QString::fromStdString(movements_csv_file_name(today_local())));
  QString path = prompter().save_file(this, QStringLiteral("Export CSV"), suggested,
                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
  if (path.isEmpty()) return;
  // A name without a suffix gets one: "march" becomes "march.csv", while "march.txt" stays as
  // typed.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
  // Taken now, since a filter change or refresh may alter shown_ while the file is being written,
  // and the message must give the number exported.
  const std::size_t count = shown_.size();
  exporting_ = true;
  const QString caption = export_btn_->text();
  export_btn_->setText(QStringLiteral("Exporting…"));
  // Both outcomes run this before showing their message, so the button is usable again whichever
  // way the export ends.
  auto ended = [this, caption] {
    exporting_ = false;
    export_btn_->setText(caption);
  };
  // The rows are taken now; only the file is written on the worker.
  ordered(
      [csv = movements_csv(mv_all_, shown_), path, writer = export_writer_]() -> QString {
        return writer ? writer(path, csv) : write_whole_file(path, csv);
      },
      [this, ended, path, count](const QString& failure) {
        ended();
        // A write that failed still arrives as a result, with the reason as its text; the handler
        // further down takes failures of the call itself.
        if (!failure.isEmpty()) {
          show_error(this, QStringLiteral("Export CSV"),
                     QStringLiteral("Could not write %1:\n%2").arg(QDir::toNativeSeparators(path), failure));
          return;
        }
        show_info(
            this, QStringLiteral("Export CSV"),
            QStringLiteral("%1 movement(s) written to %2").arg(count).arg(QDir::toNativeSeparators(path)));
      },
      [this, ended, path](const QString& failure) {
        ended();
        show_error(this, QStringLiteral("Export CSV"),
                   QStringLiteral("Could not write %1:\n%2").arg(QDir::toNativeSeparators(path), failure));
      });
}

}  // namespace tarnwick::ui
