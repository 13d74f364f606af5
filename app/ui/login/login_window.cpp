#include "ui/login/login_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui/version.h"
#include "util/unicode.h"

namespace tarnwick::ui {

namespace {

constexpr int kWidth = 460;
constexpr int kHeight = 660;
constexpr int kBannerGap = 8;  // between the signed-in text and its button

QString version_line(const char* version) {
  const QString base = QStringLiteral("Desktop Weighbridge System");
  if (!version || !*version) return base;
  return base + QStringLiteral("  v") + QString::fromUtf8(version);
}

QLabel* caption(const QString& text, QWidget* parent) { return make_label(text, 9, true, "MUTED", parent); }

QLineEdit* entry(const QString& placeholder, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setFixedHeight(44);
  set_font(e, 12);
  e->setPlaceholderText(placeholder);
  return e;
}

}  // namespace

QString login_failure_text(const std::string& failure) {
  if (failure.find("Invalid login") != std::string::npos) return QStringLiteral("Invalid email or password.");
  return QString::fromStdString(failure);
}

LoginWindow::LoginWindow(std::shared_ptr<const Services> services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      queue_(GuiQueue::create()),
      drainer_(new GuiQueueDrainer(queue_, 50, this)),
      countdown_timer_(new QTimer(this)),
      restore_timer_(new QTimer(this)) {
  setObjectName(QStringLiteral("LoginWindow"));
  setAttribute(Qt::WA_StyledBackground);
  setWindowTitle(QStringLiteral("Tarnwick Divovu"));
  setFixedSize(kWidth, kHeight);
  const QIcon icon = app_icon();
  if (!icon.isNull()) setWindowIcon(icon);
  // Dark palette for what the style sheet does not reach (placeholders).
  QPalette pal = palette();
  pal.setColor(QPalette::Window, dark_color("BG"));
  pal.setColor(QPalette::PlaceholderText, dark_color("MUTED"));
  pal.setColor(QPalette::Text, dark_color("TEXT"));
  setPalette(pal);

  countdown_timer_->setSingleShot(true);
  connect(countdown_timer_, &QTimer::timeout, this, &LoginWindow::_tick_countdown);
  restore_timer_->setSingleShot(true);
  connect(restore_timer_, &QTimer::timeout, this, &LoginWindow::_try_remembered_session);

  build();
  drainer_->start();

  if (services_->config_problem) {
    const std::string problem = services_->config_problem();
    if (!problem.empty()) error_->setText(QString::fromStdString(problem));
  }
  restore_timer_->start(kRestoreDelayMs);
}

LoginWindow::~LoginWindow() { lifeline_.cut(); }

QWidget* LoginWindow::banner() const { return banner_; }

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
  form->addWidget(caption(QStringLiteral("EMAIL ADDRESS"), card));
  email_ = entry(QStringLiteral("you@company.co.uk"), card);
  email_->setObjectName(QStringLiteral("EmailEntry"));
  form->addWidget(email_);
  form->addSpacing(14);
  form->addWidget(caption(QStringLiteral("PASSWORD"), card));
  password_ = entry(QStringLiteral("••••••••"), card);
  password_->setObjectName(QStringLiteral("PasswordEntry"));
  password_->setEchoMode(QLineEdit::Password);
  form->addWidget(password_);
  connect(password_, &QLineEdit::returnPressed, this, &LoginWindow::_do_login);

  form->addSpacing(14);
  remember_ = new QCheckBox(QStringLiteral("Remember me on this device"), card);
  remember_->setObjectName(QStringLiteral("RememberBox"));
  set_font(remember_, 11);
  std::string why;
  remember_available_ = !services_->can_remember || services_->can_remember(&why);
  if (!remember_available_) {
    // Without the system's protection the tokens would sit in the clear.
    remember_->setEnabled(false);
    remember_->setToolTip(QString::fromStdString(why));
  }
  form->addWidget(remember_);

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
  auto* banner_lay = new QHBoxLayout(banner_);
  banner_lay->setContentsMargins(12, 10, 12, 10);
  banner_lay->setSpacing(kBannerGap);
  // The text takes what the button leaves and shortens a long address with "…",
  // so the button always keeps its place inside the banner's margin.
  banner_text_ = new ElidedLabel(QString(), banner_);
  banner_text_->setObjectName(QStringLiteral("BannerText"));
  set_font(banner_text_, 11);
  banner_lay->addWidget(banner_text_, 1);
  use_different_ = new QPushButton(QStringLiteral("Use different account"), banner_);
  use_different_->setObjectName(QStringLiteral("UseDifferentButton"));
  use_different_->setFixedSize(160, 28);
  set_font(use_different_, 10);
  use_different_->setCursor(Qt::PointingHandCursor);
  connect(use_different_, &QPushButton::clicked, this, &LoginWindow::_cancel_auto_login);
  banner_lay->addWidget(use_different_);
  form->addSpacing(10);
  form->addWidget(banner_);
  banner_->hide();

  root->addSpacing(24);
  auto* foot = make_label(QStringLiteral("Uses your existing Tarnwick account"), 10, false, "SUBTLE", this);
  foot->setAlignment(Qt::AlignCenter);
  root->addWidget(foot, 0, Qt::AlignHCenter);
  root->addStretch(1);
}

void LoginWindow::setState(State s) {
  if (state_ == s) return;
  state_ = s;
  emit stateChanged(s);
}

void LoginWindow::setFormEnabled(bool on) {
  email_->setEnabled(on);
  password_->setEnabled(on);
  remember_->setEnabled(on && remember_available_);
}

void LoginWindow::_try_remembered_session() {
  if (state_ != State::Idle) return;
  setState(State::Restoring);
  auto services = services_;
  auto queue = queue_;
  auto guard = lifeline_.guard();
  run_worker([this, services, queue, guard] {
    Record user = services->load_saved_session ? services->load_saved_session() : Record();
    queue->put(guard, [this, user] {
      // The user may have started signing in meanwhile; that wins.
      if (state_ != State::Restoring) return;
      setState(State::Idle);
      if (user.is_object() && !user.empty()) _start_auto_login(user);
    });
  });
}

void LoginWindow::_start_auto_login(const Record& user) {
  const std::string email = field_text(user, "email");
  seconds_left_ = kCountdownSeconds;
  setState(State::CountingDown);
  email_->clear();
  email_->setText(QString::fromStdString(email));
  email_->setEnabled(false);
  password_->setEnabled(false);
  banner_text_->setText(QStringLiteral("Signed in as  ") + QString::fromStdString(email));
  banner_->show();
  _tick_countdown();
}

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

void LoginWindow::_cancel_auto_login() {
  countdown_timer_->stop();
  banner_->hide();
  email_->setEnabled(true);
  email_->clear();
  password_->setEnabled(true);
  sign_in_->setText(QStringLiteral("Sign In"));
  sign_in_->setEnabled(true);
  setState(State::Idle);
  email_->setFocus();
}

void LoginWindow::_do_login() {
  if (state_ == State::SigningIn || state_ == State::CountingDown || state_ == State::Launching) return;
  const std::string email = trim_ws(email_->text().toStdString());
  std::string password = password_->text().toStdString();
  if (email.empty() || password.empty()) {
    error_->setText(QStringLiteral("Please enter your email and password."));
    return;
  }
  const bool remember = remember_available_ && remember_->isChecked();
  sign_in_->setText(QStringLiteral("Signing in…"));
  sign_in_->setEnabled(false);
  error_->clear();
  setFormEnabled(false);
  setState(State::SigningIn);
  LoginContext ctx{services_, queue_, lifeline_.guard(), this};
  run_worker([ctx, email, password = std::move(password), remember]() mutable {
    _login_thread(ctx, email, std::move(password), remember);
  });
}

void LoginWindow::_login_thread(LoginContext ctx, std::string email, std::string password, bool remember) {
  std::string failure;
  bool ok = false;
  try {
    Record answer = ctx.services->sign_in_with_password(email, password);
    const Record& user = field(answer, "user");
    if (user.is_object() && !user.empty()) {
      if (remember) ctx.services->save_session(field(answer, "session"));
      ok = true;
    } else {
      failure = "Login failed. Please try again.";
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Nothing keeps the password once the call is made.
  std::fill(password.begin(), password.end(), '\0');
  LoginWindow* window = ctx.window;  // used only inside tasks, which the lifeline guards
  if (ok) {
    ctx.queue->put(ctx.guard, [window] { window->_launch_main(); });
  } else {
    const QString text = login_failure_text(failure);
    ctx.queue->put(ctx.guard, [window, text] { window->_on_fail(text); });
  }
}

void LoginWindow::_on_fail(const QString& message) {
  error_->setText(message);
  sign_in_->setText(QStringLiteral("Sign In"));
  sign_in_->setEnabled(true);
  setFormEnabled(true);
  setState(State::Idle);
}

void LoginWindow::_launch_main() {
  countdown_timer_->stop();
  if (state_ == State::Launching) return;
  setState(State::Launching);
  password_->clear();
  emit launchMain();
}

void LoginWindow::closeEvent(QCloseEvent* e) {
  countdown_timer_->stop();
  restore_timer_->stop();
  if (state_ != State::Launching) emit closedByUser();
  QWidget::closeEvent(e);
}

}  // namespace tarnwick::ui
