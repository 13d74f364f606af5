#include "ui/main_window/page.h"

#include <QVBoxLayout>

namespace tarnwick::ui {

Page::Page(PageHost& win, QString key)
    : QWidget(nullptr), win_(win), key_(std::move(key)), calls_(this, win) {
  setObjectName(QStringLiteral("Page_") + key_);
  setProperty("page", true);
  setAttribute(Qt::WA_StyledBackground);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

SupabaseClient& Page::client() const { return win_.client(); }

QWidget* Page::addHeader(const QString& title, const QString& subtitle) {
  header_ = win_._page_header(this, title, subtitle);
  return header_;
}

}  // namespace tarnwick::ui
