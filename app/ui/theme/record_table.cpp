#include "ui/theme/record_table.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/theme/palette.h"
#include "ui/theme/record_table_accessible.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

namespace {

constexpr int kCellPad = 6;
constexpr int kButtonGap = 6;

void paint_tick_box(QPainter* p, const QRect& box, bool checked) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5);
  if (checked) {
    p->setPen(QPen(light_color("GREEN"), 1));
    p->setBrush(light_color("GREEN"));
  } else {
    p->setPen(QPen(light_color("BORDER"), 1));
    p->setBrush(light_color("SURFACE"));
  }
  p->drawRoundedRect(r, 4, 4);
  if (checked) {
    QPainterPath mark;
    mark.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
    mark.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.72);
    mark.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.30);
    p->setPen(QPen(light_color("ON_ACCENT"), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    p->drawPath(mark);
  }
  p->restore();
}

QRect centered_box(const QRect& cell, int size) {
  return {cell.x() + (cell.width() - size) / 2, cell.y() + (cell.height() - size) / 2, size, size};
}

}  // namespace

// ---------- ActionButton ----------

ActionButton ActionButton::raised(QString action, QString label, int width, int height, double points) {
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

int RecordTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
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
      if (!c.actions.empty() || !c.text) return {};
      return c.text(rec);
    case Qt::ToolTipRole:
      if ((c.elide || c.shown) && c.text && c.actions.empty()) return c.text(rec);
      return {};
    case Qt::ForegroundRole:
      return c.color ? c.color(rec) : light_color("TEXT");
    case Qt::FontRole:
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
  setChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

void RecordTableModel::setCheckable(bool on) {
  if (on == checkable_) return;
  beginResetModel();
  checkable_ = on;
  endResetModel();
}

void RecordTableModel::setRecords(std::vector<Record> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  checked_.assign(rows_.size(), 0);
  endResetModel();
}

void RecordTableModel::setChecked(int row, bool on) {
  auto& slot = checked_.at(size_t(row));
  if ((slot != 0) == on) return;
  slot = on ? 1 : 0;
  if (checkable_) {
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::CheckStateRole});
  }
  emit checkedChanged();
}

void RecordTableModel::clearChecks() {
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
  const auto* m = static_cast<const RecordTableModel*>(sourceModel());
  return filter_(m->record(source_row));
}

// ---------- Delegate ----------

RecordTableDelegate::RecordTableDelegate(RecordTable* table) : QStyledItemDelegate(table), table_(table) {}

QSize RecordTableDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  return {table_->columnWidth(index.column()), table_->rowHeightPx()};
}

void RecordTableDelegate::paint(QPainter* p, const QStyleOptionViewItem& opt,
                                const QModelIndex& index) const {
  const QRect cell = opt.rect;
  p->save();
  p->setClipRect(cell);
  table_->paintRowFill(p, index.row(), cell.y(), cell.height());

  const auto* proxy = table_->proxy();
  const auto* model = table_->recordModel();
  const int source_row = proxy->mapToSource(index).row();
  const int dc = model->dataColumn(index.column());
  if (dc < 0) {
    paint_tick_box(p, centered_box(cell, RecordTable::kTickBox), model->isChecked(source_row));
    p->restore();
    return;
  }

  const Column& c = model->column(dc);
  const Record& rec = model->record(source_row);
  if (c.actions.empty()) {
    const QFont font = index.data(Qt::FontRole).value<QFont>();
    p->setFont(font);
    p->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    const QRect text_rect = cell.adjusted(kCellPad, 0, -kCellPad, 0);
    QString text = c.shown ? c.shown(rec) : index.data(Qt::DisplayRole).toString();
    if (c.elide) text = QFontMetrics(font).elidedText(text, Qt::ElideRight, text_rect.width());
    p->drawText(text_rect, int(c.align), text);
    p->restore();
    return;
  }

  const RecordTable::Hit hover = table_->hovered();
  p->setRenderHint(QPainter::Antialiasing);
  for (int b = 0; b < int(c.actions.size()); ++b) {
    const ActionButton& btn = c.actions[size_t(b)];
    const QString label = btn.label ? btn.label(rec) : QString();
    if (label.isEmpty()) continue;
    const QRect r = table_->actionRect(index.row(), dc, b);
    const bool hovered = hover.row == index.row() && hover.column == dc && hover.button == b;
    const QColor fill = hovered && btn.hover.isValid() ? btn.hover : btn.fill;
    const QRectF rf = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
    p->setPen(btn.border.isValid() ? QPen(btn.border, 1) : QPen(Qt::NoPen));
    p->setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    p->drawRoundedRect(rf, btn.radius, btn.radius);
    p->setFont(table_->buttonFont(btn));
    p->setPen(btn.text_color ? btn.text_color(rec) : btn.text);
    p->drawText(r, Qt::AlignCenter, label);
  }
  p->restore();
}

QFont RecordTable::buttonFont(const ActionButton& b) const {
  const auto key = std::make_pair(int(b.points * 10), b.bold);
  auto it = button_fonts_.find(key);
  if (it == button_fonts_.end()) it = button_fonts_.emplace(key, ui_font(b.points, b.bold)).first;
  return it->second;
}

// ---------- Header ----------

RecordHeader::RecordHeader(RecordTable* table) : QHeaderView(Qt::Horizontal, table), table_(table) {
  setSectionsClickable(false);
  setHighlightSections(false);
  setSectionResizeMode(QHeaderView::Fixed);
  setStretchLastSection(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QSize RecordHeader::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  s.setHeight(height() > 0 ? height() : 30);
  return s;
}

void RecordHeader::paintEvent(QPaintEvent* e) {
  QHeaderView::paintEvent(e);
  // The bar runs on past the last column.
  const int last = count() - 1;
  const int end = last >= 0 ? sectionViewportPosition(last) + sectionSize(last) : 0;
  if (end < viewport()->width()) {
    QPainter p(viewport());
    p.fillRect(QRect(end, 0, viewport()->width() - end, viewport()->height()), light_color("RAISED"));
  }
}

void RecordHeader::paintSection(QPainter* p, const QRect& rect, int logical) const {
  p->save();
  p->fillRect(rect, light_color("RAISED"));
  const auto* model = table_->recordModel();
  if (model->dataColumn(logical) < 0) {
    paint_tick_box(p, centered_box(rect, RecordTable::kTickBox), table_->selectAllChecked());
  } else {
    p->setFont(table_->headerFont());
    p->setPen(light_color("MUTED"));
    const QString text = model->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
    const int dc = model->dataColumn(logical);
    const Qt::Alignment align = model->column(dc).align & Qt::AlignHorizontal_Mask;
    p->drawText(rect.adjusted(kCellPad, 0, -kCellPad, 0),
                int((align ? align : Qt::AlignLeft) | Qt::AlignVCenter), text);
  }
  p->restore();
}

void RecordHeader::mousePressEvent(QMouseEvent* e) { e->accept(); }

void RecordHeader::mouseReleaseEvent(QMouseEvent* e) {
  const int logical = logicalIndexAt(e->position().toPoint());
  if (logical >= 0 && table_->recordModel()->dataColumn(logical) < 0)
    table_->setAllShownChecked(!table_->selectAllChecked());
  e->accept();
}

// ---------- View ----------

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
  proxy_->setDynamicSortFilter(false);
  setHorizontalHeader(header_);
  setModel(proxy_);
  setItemDelegate(new RecordTableDelegate(this));
  verticalHeader()->hide();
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
  setMouseTracking(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  connect(model_, &RecordTableModel::checkedChanged, this, &RecordTable::checkedChanged);
  applyColumnWidths();
}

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
        for (const Record& r : model_->records()) {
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
  applyColumnWidths();
  header_->viewport()->update();
  viewport()->update();
}

void RecordTable::setRecords(const Record& array) {
  std::vector<Record> rows;
  if (array.is_array()) rows.assign(array.begin(), array.end());
  setRecords(std::move(rows));
}

void RecordTable::setFilter(std::function<bool(const Record&)> f, bool clear_checks) {
  if (clear_checks) clearChecks();
  hovered_ = pressed_ = key_item_ = Hit{};
  ++generation_;
  proxy_->setRecordFilter(std::move(f));
  viewport()->update();
}

int RecordTable::shownCount() const { return proxy_->rowCount(); }
int RecordTable::totalCount() const { return model_->rowCount(); }

const Record& RecordTable::shownRecord(int shown_row) const {
  return model_->record(proxy_->mapToSource(proxy_->index(shown_row, 0)).row());
}

bool RecordTable::isChecked(int shown_row) const {
  return model_->isChecked(proxy_->mapToSource(proxy_->index(shown_row, 0)).row());
}

void RecordTable::setChecked(int shown_row, bool on) {
  model_->setChecked(proxy_->mapToSource(proxy_->index(shown_row, 0)).row(), on);
}

void RecordTable::setAllShownChecked(bool on) {
  select_all_ = on;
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

std::vector<std::string> RecordTable::checkedIds() const {
  std::vector<std::string> out;
  for (int r = 0; r < model_->rowCount(); ++r)
    if (model_->isChecked(r)) out.push_back(field_text(model_->record(r), id_key_));
  return out;
}

std::vector<Record> RecordTable::checkedRecords() const {
  std::vector<Record> out;
  for (int r = 0; r < model_->rowCount(); ++r)
    if (model_->isChecked(r)) out.push_back(model_->record(r));
  return out;
}

QRect RecordTable::buttonRect(const QRect& cell, const std::vector<ActionButton>& buttons, const Record& rec,
                              int button) const {
  int x = cell.x() + 3;
  for (int b = 0; b < int(buttons.size()); ++b) {
    const ActionButton& btn = buttons[size_t(b)];
    if (!btn.label || btn.label(rec).isEmpty()) {
      if (b == button) return {};
      continue;
    }
    const QRect r(x, cell.y() + (cell.height() - btn.height) / 2, btn.width, btn.height);
    if (b == button) return r;
    x += btn.width + kButtonGap;
  }
  return {};
}

QRect RecordTable::actionRect(int shown_row, int data_column, int button) const {
  if (shown_row < 0 || shown_row >= shownCount()) return {};
  const Column& c = model_->column(data_column);
  if (button < 0 || button >= int(c.actions.size())) return {};
  const QRect cell = visualRect(proxy_->index(shown_row, modelColumnOf(data_column)));
  return buttonRect(cell, c.actions, shownRecord(shown_row), button);
}

QRect RecordTable::tickRect(int shown_row) const {
  if (!model_->checkable() || shown_row < 0 || shown_row >= shownCount()) return {};
  return centered_box(visualRect(proxy_->index(shown_row, 0)), kTickBox);
}

QRect RecordTable::selectAllRect() const {
  if (!model_->checkable()) return {};
  const QRect section(header_->sectionViewportPosition(0), 0, header_->sectionSize(0), header_->height());
  return centered_box(section, kTickBox);
}

RecordTable::Hit RecordTable::hitTest(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return {};
  const int dc = model_->dataColumn(index.column());
  if (dc < 0) return {index.row(), -1, 0};
  const Column& c = model_->column(dc);
  for (int b = 0; b < int(c.actions.size()); ++b)
    if (actionRect(index.row(), dc, b).contains(pos)) return {index.row(), dc, b};
  return {};
}

int RecordTable::columnsEnd() const {
  const int last = model_->columnCount() - 1;
  return last >= 0 ? columnViewportPosition(last) + columnWidth(last) : 0;
}

QRect RecordTable::rowFillRect(int y, int height) const {
  // Like the header bar, a row runs the viewport's full width even when the
  // columns end short of it; the columns keep the widths they were given.
  const int left = model_->columnCount() > 0 ? columnViewportPosition(0) : 0;
  const int right = std::max(columnsEnd(), viewport()->width());
  return {left, y, right - left, height};
}

void RecordTable::paintRowFill(QPainter* p, int shown_row, int y, int height) const {
  const QColor bg = light_color(shown_row % 2 == 0 ? "SURFACE" : "CARD");
  const QRect row = rowFillRect(y, height);
  if (row_radius_ <= 0) {
    p->fillRect(row, bg);
    return;
  }
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(Qt::NoPen);
  p->setBrush(bg);
  p->drawRoundedRect(QRectF(row), row_radius_, row_radius_);
  p->restore();
}

void RecordTable::paintEvent(QPaintEvent* e) {
  QTableView::paintEvent(e);
  const int end = columnsEnd();
  const QRect spare = QRect(end, 0, viewport()->width() - end, viewport()->height()) & e->rect();
  const int first = spare.isEmpty() ? -1 : rowAt(spare.top());
  if (first >= 0) {
    QPainter p(viewport());
    p.setClipRect(spare);
    int last = rowAt(spare.bottom());
    if (last < 0) last = shownCount() - 1;
    for (int r = first; r <= last; ++r) paintRowFill(&p, r, rowViewportPosition(r), rowHeight(r));
  }
  if (hasFocus() && key_item_.row >= 0 && key_item_.row < shownCount()) {
    // Where the keyboard is.
    const QRect r = key_item_.column < 0 ? tickRect(key_item_.row)
                                         : actionRect(key_item_.row, key_item_.column, key_item_.button);
    if (!r.isEmpty()) {
      QPainter p(viewport());
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(light_color("BLUE"), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(r).adjusted(-2, -2, 2, 2), 6, 6);
    }
  }
  if (shownCount() > 0 || empty_message_.isEmpty()) return;
  QPainter p(viewport());
  p.setFont(empty_font_);
  p.setPen(light_color("SUBTLE"));
  const QRect area = viewport()->rect().adjusted(20, 24, -20, 0);
  p.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, empty_message_);
}

std::vector<RecordTable::Hit> RecordTable::keyItems(int shown_row) const {
  std::vector<Hit> out;
  if (shown_row < 0 || shown_row >= shownCount()) return out;
  if (model_->checkable()) out.push_back({shown_row, -1, 0});
  const Record& rec = shownRecord(shown_row);
  for (int dc = 0; dc < model_->dataColumnCount(); ++dc) {
    const Column& c = model_->column(dc);
    for (int b = 0; b < int(c.actions.size()); ++b)
      if (c.actions[size_t(b)].label && !c.actions[size_t(b)].label(rec).isEmpty())
        out.push_back({shown_row, dc, b});
  }
  return out;
}

void RecordTable::setKeyItem(Hit item) {
  key_item_ = item;
  if (item.row >= 0) scrollTo(proxy_->index(item.row, item.column < 0 ? 0 : modelColumnOf(item.column)));
  viewport()->update();
}

void RecordTable::activate(const Hit& item) {
  if (item.row < 0) return;
  if (item.column < 0)
    setChecked(item.row, !isChecked(item.row));
  else
    triggerAction(item.row, item.column, item.button);
}

void RecordTable::focusInEvent(QFocusEvent* e) {
  QTableView::focusInEvent(e);
  // Start at the first row that has something to press.
  if (key_item_.row < 0 || key_item_.row >= shownCount())
    for (int r = 0; r < shownCount(); ++r)
      if (auto items = keyItems(r); !items.empty()) {
        setKeyItem(items.front());
        break;
      }
  viewport()->update();
}

void RecordTable::focusOutEvent(QFocusEvent* e) {
  QTableView::focusOutEvent(e);
  viewport()->update();
}

void RecordTable::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    QWidget::keyPressEvent(e);  // on to the next control, not the next cell
    return;
  }
  std::vector<Hit> items = keyItems(key_item_.row);
  int at = -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == key_item_) at = int(i);
  auto to_row = [&](int row) {
    if (row < 0 || row >= shownCount()) return;
    const std::vector<Hit> there = keyItems(row);
    if (there.empty()) return;
    setKeyItem(there[size_t(std::clamp(at, 0, int(there.size()) - 1))]);
  };
  switch (key) {
    case Qt::Key_Down:
      to_row(key_item_.row + 1);
      break;
    case Qt::Key_Up:
      to_row(key_item_.row - 1);
      break;
    case Qt::Key_PageDown:
      to_row(std::min(shownCount() - 1, key_item_.row + std::max(1, viewport()->height() / row_height_)));
      break;
    case Qt::Key_PageUp:
      to_row(std::max(0, key_item_.row - std::max(1, viewport()->height() / row_height_)));
      break;
    case Qt::Key_Home:
      to_row(0);
      break;
    case Qt::Key_End:
      to_row(shownCount() - 1);
      break;
    case Qt::Key_Right:
      if (at >= 0 && at + 1 < int(items.size())) setKeyItem(items[size_t(at + 1)]);
      break;
    case Qt::Key_Left:
      if (at > 0) setKeyItem(items[size_t(at - 1)]);
      break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (at >= 0) activate(key_item_);
      break;
    default:
      QTableView::keyPressEvent(e);
      return;
  }
  e->accept();
}

void RecordTable::mouseMoveEvent(QMouseEvent* e) {
  const Hit h = hitTest(e->position().toPoint());
  if (!(h == hovered_)) {
    hovered_ = h;
    viewport()->setCursor(h.row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();
  }
  QTableView::mouseMoveEvent(e);
}

void RecordTable::leaveEvent(QEvent* e) {
  if (hovered_.row >= 0) {
    hovered_ = Hit{};
    viewport()->update();
  }
  QTableView::leaveEvent(e);
}

void RecordTable::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton ? hitTest(e->position().toPoint()) : Hit{};
  e->accept();
}

void RecordTable::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void RecordTable::mouseReleaseEvent(QMouseEvent* e) {
  const Hit h = e->button() == Qt::LeftButton ? hitTest(e->position().toPoint()) : Hit{};
  const Hit pressed = pressed_;
  pressed_ = Hit{};
  e->accept();
  if (h.row < 0 || !(h == pressed)) return;
  if (h.column < 0) {
    setChecked(h.row, !isChecked(h.row));
    return;
  }
  triggerAction(h.row, h.column, h.button);
}

void RecordTable::triggerAction(int shown_row, int data_column, int button) {
  if (shown_row < 0 || shown_row >= shownCount() || data_column < 0 ||
      data_column >= model_->dataColumnCount())
    return;
  const Column& c = model_->column(data_column);
  if (button < 0 || button >= int(c.actions.size())) return;
  const Record copy = shownRecord(shown_row);
  emit actionTriggered(c.actions[size_t(button)].action, copy);
}

}  // namespace tarnwick::ui
