// RecordTable, its header bar: the captions and the select-all box.
#include <QMouseEvent>
#include <QPainter>

#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/record_table_parts.h"

namespace tarnwick::ui {

using namespace record_table_parts;

RecordHeader::RecordHeader(RecordTable* table) : QHeaderView(Qt::Horizontal, table), table_(table) {
  // Select-all does not depend on section clicks: mouseReleaseEvent works out the section from the
  // position.
  setSectionsClickable(false);
  setHighlightSections(false);
  setSectionResizeMode(QHeaderView::Fixed);
  setStretchLastSection(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QSize RecordHeader::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  // Hands back the present height so that a new layout pass keeps it; 30 serves only while there
  // is none.
  s.setHeight(height() > 0 ? height() : 30);
  return s;
}

void RecordHeader::paintEvent(QPaintEvent* e) {
  QHeaderView::paintEvent(e);
  // The bar runs on past the last column.
  const int last = count() - 1;
  // Columns ending at 500 in a viewport 640 wide leave 140 pixels to fill. Without columns the
  // whole bar is filled.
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
  // Tested before column() is called, which would throw for the tick column's -1.
  if (model->dataColumn(logical) < 0) {
    paint_tick_box(p, centered_box(rect, RecordTable::kTickBox), table_->selectAllChecked());
  } else {
    p->setFont(table_->headerFont());
    p->setPen(light_color("MUTED"));
    const QString text = model->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
    const int dc = model->dataColumn(logical);
    // Only the horizontal part is taken from the column; if it has none, the caption goes left.
    const Qt::Alignment align = model->column(dc).align & Qt::AlignHorizontal_Mask;
    p->drawText(rect.adjusted(kCellPad, 0, -kCellPad, 0),
                int((align ? align : Qt::AlignLeft) | Qt::AlignVCenter), text);
  }
  p->restore();
}

// Does not reach the base class, so a press starts none of its own section handling.
void RecordHeader::mousePressEvent(QMouseEvent* e) { e->accept(); }

void RecordHeader::mouseReleaseEvent(QMouseEvent* e) {
  const int logical = logicalIndexAt(e->position().toPoint());
  // Past the last section logical is -1, for which dataColumn is negative too; without the first
  // test a click there would toggle every tick. The whole tick section reacts, not just the box.
  if (logical >= 0 && table_->recordModel()->dataColumn(logical) < 0)
    table_->setAllShownChecked(!table_->selectAllChecked());
  e->accept();
}

}  // namespace tarnwick::ui
