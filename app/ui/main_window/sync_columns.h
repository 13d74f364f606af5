#pragma once
// Table cells of the Sync page that keep to their column: a text wider than the
// column, in the fonts of this PC, is drawn ending in "…" instead of being cut
// mid-letter, while the whole text (an engine's message, say) stays readable in
// the tooltip and to screen readers.
#include "ui/theme/record_table.h"

namespace tarnwick::ui {

inline void elide_cells(Column& c) { c.elide = true; }

}  // namespace tarnwick::ui
