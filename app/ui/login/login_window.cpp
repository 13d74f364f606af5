/*
 * Runs the sign-in window as a state machine that ends in a launchMain or closedByUser signal.
 * Soon after construction it looks for a saved session; a user found there starts a countdown that
 * launches the main window unless it is cancelled. A typed sign-in takes the other path: it is
 * checked, sent off, and either launches or returns to Idle with a message. Slow work goes through
 * calls_, and its results come back by way of the queue that drainer_ empties on the GUI thread. A
 * late result is weighed against state_, so a restore cannot override a sign-in begun meanwhile.
 */
#include "ui/login/login_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "backend/supabase_client.h"
#include "ui/theme/forms.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui/version.h"
#include "util/unicode.h"

namespace tarnwick::ui {

namespace {

constexpr int kWidth = 460;
constexpr int kHeight = 660;
constexpr int kBannerGap = 8;  // between the signed-in text and its button below

// A null or empty version gives the base text alone; "1.2" gives the base text followed by two
// spaces and "v1.2".
QString version_line(const char* version) {
  const QString base = QStringLiteral("Desktop Weighbridge System");
  if (!version || !*version) return base;
  return base + QStringLiteral("  v") + QString::fromUtf8(version);
}

}  // namespace

// The search is for a case-sensitive part of the text, so "Invalid login credentials" becomes the
// friendly sentence, while a failure without "Invalid login" is shown word for word.
QString login_failure_text(const std::string& failure) {
  if (failure.find("Invalid login") != std::string::npos) return QStringLiteral("Invalid email or password.");
  return QString::fromStdString(failure);
}

// The drainer and calls_ share one queue, and calls_ also gets the lifeline's guard, which ties
// its results to this window. build() has to run before the configuration check, because that
// check writes to the error line and the button.
LoginWindow::LoginWindow(std::shared_ptr<const Services> services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      queue_(GuiQueue::create()),
      drainer_(new GuiQueueDrainer(queue_, 50, this)),
      calls_(this, queue_, lifeline_.guard()),
      countdown_timer_(new QTimer(this)),
      restore_timer_(new QTimer(this)) {
  setObjectName(QStringLiteral("LoginWindow"));
  // A plain QWidget subclass does not paint a style sheet background unless this attribute is set.
  setAttribute(Qt::WA_StyledBackground);
  setWindowTitle(QStringLiteral("Tarnwick Divovu"));
  setFixedSize(kWidth, kHeight);
  // Dark palette for what the style sheet does not reach (placeholders).
  QPalette pal = palette();
  pal.setColor(QPalette::Window, dark_color("BG"));
  pal.setColor(QPalette::PlaceholderText, dark_color("MUTED"));
  pal.setColor(QPalette::Text, dark_color("TEXT"));
  setPalette(pal);

  // Single-shot on purpose: _tick_countdown starts the timer again after each step, so simply not
  // restarting it ends the countdown.
  countdown_timer_->setSingleShot(true);
  connect(countdown_timer_, &QTimer::timeout, this, &LoginWindow::_tick_countdown);
  restore_timer_->setSingleShot(true);
  connect(restore_timer_, &QTimer::timeout, this, &LoginWindow::_try_remembered_session);

  build();
  drainer_->start();
  // Whether the session can be kept protected is asked after the first paint
  // (a worker and, on Linux, the keyring library): the form is drawn first.
  if (!services_->can_remember) remember_known_ = true;

  if (services_->config_problem) {
    const std::string problem = services_->config_problem();
    if (!problem.empty()) {
      // This flag outlasts the disabled button: _do_login checks it when Enter is pressed, and
      // _on_fail and _cancel_auto_login use it when they set the button again.
      configured_ = false;
      setMessage(QString::fromStdString(problem));
      sign_in_->setEnabled(false);
      // Reads the text back from the error line, so it must follow setMessage.
      sign_in_->setAccessibleDescription(error_->text());
      set_flag(sign_in_, "unavailable", true);
    }
  }
  // If the user has begun to sign in before this fires, _try_remembered_session finds a state
  // other than Idle and does nothing.
  restore_timer_->start(kRestoreDelayMs);
}

// Cut before the members are destroyed, so that a worker finishing later has its result dropped
// instead of calling into a dead window.
LoginWindow::~LoginWindow() { lifeline_.cut(); }

// Acts on the first paint only, as icon_requested_ is set at once. The zero-length timer puts the
// work off until control is back in the event loop, after this paint has been handled.
bool LoginWindow::event(QEvent* e) {
  if (e->type() == QEvent::Paint && !icon_requested_) {
    icon_requested_ = true;
    QTimer::singleShot(0, this, [this] {
      checkRemember();
      const QIcon icon = app_icon();
      if (!icon.isNull()) setWindowIcon(icon);
    });
  }
  return QWidget::event(e);
}

QWidget* LoginWindow::banner() const { return banner_; }

// Makes the widgets from top to bottom and keeps those that later change as members. The banner
// and the remember-me reason start hidden and take up no room until they are shown, which is why
// the code that shows them calls fitHeight.
void LoginWindow::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 52, 0, 0);
  root->setSpacing(0);

  auto* tile = new Card(dark_color("CARD"), 20, this);
  tile->setObjectName(QStringLiteral("LogoTile"));
  tile->setFixedSize(68, 68);
  auto* tile_lay = new QVBoxLayout(tile);
  tile_lay->setContentsMargins(0, 0, 0, 0);
  auto* logo = make_label(QStringLiteral("♻"), 30, false, "GREEN", tile);
  logo->setAlignment(Qt::AlignCenter);
  tile_lay->addWidget(logo);
  root->addWidget(tile, 0, Qt::AlignHCenter);

  root->addSpacing(14);
  auto* title = make_label(QStringLiteral("Tarnwick"), 24, true, "TEXT", this);
  title->setAlignment(Qt::AlignCenter);
  root->addWidget(title, 0, Qt::AlignHCenter);
  root->addSpacing(2);
  auto* version = make_label(version_line(VERSION), 12, false, "MUTED", this);
  version->setObjectName(QStringLiteral("VersionLine"));
  version->setAlignment(Qt::AlignCenter);
  root->addWidget(version, 0, Qt::AlignHCenter);

  root->addSpacing(24);
  auto* card = new Card(dark_color("CARD"), 16, this);
  card->setObjectName(QStringLiteral("FormCard"));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(40, 0, 40, 0);
  row->addWidget(card);
  root->addLayout(row);

  auto* form = new QVBoxLayout(card);
  form->setContentsMargins(28, 24, 28, 24);
  form->setSpacing(0);
  form->addWidget(make_label(QStringLiteral("Sign in to your account"), 13, true, "TEXT", card));
  form->addSpacing(16);
  email_ = make_entry(QStringLiteral("you@company.co.uk"), card, 44, 12);
  email_->setObjectName(QStringLiteral("EmailEntry"));
  add_field(form, QStringLiteral("EMAIL ADDRESS"), email_, 0);
  form->addSpacing(14);
  password_ = make_entry(QStringLiteral("••••••••"), card, 44, 12);
  password_->setObjectName(QStringLiteral("PasswordEntry"));
  password_->setEchoMode(QLineEdit::Password);
  add_field(form, QStringLiteral("PASSWORD"), password_, 0);
  connect(password_, &QLineEdit::returnPressed, this, &LoginWindow::_do_login);
  // Enter anywhere in the form is the Sign In button, as in a dialog.
  connect(email_, &QLineEdit::returnPressed, this, &LoginWindow::_do_login);

  form->addSpacing(14);
  remember_ = new QCheckBox(QStringLiteral("Remember me on this device"), card);
  remember_->setObjectName(QStringLiteral("RememberBox"));
  set_font(remember_, 11);
  form->addWidget(remember_);
  remember_reason_ = make_label(QString(), 9, false, "MUTED", card);
  remember_reason_->setObjectName(QStringLiteral("RememberReason"));
  remember_reason_->setWordWrap(true);
  remember_reason_->setContentsMargins(26, 2, 0, 0);  // under the box's text, past its indicator
  remember_reason_->hide();
  form->addWidget(remember_reason_);

  form->addSpacing(10);
  error_ = new QLabel(card);
  error_->setObjectName(QStringLiteral("ErrorLine"));
  set_font(error_, 11);
  error_->setWordWrap(true);
  error_->setMaximumWidth(340);
  form->addWidget(error_);

  form->addSpacing(14);
  sign_in_ = new QPushButton(QStringLiteral("Sign In"), card);
  sign_in_->setObjectName(QStringLiteral("SignInButton"));
  sign_in_->setFixedHeight(50);
  set_font(sign_in_, 14, true);
  sign_in_->setCursor(Qt::PointingHandCursor);
  connect(sign_in_, &QPushButton::clicked, this, &LoginWindow::_do_login);
  form->addWidget(sign_in_);

  banner_ = new Card(dark_color("BANNER"), 8, card);
  banner_->setObjectName(QStringLiteral("RememberedBanner"));
  auto* banner_lay = new QVBoxLayout(banner_);
  // Of the window's 460 pixels the row margins take 80, the card's 56 and these 24, which leaves
  // at most 300 for the banner text.
  banner_lay->setContentsMargins(12, 10, 12, 10);
  banner_lay->setSpacing(kBannerGap);
  // The text has the banner's whole width, so an address shows whole; one too
  // long even for that loses its middle (the start and the domain stay).
  banner_text_ = new ElidedLabel(QString(), banner_);
  banner_text_->setObjectName(QStringLiteral("BannerText"));
  banner_text_->setElideMode(Qt::ElideMiddle);
  set_font(banner_text_, 11);
  banner_lay->addWidget(banner_text_);
  use_different_ = new QPushButton(QStringLiteral("Use different account"), banner_);
  use_different_->setObjectName(QStringLiteral("UseDifferentButton"));
  use_different_->setFixedSize(160, 28);
  set_font(use_different_, 10);
  use_different_->setCursor(Qt::PointingHandCursor);
  connect(use_different_, &QPushButton::clicked, this, &LoginWindow::_cancel_auto_login);
  banner_lay->addWidget(use_different_, 0, Qt::AlignRight);
  form->addSpacing(10);
  form->addWidget(banner_);
  banner_->hide();

  root->addSpacing(24);
  auto* foot = make_label(QStringLiteral("Uses your existing Tarnwick account"), 10, false, "SUBTLE", this);
  foot->setAlignment(Qt::AlignCenter);
  root->addWidget(foot, 0, Qt::AlignHCenter);
  root->addStretch(1);
}

// An empty text clears the line, and the refit then lets a window that had grown for a long
// message shrink again.
void LoginWindow::setMessage(const QString& text) {
  error_->setText(text);
  fitHeight();
}

bool LoginWindow::countdownRunning() const { return countdown_timer_->isActive(); }

// Measures the layout at the fixed width, since wrapped labels get taller as their text grows. The
// design height is the floor: a wanted height of 600 gives 660, and 720 gives 720.
void LoginWindow::fitHeight() {
  // The window is as tall as its design, or taller when a long message needs
  // the room: a message is read whole, never cut at the window's edge.
  QLayout* lay = layout();
  if (!lay) return;
  // Drops the layout's cached sizes, so that a text just changed or a widget just shown is
  // measured.
  lay->invalidate();
  const int wanted =
      lay->hasHeightForWidth() ? lay->totalHeightForWidth(kWidth) : lay->totalSizeHint().height();
  const QSize size(kWidth, std::max(kHeight, wanted));
  // Setting the same fixed size again still asks the platform to pass size
  // hints on, which some platforms answer with a warning.
  if (minimumSize() == size && maximumSize() == size) return;
  setFixedSize(size);
}

// Setting the same state again emits nothing. The new state is stored before the signal goes out,
// so a slot that asks for it sees the new value.
void LoginWindow::setState(State s) {
  if (state_ == s) return;
  state_ = s;
  emit stateChanged(s);
}

// The remember box comes back only if sessions can be kept, so enabling the form after a failed
// sign-in does not undo what checkRemember found.
void LoginWindow::setFormEnabled(bool on) {
  email_->setEnabled(on);
  password_->setEnabled(on);
  remember_->setEnabled(on && remember_available_);
}

void LoginWindow::checkRemember() {
  if (!services_->can_remember) {
    remember_known_ = true;
    return;
  }
  // The work holds its own share of the services, so they stay alive even if the window goes
  // before the answer comes. It touches no widget; the two callbacks below do that.
  calls_.call(
      QStringLiteral("can_remember"),
      [services = services_] {
        std::string why;
        const bool ok = services->can_remember(&why);
        return std::make_pair(ok, why);
      },
      [this](const std::pair<bool, std::string>& answer) {
        remember_known_ = true;
        remember_available_ = answer.first;
        if (remember_available_) return;
        // Without the system's protection the tokens would sit in the clear.
        const QString why = QString::fromStdString(answer.second);
        remember_->setChecked(false);
        remember_->setEnabled(false);
        remember_->setToolTip(why);
        remember_->setAccessibleDescription(why);
        remember_reason_->setText(why.isEmpty() ? QStringLiteral("Not available on this PC.") : why);
        remember_reason_->show();
        fitHeight();
      },
      [this](const QString& failure) {
        // A check that fails counts as a "no": the box is cleared and disabled, and the failure
        // text is shown as the reason.
        remember_known_ = true;
        remember_available_ = false;
        remember_->setChecked(false);
        remember_->setEnabled(false);
        remember_reason_->setText(failure);
        remember_reason_->show();
        fitHeight();
      });
}

void LoginWindow::_try_remembered_session() {
  if (state_ != State::Idle) return;
  setState(State::Restoring);
  calls_.call(
      QStringLiteral("_try_remembered_session"),
      [services = services_] {
        // Either service may be unset, which gives an empty record or an empty notice. The notice
        // is taken after the load and in the same call, so both reach the window together.
        Record user = services->load_saved_session ? services->load_saved_session() : Record();
        std::string notice = services->take_restore_notice ? services->take_restore_notice() : std::string();
        return std::make_pair(std::move(user), std::move(notice));
      },
      [this](const std::pair<Record, std::string>& restored) {
        // A dropped session is said even when the user has started signing in.
        if (!restored.second.empty()) {
          const QString notice = QString::fromStdString(restored.second);
          const QString shown = error_->text();
          error_->setText(shown.isEmpty() ? notice : shown + QStringLiteral("\n") + notice);
        }
        // The user may have started signing in meanwhile; that wins.
        if (state_ != State::Restoring) return;
        // Back to Idle first: without a usable user the window stays there, and otherwise
        // _start_auto_login moves it on to CountingDown.
        setState(State::Idle);
        const Record& user = restored.first;
        if (user.is_object() && !user.empty()) _start_auto_login(user);
      },
      [this](const QString&) {
        // A failed restore is silent.
        if (state_ == State::Restoring) setState(State::Idle);
      });
}

void LoginWindow::_start_auto_login(const Record& user) {
  const std::string email = field_text(user, "email");
  seconds_left_ = kCountdownSeconds;
  // Must come before the first tick, because _tick_countdown returns at once in any other state.
  setState(State::CountingDown);
  email_->clear();
  email_->setText(QString::fromStdString(email));
  email_->setEnabled(false);
  password_->setEnabled(false);
  const QString signed_in = QStringLiteral("Signed in as  ") + QString::fromStdString(email);
  banner_text_->setText(signed_in);
  banner_text_->setToolTip(signed_in);
  banner_text_->setAccessibleName(signed_in);
  banner_->show();
  fitHeight();
  // Called directly and not by the timer, so the button shows the full count without waiting one
  // interval.
  _tick_countdown();
}

// Shows the count, then lowers it and arms the next tick. Starting from 3, the calls show 3, 2 and
// 1, and the fourth finds 0 and launches, three intervals after the first.
void LoginWindow::_tick_countdown() {
  if (state_ != State::CountingDown) return;
  if (seconds_left_ <= 0) {
    _launch_main();
    return;
  }
  sign_in_->setText(QStringLiteral("Signing in automatically (%1s)…").arg(seconds_left_));
  sign_in_->setEnabled(false);
  emit countdownTicked(seconds_left_);
  --seconds_left_;
  countdown_timer_->start(tick_interval_ms_);
}

// Stops the timer first so that no further tick is due, then undoes what _start_auto_login and the
// ticks did to the form. It makes no call on the services, so it does not itself remove the saved
// session.
void LoginWindow::_cancel_auto_login() {
  countdown_timer_->stop();
  banner_->hide();
  fitHeight();
  email_->setEnabled(true);
  email_->clear();
  password_->setEnabled(true);
  sign_in_->setText(QStringLiteral("Sign In"));
  sign_in_->setEnabled(configured_);
  setState(State::Idle);
  email_->setFocus();
}

void LoginWindow::_do_login() {
  // Idle and Restoring pass. A sign-in may therefore start while the saved session is still being
  // looked up, and that lookup then sees the changed state and gives way.
  if (state_ == State::SigningIn || state_ == State::CountingDown || state_ == State::Launching) return;
  // Enter in the form does what the (disabled) button would: nothing, and the message stays.
  if (!configured_) return;
  const std::string email = trim_ws(email_->text().toStdString());
  // Unlike the email, the password is not trimmed: spaces in it may be meant.
  std::string password = password_->text().toStdString();
  if (email.empty() || password.empty()) {
    setMessage(QStringLiteral("Please enter your email and password."));
    return;
  }
  // Read here on the GUI thread and passed on as a plain value, because the work must not touch
  // the box.
  const bool remember = remember_available_ && remember_->isChecked();
  sign_in_->setText(QStringLiteral("Signing in…"));
  sign_in_->setEnabled(false);
  setMessage(QString());
  setFormEnabled(false);
  setState(State::SigningIn);
  calls_.call(
      QStringLiteral("_do_login"),
      [services = services_, email, password = std::move(password), remember]() mutable {
        return _login_thread(*services, email, std::move(password), remember);
      },
      [this](const std::string& failure) {
        if (failure.empty())
          _launch_main();
        else
          _on_fail(login_failure_text(failure));
      },
      [this](const QString& failure) { _on_fail(failure); });
}

// Does the sign-in away from the GUI thread, using only its arguments. An empty result means
// success, so an exception without a text is given a general one. save_session is inside the same
// try: if it throws, the sign-in is reported as failed.
std::string LoginWindow::_login_thread(const Services& services, const std::string& email,
                                       std::string password, bool remember) {
  std::string failure;
  try {
    SupabaseClient& client = services.client();
    Record answer = client.sign_in_with_password(email, password);
    const Record& user = field(answer, "user");
    if (user.is_object() && !user.empty()) {
      if (remember) services.save_session(field(answer, "session"));
    } else {
      failure = "Login failed. Please try again.";
    }
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "Login failed. Please try again.";
  }
  // Nothing keeps the password once the call is made.
  std::fill(password.begin(), password.end(), '\0');
  return failure;
}

// Makes the form usable again after a failed sign-in. The email and password stay in their
// entries, so the user can correct them and try again.
void LoginWindow::_on_fail(const QString& message) {
  setMessage(message);
  sign_in_->setText(QStringLiteral("Sign In"));
  sign_in_->setEnabled(configured_);
  setFormEnabled(true);
  setState(State::Idle);
}

void LoginWindow::_launch_main() {
  countdown_timer_->stop();
  // Both a finished countdown and a successful sign-in end here; a second call while launching
  // emits nothing more.
  if (state_ == State::Launching) return;
  // Set before the signal, so that if a slot closes this window, closeEvent does not take it for
  // the user's doing.
  setState(State::Launching);
  password_->clear();
  emit launchMain();
}

// Stops both timers, so a closed window neither begins a restore nor counts on to a launch.
// closedByUser is left out when the window closes because the main one is being launched.
void LoginWindow::closeEvent(QCloseEvent* e) {
  countdown_timer_->stop();
  restore_timer_->stop();
  if (state_ != State::Launching) emit closedByUser();
  QWidget::closeEvent(e);
}

}  // namespace tarnwick::ui
