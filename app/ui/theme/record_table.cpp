/*
 * Shows a list of records as a table with optional ticks. The model holds the records and their
 * ticks, the proxy filters them, and the view's row numbers are the proxy's, so each call that
 * takes a shown row maps it to the model's row first. New records or a new filter reset the
 * hovered, pressed and key items and advance generation_. Column widths are worked out from the
 * model's records, and ticks are collected from the model, so neither depends on the filter.
 */
#include "ui/theme/record_table.h"

#include <algorithm>

#include "ui/theme/record_table_accessible.h"
#include "ui/theme/record_table_parts.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

using namespace record_table_parts;

RecordTable::RecordTable(std::vector<Column> columns, QWidget* parent)
    // The factory first: the view's set-up below already announces the table to
    // readers, and the interface made then is the one they keep.
    : QTableView((install_record_table_accessibility(), parent)),
      model_(new RecordTableModel(std::move(columns), this)),
      proxy_(new RecordFilterProxy(this)),
      header_(new RecordHeader(this)),
      header_font_(ui_font(8, true)),
      empty_font_(ui_font(11)) {
  setObjectName(QStringLiteral("RecordTable"));
  proxy_->setSourceModel(model_);
  // Changed row data then does not make the proxy filter again by itself; setFilter does that.
  proxy_->setDynamicSortFilter(false);
  setHorizontalHeader(header_);
  setModel(proxy_);
  setItemDelegate(new RecordTableDelegate(this));
  verticalHeader()->hide();
  // Row heights come from setRowHeight alone, not from dragging.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(row_height_);
  header_->setFixedHeight(30);
  // The style's minimum (58 px in the Windows style) would widen the tick column
  // and every narrow column past the widths asked for.
  header_->setMinimumSectionSize(1);
  setShowGrid(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Reached by Tab, not by a click (that presses what it hits); Tab leaves again.
  setFocusPolicy(Qt::TabFocus);
  setTabKeyNavigation(false);
  setWordWrap(false);
  setFrameShape(QFrame::NoFrame);
  // Without this, mouse moves arrive only while a button is held, and hovering could not be
  // followed.
  setMouseTracking(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  connect(model_, &RecordTableModel::checkedChanged, this, &RecordTable::checkedChanged);
  // Comes last because the header has sections to resize only once it is installed and the model
  // is set.
  applyColumnWidths();
}

// The key names the record field that checkedIds returns. Widths are set again because the tick
// column changes which model column shows which data column.
void RecordTable::setCheckable(bool on, std::string id_key) {
  id_key_ = std::move(id_key);
  ++generation_;
  model_->setCheckable(on);
  applyColumnWidths();
}

void RecordTable::setRowHeight(int px) {
  row_height_ = px;
  verticalHeader()->setDefaultSectionSize(px);
}

void RecordTable::setRowRadius(int px) {
  row_radius_ = px;
  viewport()->update();
}

void RecordTable::setHeaderHeight(int px) { header_->setFixedHeight(px); }

void RecordTable::setHeaderFont(double points, bool bold) {
  header_font_ = ui_font(points, bold);
  header_->viewport()->update();
}

void RecordTable::setEmptyMessage(const QString& text, double points) {
  empty_message_ = text;
  empty_font_ = ui_font(points);
  viewport()->update();
}

// A negative data column marks the tick column. For a column that fits its content, c.width is the
// least width: with 80 set and a widest text of 100 px, it becomes 100 plus the padding on both
// sides and 2 px.
void RecordTable::applyColumnWidths() {
  for (int mc = 0; mc < model_->columnCount(); ++mc) {
    const int dc = model_->dataColumn(mc);
    int w = kTickColumnWidth;
    if (dc >= 0) {
      const Column& c = model_->column(dc);
      w = c.width;
      if (c.fit_content && c.text && c.actions.empty()) {
        const QFontMetrics fm(ui_font(c.points, c.bold));
        const QFontMetrics fmb(ui_font(c.points, true));
        // Every record is measured, also those filtered out, so the columns keep their widths when
        // the filter changes.
        for (const Record& r : model_->records()) {
          // Bold can differ from row to row, and bold text runs wider, so each row is measured in
          // the font it is drawn with.
          const bool bold = c.bold_if ? c.bold_if(r) : c.bold;
          w = std::max(
              w, (bold ? fmb : fm).horizontalAdvance(c.shown ? c.shown(r) : c.text(r)) + 2 * kCellPad + 2);
        }
      }
    }
    header_->resizeSection(mc, w);
  }
}

void RecordTable::setRecords(std::vector<Record> rows) {
  select_all_ = false;
  hovered_ = pressed_ = key_item_ = Hit{};
  ++generation_;
  model_->setRecords(std::move(rows));
  // After the model has the new rows, since fitted columns measure them.
  applyColumnWidths();
  header_->viewport()->update();
  viewport()->update();
}

void RecordTable::setRecords(const Record& array) {
  std::vector<Record> rows;
  // Anything but an array empties the table.
  if (array.is_array()) rows.assign(array.begin(), array.end());
  setRecords(std::move(rows));
}

void RecordTable::setFilter(std::function<bool(const Record&)> f, bool clear_checks) {
  // Without clear_checks, ticked rows that the new filter hides stay ticked and still count in
  // checkedIds and checkedRecords.
  if (clear_checks) clearChecks();
  hovered_ = pressed_ = key_item_ = Hit{};
  ++generation_;
  proxy_->setRecordFilter(std::move(f));
  viewport()->update();
}

int RecordTable::shownCount() const { return proxy_->rowCount(); }
int RecordTable::totalCount() const { return model_->rowCount(); }

// shown_row must lie between 0 and shownCount() - 1; outside that the index is invalid and row -1
// reaches the model.
const Record& RecordTable::shownRecord(int shown_row) const {
  return model_->record(proxy_->mapToSource(proxy_->index(shown_row, 0)).row());
}

bool RecordTable::isChecked(int shown_row) const {
  return model_->isChecked(proxy_->mapToSource(proxy_->index(shown_row, 0)).row());
}

void RecordTable::setChecked(int shown_row, bool on) {
  model_->setChecked(proxy_->mapToSource(proxy_->index(shown_row, 0)).row(), on);
}

// Touches only the rows the filter lets through; hidden rows keep their ticks.
void RecordTable::setAllShownChecked(bool on) {
  select_all_ = on;
  // Silences the model during the loop so listeners get one checkedChanged however many rows
  // change. The view hears nothing from the model either, hence the repaints by hand. The final
  // signal is the table's own, so the block does not stop it.
  const QSignalBlocker block(model_);
  for (int r = 0; r < proxy_->rowCount(); ++r)
    model_->setChecked(proxy_->mapToSource(proxy_->index(r, 0)).row(), on);
  header_->viewport()->update();
  viewport()->update();
  emit checkedChanged();
}

void RecordTable::clearChecks() {
  select_all_ = false;
  model_->clearChecks();
  header_->viewport()->update();
}

// Walks the model, so ids come in the records' order and include hidden rows: with rows 2 and 7
// ticked and 7 filtered out, both are returned.
std::vector<std::string> RecordTable::checkedIds() const {
  std::vector<std::string> out;
  for (int r = 0; r < model_->rowCount(); ++r)
    if (model_->isChecked(r)) out.push_back(field_text(model_->record(r), id_key_));
  return out;
}

// Gives copies, which stay valid after the table gets new records.
std::vector<Record> RecordTable::checkedRecords() const {
  std::vector<Record> out;
  for (int r = 0; r < model_->rowCount(); ++r)
    if (model_->isChecked(r)) out.push_back(model_->record(r));
  return out;
}

}  // namespace tarnwick::ui
