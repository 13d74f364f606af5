// RecordTable, where things are: the buttons of an action cell, the tick
// boxes, the band of a row, and what a point hits.
#include <algorithm>

#include "ui/theme/record_table.h"
#include "ui/theme/record_table_parts.h"

namespace tarnwick::ui {

using namespace record_table_parts;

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

}  // namespace tarnwick::ui
