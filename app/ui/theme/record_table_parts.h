#pragma once
// What the RecordTable's files share: the cell padding, the gap between a
// cell's buttons, and the tick box drawn in the tick column and the header.
#include <QPainter>
#include <QRect>

namespace tarnwick::ui::record_table_parts {

inline constexpr int kCellPad = 6;
inline constexpr int kButtonGap = 6;

// A rounded box: GREEN with a white tick when checked, else SURFACE outlined in BORDER.
void paint_tick_box(QPainter* p, const QRect& box, bool checked);

inline QRect centered_box(const QRect& cell, int size) {
  return {cell.x() + (cell.width() - size) / 2, cell.y() + (cell.height() - size) / 2, size, size};
}

}  // namespace tarnwick::ui::record_table_parts
