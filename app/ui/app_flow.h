#pragma once
// Which window is up: the login window first, the main window after sign-in,
// a fresh login window after sign-out. Closing either window by hand ends the
// program.
#include <QObject>
#include <QPointer>
#include <memory>

#include "ui/login/login_window.h"
#include "ui/main_window/main_window.h"
#include "ui/services.h"
#include "ui/tray/companion.h"

namespace tarnwick::ui {

class AppFlow : public QObject {
  Q_OBJECT
 public:
  explicit AppFlow(std::shared_ptr<const Services> services = default_services(), QObject* parent = nullptr);
  ~AppFlow() override;

  void start();
  // Another start of the program asked for this one: its window (the login
  // window when not signed in) comes to the front. Whether there was one.
  bool bringToFront();
  LoginWindow* loginWindow() const { return login_; }
  MainWindow* mainWindow() const { return main_; }
  // The login window's countdown step, for tests (0: its own default).
  void setLoginTickInterval(int ms) { tick_ms_ = ms; }
  // The tray and the rest of the companion each main window gets; set before start().
  void setCompanionOptions(CompanionOptions o) { companion_ = o; }
  Companion* companion() const { return main_companion_; }

 signals:
  void loginShown(tarnwick::ui::LoginWindow* w);
  void mainShown(tarnwick::ui::MainWindow* w);
  // The user closed a window: the program should end.
  void finished();

 private:
  void showLogin(const QString& notice = {});
  void showMain();

  std::shared_ptr<const Services> services_;
  QPointer<LoginWindow> login_;
  QPointer<MainWindow> main_;
  int tick_ms_ = 0;
  CompanionOptions companion_;
  QPointer<Companion> main_companion_;
  bool first_login_ = true;
  bool auto_signed_in_ = false;  // the remembered session signed in, not the form
};

}  // namespace tarnwick::ui
