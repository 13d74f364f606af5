#include "ui/main_window/dwt_view.h"

#include <QVBoxLayout>

namespace tarnwick::ui {

DwtView::DwtView(MainWindow& win) : Page(win, QStringLiteral("dwt")) {
  addHeader(QStringLiteral("DWT Submit"), QStringLiteral("Government Digital Waste Tracking submissions"));
  pageLayout()->addStretch(1);
}

}  // namespace tarnwick::ui
