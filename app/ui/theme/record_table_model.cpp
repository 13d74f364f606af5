// RecordTable, what it holds: the button kinds, the model of records with
// their ticks, and the proxy that applies the page's filter.
#include <algorithm>

#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

// ---------- ActionButton ----------

ActionButton ActionButton::raised(QString action, QString label, int width, int height, double points) {
  // The fixed label is wrapped in a function that ignores the record, since paint and keyItems ask
  // for a label per record. No text_color is set, so the delegate falls back to text.
  ActionButton b;
  b.action = std::move(action);
  b.label = [label](const Record&) { return label; };
  b.width = width;
  b.height = height;
  b.points = points;
  b.fill = light_color("RAISED");
  b.hover = light_color("BORDER");
  b.border = light_color("BORDER");
  b.text = light_color("TEXT");
  return b;
}

// Sets no fill: the delegate brushes a button only with a valid colour, so the red tint comes with
// the hover.
ActionButton ActionButton::ghost_danger(QString action, QString label, int width, int height, double points) {
  ActionButton b;
  b.action = std::move(action);
  b.label = [label](const Record&) { return label; };
  b.width = width;
  b.height = height;
  b.points = points;
  b.hover = light_color("RED_SOFT");
  b.border = light_color("RED");
  b.text = light_color("RED");
  return b;
}

// Here the label may depend on the record, and returning an empty string hides the button for that
// row, both in painting and in keyItems. An empty color function is allowed; text is used then.
ActionButton ActionButton::flat(QString action, std::function<QString(const Record&)> label,
                                std::function<QColor(const Record&)> color, int width, int height,
                                double points, bool bold) {
  ActionButton b;
  b.action = std::move(action);
  b.label = std::move(label);
  b.text_color = std::move(color);
  b.width = width;
  b.height = height;
  b.points = points;
  b.bold = bold;
  b.hover = light_color("RAISED");
  b.text = light_color("TEXT");
  return b;
}

// ---------- Model ----------

RecordTableModel::RecordTableModel(std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {
  // Fonts are made once: a redraw asks for one per visible cell.
  for (const Column& c : columns_) fonts_.push_back({ui_font(c.points, false), ui_font(c.points, true)});
}

// A valid parent means a cell is asked for children; a table has none, so it must answer 0.
int RecordTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
  // The tick column is counted on top of the data columns: five columns become six while
  // checkable_ is on. Column numbers from a view therefore go through dataColumn before they index
  // columns_.
  return parent.isValid() ? 0 : int(columns_.size()) + (checkable_ ? 1 : 0);
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(rows_.size())) return {};
  const Record& rec = rows_[size_t(index.row())];
  const int dc = dataColumn(index.column());
  if (dc < 0) {
    if (role == Qt::CheckStateRole) return isChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  const Column& c = columns_[size_t(dc)];
  switch (role) {
    case Qt::DisplayRole:
      // Button columns give no text, as the delegate draws their labels itself.
      if (!c.actions.empty() || !c.text) return {};
      return c.text(rec);
    case Qt::ToolTipRole:
      // Only cells that may show something other than their full text, by eliding or through
      // c.shown, get a tooltip, and it holds the full text.
      if ((c.elide || c.shown) && c.text && c.actions.empty()) return c.text(rec);
      return {};
    case Qt::ForegroundRole:
      return c.color ? c.color(rec) : light_color("TEXT");
    case Qt::FontRole:
      // bold_if, when set, decides alone; the column's bold flag is then ignored.
      return (c.bold_if ? c.bold_if(rec) : c.bold) ? fonts_[size_t(dc)].bold : fonts_[size_t(dc)].normal;
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(c.align);
    default:
      return {};
  }
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const int dc = dataColumn(section);
  if (dc < 0 || dc >= int(columns_.size())) return {};
  return columns_[size_t(dc)].header;
}

Qt::ItemFlags RecordTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled;
  if (dataColumn(index.column()) < 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

bool RecordTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || dataColumn(index.column()) >= 0) return false;
  // A partly checked value counts as off.
  setChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

void RecordTableModel::setCheckable(bool on) {
  if (on == checkable_) return;
  // The tick column shifts the data columns by one, so views must drop all their indexes. checked_
  // is left alone, so ticks survive the column being hidden.
  beginResetModel();
  checkable_ = on;
  endResetModel();
}

void RecordTableModel::setRecords(std::vector<Record> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  // Ticks belong to row positions, not to records, so they cannot carry over to a new list.
  // checked_ must stay as long as rows_. Listeners learn of this through the reset, not through
  // checkedChanged.
  checked_.assign(rows_.size(), 0);
  endResetModel();
}

void RecordTableModel::setChecked(int row, bool on) {
  // Takes a model row, not a shown one. at() throws for a row out of range, and a negative row
  // becomes a huge index and throws as well.
  auto& slot = checked_.at(size_t(row));
  // Setting the same state again emits nothing, so a slot that writes the state back does not
  // loop.
  if ((slot != 0) == on) return;
  slot = on ? 1 : 0;
  // Without the tick column, column 0 holds data that has not changed, so only checkedChanged goes
  // out.
  if (checkable_) {
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::CheckStateRole});
  }
  emit checkedChanged();
}

void RecordTableModel::clearChecks() {
  // With no tick set there is no signal; otherwise checkedChanged goes out once for the whole
  // table, not once per row.
  if (std::none_of(checked_.begin(), checked_.end(), [](char c) { return c != 0; })) return;
  std::fill(checked_.begin(), checked_.end(), 0);
  if (checkable_ && !rows_.empty())
    emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, 0), {Qt::CheckStateRole});
  emit checkedChanged();
}

// ---------- Proxy ----------

void RecordFilterProxy::setRecordFilter(std::function<bool(const Record&)> f) {
  filter_ = std::move(f);
  invalidateFilter();
}

bool RecordFilterProxy::filterAcceptsRow(int source_row, const QModelIndex&) const {
  if (!filter_) return true;
  // The cast is unchecked, so the proxy's source must be a RecordTableModel. source_row counts
  // that model's rows, before filtering.
  const auto* m = static_cast<const RecordTableModel*>(sourceModel());
  return filter_(m->record(source_row));
}

}  // namespace tarnwick::ui
