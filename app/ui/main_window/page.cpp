/*
 * Gives a page its layout and decides when its work runs: a reload due while the page is hidden
 * waits for its next showing, and a deferred page builds its widgets just before it first appears.
 */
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

void Page::recordsCreated() {
  if (!reload_on_new_records_) return;
  if (win_.shownPage() == this) {
    reload_on_new_records_();
  } else {
    records_stale_ = true;
  }
}

void Page::pageShown() {
  if (!records_stale_ || !reload_on_new_records_) return;
  records_stale_ = false;
  reload_on_new_records_();
}

void Page::ensureBuilt() {
  if (content_built_) return;
  // Set before the call, so a buildContent() that comes back here does not build the page twice.
  content_built_ = true;
  buildContent();
}

void Page::setVisible(bool visible) {
  // Built before it shows, so its first frame is the whole page.
  if (visible) ensureBuilt();
  QWidget::setVisible(visible);
}

QWidget* Page::addHeader(const QString& title, const QString& subtitle) {
  header_ = win_._page_header(this, title, subtitle);
  return header_;
}

}  // namespace tarnwick::ui
