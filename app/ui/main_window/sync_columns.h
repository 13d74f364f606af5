#pragma once
// Table cells of the Sync page that keep to their column: a text wider than the
// column, in the fonts of this PC, ends in "…" instead of being cut mid-letter.
#include <QFontMetrics>

#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"

namespace tarnwick::ui {

inline void elide_cells(Column& c) {
  const QFontMetrics fm(ui_font(c.points, c.bold));
  const int room = c.width - 14;  // the delegate's padding on both sides, and a pixel of air
  c.text = [text = std::move(c.text), fm, room](const Record& r) {
    return fm.elidedText(text(r), Qt::ElideRight, room);
  };
}

}  // namespace tarnwick::ui
