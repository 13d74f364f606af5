#include "ui/main_window/movements_view.h"

#include <QVBoxLayout>

namespace tarnwick::ui {

MovementsView::MovementsView(MainWindow& win) : Page(win, QStringLiteral("movements")) {
  addHeader(QStringLiteral("Waste Movements"), QStringLiteral("All completed WTNs and dockets"));
  pageLayout()->addStretch(1);
}

}  // namespace tarnwick::ui
