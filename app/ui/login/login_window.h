#pragma once
// The small dark window the program starts with: it restores a remembered
// session and signs in by itself after a four-second countdown, or asks for
// e-mail and password. Its states, one line each:
//   Idle         form waiting for input
//   Restoring    a worker is looking for a remembered session (form usable)
//   CountingDown remembered session restored; opens the main window at 0
//   SigningIn    a worker is signing in; the form is locked
//   Launching    handing over to the main window
#include <QWidget>
#include <memory>

#include "records.h"
#include "ui/caller.h"
#include "ui/gui_queue.h"
#include "ui/services.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tarnwick::ui {

class Card;
class ElidedLabel;

class LoginWindow : public QWidget {
  Q_OBJECT
 public:
  enum class State { Idle, Restoring, CountingDown, SigningIn, Launching };

  explicit LoginWindow(std::shared_ptr<const Services> services = default_services(),
                       QWidget* parent = nullptr);
  ~LoginWindow() override;

  State state() const { return state_; }
  int secondsLeft() const { return seconds_left_; }
  // The countdown's step (1000 ms); tests shorten it.
  void setTickInterval(int ms) { tick_interval_ms_ = ms; }
  int tickInterval() const { return tick_interval_ms_; }
  // Delay before looking for a remembered session (100 ms).
  static constexpr int kRestoreDelayMs = 100;
  static constexpr int kCountdownSeconds = 4;

  // The operations, by their documented names.
  void _try_remembered_session();
  void _start_auto_login(const Record& user);
  void _tick_countdown();
  void _cancel_auto_login();
  void _do_login();
  void _launch_main();
  void _on_fail(const QString& message);

  // Widgets, for the tests.
  QLineEdit* emailEntry() const { return email_; }
  QLineEdit* passwordEntry() const { return password_; }
  QCheckBox* rememberBox() const { return remember_; }
  QPushButton* signInButton() const { return sign_in_; }
  QLabel* errorLine() const { return error_; }
  QWidget* banner() const;
  ElidedLabel* bannerText() const { return banner_text_; }
  QPushButton* useDifferentButton() const { return use_different_; }
  // Why "Remember me" is greyed out, shown under it (hidden while it is usable).
  QLabel* rememberReason() const { return remember_reason_; }
  // True once the keyring has said whether the session can be protected.
  bool rememberKnown() const { return remember_known_; }
  // True while a countdown step is waiting to run.
  bool countdownRunning() const;
  // The queue through which workers hand results back (tests watch it).
  const std::shared_ptr<GuiQueue>& guiQueue() const { return queue_; }

  // Worker thread: signs in and, when asked, stores the session. Gives the
  // error line's text, or empty on success. Nothing keeps the password.
  static std::string _login_thread(const Services& services, const std::string& email, std::string password,
                                   bool remember);

 signals:
  // The user is signed in: the main window should open in this window's place.
  void launchMain();
  // The user closed the window (not a hand-over).
  void closedByUser();
  void countdownTicked(int seconds_shown);
  void stateChanged(tarnwick::ui::LoginWindow::State state);

 protected:
  void closeEvent(QCloseEvent* e) override;
  // The window icon is read, and whether "Remember me" can keep the session
  // protected is asked, once the window has first painted: neither is needed
  // for the first look at the form.
  bool event(QEvent* e) override;

 private:
  bool icon_requested_ = false;
  void build();
  void setState(State s);
  void setFormEnabled(bool on);
  // The message line under the form; the window grows to show it whole.
  void setMessage(const QString& text);
  void fitHeight();
  void checkRemember();

  std::shared_ptr<const Services> services_;
  std::shared_ptr<GuiQueue> queue_;
  GuiQueueDrainer* drainer_;
  Lifeline lifeline_;
  Caller calls_;
  State state_ = State::Idle;
  int seconds_left_ = 0;
  int tick_interval_ms_ = 1000;
  bool remember_available_ = true;  // until the keyring says otherwise
  bool remember_known_ = false;
  // False while the installation has no usable backend settings: nothing to sign in to.
  bool configured_ = true;
  QTimer* countdown_timer_;
  QTimer* restore_timer_;

  QLineEdit* email_ = nullptr;
  QLineEdit* password_ = nullptr;
  QCheckBox* remember_ = nullptr;
  QLabel* remember_reason_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* sign_in_ = nullptr;
  Card* banner_ = nullptr;
  ElidedLabel* banner_text_ = nullptr;
  QPushButton* use_different_ = nullptr;
};

// The message the error line shows for a failed sign-in.
QString login_failure_text(const std::string& failure);

}  // namespace tarnwick::ui
