// RecordTable, the keyboard and the mouse: the items a row offers to the
// keyboard, the key and mouse events, and what a press does.
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

#include "ui/theme/record_table.h"

namespace tarnwick::ui {

// Items come out tick box first, then buttons by column and by index, and Left and Right step
// through them in that order. A row out of range gives an empty list, so callers may pass a row
// that a filter has since removed.
std::vector<RecordTable::Hit> RecordTable::keyItems(int shown_row) const {
  std::vector<Hit> out;
  if (shown_row < 0 || shown_row >= shownCount()) return out;
  if (model_->checkable()) out.push_back({shown_row, -1, 0});
  const Record& rec = shownRecord(shown_row);
  for (int dc = 0; dc < model_->dataColumnCount(); ++dc) {
    const Column& c = model_->column(dc);
    // A button with no label for this record is left out, but the others keep their index in
    // c.actions: with the middle one of three blank, the items carry 0 and 2.
    for (int b = 0; b < int(c.actions.size()); ++b)
      if (c.actions[size_t(b)].label && !c.actions[size_t(b)].label(rec).isEmpty())
        out.push_back({shown_row, dc, b});
  }
  return out;
}

void RecordTable::setKeyItem(Hit item) {
  key_item_ = item;
  // The tick box has no data column, so its negative number is turned into column 0, where the
  // tick column sits.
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

// An item whose row is still in range is kept, so focus that comes back resumes where it left off.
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
  // Stays -1 when the current item is no longer offered, for instance because its label became
  // empty. Left, Right and Space then do nothing.
  int at = -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == key_item_) at = int(i);
  // Keeps the position within the row where it can: from the third item (at 2) to a row with two,
  // it lands on the second, and from -1 on the first. A row with nothing to press is neither
  // entered nor skipped, so the item stays put.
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
      // A 300 px viewport with 40 px rows moves 7 rows; the floor of 1 keeps the key working when
      // the viewport is lower than a row. In an empty table this gives -1, which to_row turns
      // away.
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
  // Also reached when nothing moved, so Down on the last row does not travel on to the parent
  // widget.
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
  // Nothing fires yet: the press is only remembered for mouseReleaseEvent to compare. The base
  // class is not called, so its own press handling, such as selection, does not start.
  pressed_ = e->button() == Qt::LeftButton ? hitTest(e->position().toPoint()) : Hit{};
  e->accept();
}

// Qt sends the second press of a quick pair as a double click; taking it as a press makes two fast
// clicks on a tick box toggle it twice.
void RecordTable::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void RecordTable::mouseReleaseEvent(QMouseEvent* e) {
  const Hit h = e->button() == Qt::LeftButton ? hitTest(e->position().toPoint()) : Hit{};
  const Hit pressed = pressed_;
  // Cleared before anything fires, so a slot that runs its own event loop finds no press pending.
  pressed_ = Hit{};
  e->accept();
  // Sliding off the item before letting go cancels the press.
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
  // The slot gets its own copy of the record, so it may replace the model's records while it runs.
  const Record copy = shownRecord(shown_row);
  emit actionTriggered(c.actions[size_t(button)].action, copy);
}

}  // namespace tarnwick::ui
