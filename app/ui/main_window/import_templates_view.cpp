#include "ui/main_window/import_templates_view.h"

#include <QVBoxLayout>

namespace tarnwick::ui {

ImportTemplatesView::ImportTemplatesView(MainWindow& win) : Page(win, QStringLiteral("import_templates")) {
  addHeader(QStringLiteral("Import Templates"),
            QStringLiteral("Auto-fill WTN data when reviewing staged imports"));
  pageLayout()->addStretch(1);
}

void ImportTemplatesView::_rebuild_import_templates() { ++rebuilds_; }

}  // namespace tarnwick::ui
