#pragma once
// The import template editor. open_dialog opens it over `parent` and returns at
// once; `tmpl` is a stored template row or null for a new one; null lists count
// as empty, a null profile as an empty record; `on_saved` runs on the GUI thread
// after a save.
#include <QWidget>
#include <functional>

#include "records.h"

namespace tarnwick::ui {

void open_dialog(QWidget* parent, const Record& tmpl, const Record& customers, const Record& wastes,
                 const Record& season_tickets, const Record& profile, std::function<void()> on_saved = {});

}  // namespace tarnwick::ui
