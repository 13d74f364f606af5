#include "ui/app_flow.h"

#include <QApplication>
#include <QTimer>

#include "companion/companion_settings.h"
#include "companion/log_file.h"
#include "settings/settings.h"
#include "ui/dialogs/prompts.h"
#include "ui/login/login_window.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/sync_view.h"
#include "ui/tray/tray_controller.h"

namespace tarnwick::ui {

AppFlow::AppFlow(std::shared_ptr<const Services> services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

AppFlow::~AppFlow() {
  // The windows have no parent, so nothing else would free one that is still open. A window
  // already gone reads as null, and deleting null does nothing.
  delete login_.data();
  delete main_.data();
}

namespace {

bool start_watching_setting() {
  try {
    return companion_flag(settings().load(), kStartWatchingAtStart);
  } catch (...) {
    return false;
  }
}

}  // namespace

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
  auto_signed_in_ = false;
  connect(w, &LoginWindow::stateChanged, this, [this](LoginWindow::State s) {
    if (s == LoginWindow::State::CountingDown) auto_signed_in_ = true;
    if (s == LoginWindow::State::SigningIn || s == LoginWindow::State::Idle) auto_signed_in_ = false;
  });
  const bool quiet_start = first_login_ && companion_.started_at_logon && start_watching_setting();
  first_login_ = false;
  if (quiet_start) {
    // Started at sign-in to Windows: the remembered session signs in unseen;
    // without one the form shows after the restore came back empty.
    const QPointer<LoginWindow> guard(w);
    connect(w, &LoginWindow::stateChanged, this, [guard](LoginWindow::State s) {
      if (guard && s == LoginWindow::State::Idle && !guard->isVisible()) guard->show();
    });
  } else {
    w->show();
  }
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
  main_companion_ = attach_companion(*m, companion_);
  log_event(LogKind::session, auto_signed_in_ ? "Signed in with the remembered session" : "Signed in");
  const bool start_watch = auto_signed_in_ && start_watching_setting();
  const bool hidden = start_watch && companion_.started_at_logon &&
                      (main_companion_->tray()->hasSystemTray() || companion_.stand_in_counts_as_tray);
  connect(m, &MainWindow::signedOut, this, [this](const QString& failure) {
    QString notice;
    if (!failure.isEmpty())
      notice =
          QStringLiteral("You are signed out on this PC, but the Tarnwick server could not be told:\n\n") +
          failure;
    log_event(LogKind::session, "Signed out");
    showLogin(notice);
  });
  if (!hidden) m->show();
  if (start_watch && m->syncView()) m->syncView()->_start_sync();
  // The login window goes once the main window stands, so the program never
  // has no window at all.
  if (old) old->close();
  emit mainShown(m);
}

}  // namespace tarnwick::ui
