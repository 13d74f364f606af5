#include "ui/main_window/settings_view.h"

#include <QVBoxLayout>

namespace tarnwick::ui {

SettingsView::SettingsView(MainWindow& win) : Page(win, QStringLiteral("settings")) {
  addHeader(QStringLiteral("Settings"), QStringLiteral("Configure application defaults"));
  pageLayout()->addStretch(1);
}

}  // namespace tarnwick::ui
