#include "ui/app_flow.h"

#include <QApplication>
#include <QTimer>

#include "ui/dialogs/prompts.h"
#include "ui/login/login_window.h"
#include "ui/main_window/main_window.h"

namespace tarnwick::ui {

AppFlow::AppFlow(std::shared_ptr<const Services> services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

AppFlow::~AppFlow() {
  delete login_.data();
  delete main_.data();
}

void AppFlow::start() { showLogin(); }

bool AppFlow::bringToFront() {
  QWidget* w = main_ ? static_cast<QWidget*>(main_.data()) : static_cast<QWidget*>(login_.data());
  if (!w) return false;
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
  // A question box open over it stays in front of it.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
  return true;
}

void AppFlow::showLogin(const QString& notice) {
  auto* w = new LoginWindow(services_);
  w->setAttribute(Qt::WA_DeleteOnClose);
  if (tick_ms_ > 0) w->setTickInterval(tick_ms_);
  login_ = w;
  connect(w, &LoginWindow::launchMain, this, &AppFlow::showMain);
  connect(w, &LoginWindow::closedByUser, this, &AppFlow::finished);
  w->show();
  emit loginShown(w);
  if (!notice.isEmpty()) {
    const QPointer<LoginWindow> guard(w);
    QTimer::singleShot(0, w, [guard, notice] {
      if (guard) show_warning(guard, QStringLiteral("Sign Out"), notice);
    });
  }
}

void AppFlow::showMain() {
  LoginWindow* old = login_;
  auto* m = new MainWindow(services_);
  m->setAttribute(Qt::WA_DeleteOnClose);
  main_ = m;
  connect(m, &MainWindow::closed, this, &AppFlow::finished);
  connect(m, &MainWindow::signedOut, this, [this](const QString& failure) {
    QString notice;
    if (!failure.isEmpty())
      notice =
          QStringLiteral("You are signed out on this PC, but the Tarnwick server could not be told:\n\n") +
          failure;
    showLogin(notice);
  });
  m->show();
  // The login window goes once the main window stands, so the program never
  // has no window at all.
  if (old) old->close();
  emit mainShown(m);
}

}  // namespace tarnwick::ui
