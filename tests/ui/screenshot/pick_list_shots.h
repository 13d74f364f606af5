#pragma once
// Shots of the pick-list forms and of the pages with many rows, for the
// screenshot tool. Keys: customer_form, vehicle_form, waste_form, ewc_browser,
// many (500 customers added for the signed-in account, then removed again).
#include <QDir>
#include <string>

namespace tarnwick::ui {
class MainWindow;
}

bool is_pick_list_shot(const std::string& key);
bool pick_list_shot(tarnwick::ui::MainWindow& main, const QDir& dir, const std::string& key);
