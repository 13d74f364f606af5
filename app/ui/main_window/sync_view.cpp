#include "ui/main_window/sync_view.h"

#include <QVBoxLayout>

namespace tarnwick::ui {

SyncView::SyncView(MainWindow& win) : Page(win, QStringLiteral("sync")) {
  addHeader(QStringLiteral("Sync"), QStringLiteral("Folder watch  ·  Import review"));
  pageLayout()->addStretch(1);
}

void SyncView::_tick_countdown() { ++countdown_ticks_; }

}  // namespace tarnwick::ui
