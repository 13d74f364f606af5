// RecordTable, its drawing: the cells (text and buttons), the tick box, the
// row fills and what the view draws over its cells.
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/record_table_parts.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

using namespace record_table_parts;

void record_table_parts::paint_tick_box(QPainter* p, const QRect& box, bool checked) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, so the 1 px outline stays inside the box: a 16 px box at x 10 gives a
  // path from 10.5 to 25.5 and a stroke from 10 to 26.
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
    // The mark's points are shares of the box, so it scales: in a 20 px square they lie at (4.4,
    // 10.4), (8.4, 14.4) and (15.6, 6).
    mark.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
    mark.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.72);
    mark.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.30);
    p->setPen(QPen(light_color("ON_ACCENT"), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    p->drawPath(mark);
  }
  p->restore();
}

RecordTableDelegate::RecordTableDelegate(RecordTable* table) : QStyledItemDelegate(table), table_(table) {}

QSize RecordTableDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  // The size comes from the table's own column width and row height; the cell's content is not
  // measured.
  return {table_->columnWidth(index.column()), table_->rowHeightPx()};
}

void RecordTableDelegate::paint(QPainter* p, const QStyleOptionViewItem& opt,
                                const QModelIndex& index) const {
  const QRect cell = opt.rect;
  p->save();
  p->setClipRect(cell);
  // The fill depends on the row's y and height, not on the cell, so each cell draws the same row
  // shape and the clip keeps its own slice. Rounded corners therefore show at the ends of the row
  // and not at every cell.
  table_->paintRowFill(p, index.row(), cell.y(), cell.height());

  const auto* proxy = table_->proxy();
  const auto* model = table_->recordModel();
  // index.row() is the shown row, which the table's methods take; the model's records and ticks
  // need the source row. The two differ once a filter hides rows.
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
    // c.shown replaces the text in the cell only; the tooltip still gives c.text.
    QString text = c.shown ? c.shown(rec) : index.data(Qt::DisplayRole).toString();
    // Measured with the same font that draws it, inside the padding: a 100 px column leaves 88 px.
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
    // The same test as in keyItems, so the keyboard stops only at buttons that are drawn.
    if (label.isEmpty()) continue;
    const QRect r = table_->actionRect(index.row(), dc, b);
    const bool hovered = hover.row == index.row() && hover.column == dc && hover.button == b;
    // A button without a hover colour keeps its fill under the mouse.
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
  // Fonts are kept per tenth of a point and weight: 10.5 becomes 105. Sizes closer than that can
  // share an entry, as 10.51 and 10.55 do, and the first one asked for sets the font.
  const auto key = std::make_pair(int(b.points * 10), b.bold);
  auto it = button_fonts_.find(key);
  if (it == button_fonts_.end()) it = button_fonts_.emplace(key, ui_font(b.points, b.bold)).first;
  return it->second;
}

void RecordTable::paintRowFill(QPainter* p, int shown_row, int y, int height) const {
  // Striped by shown position, so the colours still alternate when a filter hides rows.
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
  // The base class paints cells only, so the rows are continued here over the space right of the
  // last column.
  const int end = columnsEnd();
  const QRect spare = QRect(end, 0, viewport()->width() - end, viewport()->height()) & e->rect();
  const int first = spare.isEmpty() ? -1 : rowAt(spare.top());
  if (first >= 0) {
    QPainter p(viewport());
    // paintRowFill draws the whole row; without this clip it would cover the cells just painted.
    p.setClipRect(spare);
    int last = rowAt(spare.bottom());
    // rowAt gives -1 below the last row, so a space reaching further down ends at that row.
    if (last < 0) last = shownCount() - 1;
    for (int r = first; r <= last; ++r) paintRowFill(&p, r, rowViewportPosition(r), rowHeight(r));
  }
  // Drawn after the cells, so they cannot cover the ring. The range test matters because a filter
  // can leave key_item_ pointing past the last row.
  if (hasFocus() && key_item_.row >= 0 && key_item_.row < shownCount()) {
    // Where the keyboard is.
    const QRect r = key_item_.column < 0 ? tickRect(key_item_.row)
                                         : actionRect(key_item_.row, key_item_.column, key_item_.button);
    if (!r.isEmpty()) {
      QPainter p(viewport());
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(light_color("BLUE"), 2));
      p.setBrush(Qt::NoBrush);
      // The ring lies 2 px outside the item: an 80 by 24 button gets one of 84 by 28.
      p.drawRoundedRect(QRectF(r).adjusted(-2, -2, 2, 2), 6, 6);
    }
  }
  // This counts shown rows, so the message also appears when the filter turns every record away.
  if (shownCount() > 0 || empty_message_.isEmpty()) return;
  QPainter p(viewport());
  p.setFont(empty_font_);
  p.setPen(light_color("SUBTLE"));
  const QRect area = viewport()->rect().adjusted(20, 24, -20, 0);
  p.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, empty_message_);
}

}  // namespace tarnwick::ui
