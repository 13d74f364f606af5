#include "ui/main_window/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

#include "backend/supabase_client.h"
#include "companion/log_file.h"
#include "shell/shell_rules.h"
#include "ui/dialogs/prompts.h"
#include "ui/main_window/dwt_view.h"
#include "ui/main_window/import_review.h"
#include "ui/main_window/import_templates_view.h"
#include "ui/main_window/movements_view.h"
#include "ui/main_window/page.h"
#include "ui/main_window/pick_list_views.h"
#include "ui/main_window/settings_view.h"
#include "ui/main_window/sync_view.h"
#include "ui/text.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/tray/companion_bus.h"
#include "util/thread_owner.h"

namespace tarnwick::ui {

namespace {

// How long sign-out waits for the sign-in's threads before it goes on.
constexpr std::chrono::milliseconds kSignOutJoin{5000};

// The key has to equal the key() of a page: _show_view() ignores one it cannot find, and the
// button would then do nothing.
struct NavEntry {
  const char* key;
  const char* icon;
  const char* label;
};

// The sidebar's order; Settings has no entry (it is reached through "⚙").
constexpr NavEntry kNav[] = {
    {"sync", "⟳", "Sync"},
    {"movements", "📦", "Waste Movements"},
    {"dwt", "🛰", "DWT Submit"},
    {"vehicles", "🚛", "Vehicles"},
    {"customers", "👥", "Customers"},
    {"wastes", "♻", "Wastes"},
    {"import_templates", "📑", "Import Templates"},
};

// A sidebar entry: its label is its text (and so its accessible name); the
// icon sits in a slot of its own width, so labels line up whether the icon is
// a plain glyph or a wider colour emoji. The page shown is its checked state.
class NavButton : public QPushButton {
 public:
  static constexpr int kIconSlot = 24;
  NavButton(const QString& icon, const QString& label, QWidget* parent)
      : QPushButton(label, parent), icon_(icon) {
    setObjectName(QStringLiteral("NavButton"));
    setCheckable(true);
    setProperty("navIcon", icon);
  }
  // Where the label starts: two spaces, the icon's slot, three spaces.
  int labelLeft() const {
    const QFontMetrics fm(font());
    return fm.horizontalAdvance(QStringLiteral("  ")) + kIconSlot +
           fm.horizontalAdvance(QStringLiteral("   "));
  }

 protected:
  // Paints in two passes: the style draws the bevel without text, then icon and label are drawn by
  // hand at fixed positions.
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.text.clear();
    p.drawControl(QStyle::CE_PushButtonBevel, opt);  // background, hover, focus ring from the style sheet
    // Follows the "active" property that _show_view() sets, not the checked state, for both icon
    // and label.
    p.setPen(light_color(property("active").toBool() ? "GREEN" : "MUTED"));
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance(QStringLiteral("  "));
    p.drawText(QRect(left, 0, kIconSlot, height()), Qt::AlignCenter, icon_);
    const int x = labelLeft();
    // Keeps 8 px free at the right and shortens a longer label with an ellipsis. In a 200 px
    // button with the label starting at 44, 200 - 44 - 8 = 148 px remain.
    p.drawText(QRect(x, 0, width() - x - 8, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(text(), Qt::ElideRight, width() - x - 8));
  }

 private:
  QString icon_;
};

}  // namespace

MainWindow::MainWindow(std::shared_ptr<const Services> services, QWidget* parent)
    : QWidget(parent),
      _gui_q(GuiQueue::create()),
      services_(std::move(services)),
      client_(&services_->client()),
      calls_(this, CallRoute{_gui_q, lifeline_.guard(), hub_}),
      exit_calls_(this, _gui_q, exit_lifeline_.guard()) {
  // 1. Title, size, background, icon; the state starts empty.
  setObjectName(QStringLiteral("MainWindow"));
  setAttribute(Qt::WA_StyledBackground);
  setWindowTitle(QStringLiteral("Tarnwick Divovu"));
  resize(1400, 860);
  setMinimumSize(1100, 700);
  const QIcon icon = app_icon();
  if (!icon.isNull()) setWindowIcon(icon);
  drainer_ = new GuiQueueDrainer(_gui_q, kGuiQueueIntervalMs, this);

  // 2. Header bar, body, sidebar.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("HeaderBar"));
  header->setFixedHeight(52);
  buildHeader(header);
  root->addWidget(header);

  auto* body = new QFrame(this);
  body->setObjectName(QStringLiteral("Body"));
  auto* body_lay = new QHBoxLayout(body);
  body_lay->setContentsMargins(0, 0, 0, 0);
  body_lay->setSpacing(0);
  auto* sidebar = new QFrame(body);
  sidebar->setObjectName(QStringLiteral("Sidebar"));
  sidebar->setFixedWidth(220);
  buildSidebar(sidebar);
  body_lay->addWidget(sidebar);
  auto* divider = new QFrame(body);
  divider->setObjectName(QStringLiteral("SidebarDivider"));
  divider->setFixedWidth(1);
  body_lay->addWidget(divider);
  content_ = new QStackedWidget(body);
  content_->setObjectName(QStringLiteral("ContentArea"));
  body_lay->addWidget(content_, 1);
  root->addWidget(body, 1);

  // 3. Every page, once.
  buildPages();

  // 5. Sync first; data, clock, countdown, queue.
  _show_view("sync");
  _clock_timer = new QTimer(this);
  _clock_timer->setInterval(1000);
  connect(_clock_timer, &QTimer::timeout, this, &MainWindow::_tick_clock);
  _countdown_timer = new QTimer(this);
  _countdown_timer->setInterval(1000);
  connect(_countdown_timer, &QTimer::timeout, this, [this] {
    if (auto* sync = syncView()) sync->_tick_countdown();
  });
  drainer_->start();
  fetchEmail();
  _load_data();
  _tick_clock();
  _clock_timer->start();
  _countdown_timer->start();
}

// Makes the same cuts as stopQueue() for a window destroyed without being closed, so late results
// do not reach a window that is gone.
MainWindow::~MainWindow() {
  lifeline_.cut();
  exit_lifeline_.cut();
  _gui_q->close();
}

void MainWindow::buildHeader(QWidget* bar) {
  auto* lay = new QHBoxLayout(bar);
  lay->setContentsMargins(20, 0, 20, 0);
  lay->setSpacing(0);
  lay->addWidget(make_label(QStringLiteral("♻"), 18, false, "GREEN", bar));
  lay->addSpacing(8);
  lay->addWidget(make_label(QStringLiteral("Tarnwick"), 15, true, "TEXT", bar));
  lay->addSpacing(8);
  auto* sub = make_label(QStringLiteral("Divovu"), 11, false, "MUTED", bar);
  sub->setContentsMargins(0, 6, 0, 0);  // sits 3 px lower than the name
  lay->addWidget(sub);
  lay->addStretch(1);

  email_lbl_ = make_label(QString(), 11, false, "MUTED", bar);
  email_lbl_->setObjectName(QStringLiteral("HeaderEmail"));
  lay->addWidget(email_lbl_);
  lay->addSpacing(8);  // the dot read as part of the address when it touched it
  lay->addWidget(make_label(QStringLiteral("·"), 14, false, "SUBTLE", bar));
  lay->addSpacing(16);
  clock_lbl_ = make_label(QString(), 11, false, "MUTED", bar);
  clock_lbl_->setObjectName(QStringLiteral("HeaderClock"));
  lay->addWidget(clock_lbl_);
  lay->addSpacing(16);
  settings_btn_ = make_button(QStringLiteral("⚙"), "secondary", 32, 32, 14, false, bar);
  settings_btn_->setObjectName(QStringLiteral("SettingsButton"));
  // The glyph says nothing to a screen reader or a touch user.
  settings_btn_->setAccessibleName(QStringLiteral("Settings"));
  settings_btn_->setToolTip(QStringLiteral("Settings"));
  connect(settings_btn_, &QPushButton::clicked, this, [this] { _show_view("settings"); });
  lay->addWidget(settings_btn_);
  lay->addSpacing(12);
  sign_out_btn_ = make_button(QStringLiteral("Sign Out"), "secondary", 88, 32, 11, false, bar);
  sign_out_btn_->setObjectName(QStringLiteral("SignOutButton"));
  connect(sign_out_btn_, &QPushButton::clicked, this, &MainWindow::_sign_out);
  lay->addWidget(sign_out_btn_);
}

void MainWindow::buildSidebar(QWidget* bar) {
  auto* lay = new QVBoxLayout(bar);
  lay->setContentsMargins(0, 20, 0, 16);
  lay->setSpacing(0);
  auto* menu = make_label(QStringLiteral("MENU"), 9, true, "MUTED", bar);
  menu->setContentsMargins(20, 0, 0, 0);
  lay->addWidget(menu);
  lay->addSpacing(8);
  for (const NavEntry& e : kNav) {
    auto* b = new NavButton(QString::fromUtf8(e.icon), QString::fromUtf8(e.label), bar);
    b->setProperty("navKey", QString::fromLatin1(e.key));
    // Focus comes by the Tab key only; a mouse click does not move it here.
    b->setFocusPolicy(Qt::TabFocus);
    b->setFixedHeight(44);
    set_font(b, 13);
    b->setCursor(Qt::PointingHandCursor);
    // Copied to a string of its own because the lambda outlives this pass of the loop.
    const std::string key = e.key;
    // toggled, not clicked: an accessible "Toggle" changes the state without a click.
    connect(b, &QPushButton::toggled, this, [this, key](bool) { _show_view(key); });
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(b);
    lay->addLayout(row);
    lay->addSpacing(2);
    _nav_btns[e.key] = b;
  }
  lay->addStretch(1);
  auto* foot = make_label(QStringLiteral("v2.0  ·  Folder Watch"), 9, false, "SUBTLE", bar);
  foot->setContentsMargins(16, 0, 0, 0);
  lay->addWidget(foot);
}

void MainWindow::buildPages() {
  // Sync is shown first, DWT Submit runs its schedule and Waste Movements loads its
  // list from the start: those are built now (the last two keep what they load and
  // build their widgets when first shown). The pick-list, template and settings
  // pages only show what is held (the shared data, the settings), so they wait until
  // the user first opens one and then show what is held at that moment.
  _views.set_pages(
      {"sync", "movements", "dwt", "vehicles", "customers", "wastes", "import_templates", "settings"},
      [this](const std::string& key) { return buildPage(key); });
  for (const char* key : {"sync", "movements", "dwt"}) _views.find(key);
}

Page* MainWindow::buildPage(const std::string& key) {
  Page* p = nullptr;
  if (key == "sync") {
    p = new SyncView(*this);
  } else if (key == "movements") {
    p = new MovementsView(*this);
  } else if (key == "dwt") {
    p = new DwtView(*this);
  } else if (key == "vehicles") {
    p = new VehiclesView(*this);
  } else if (key == "customers") {
    p = new CustomersView(*this);
  } else if (key == "wastes") {
    p = new WastesView(*this);
  } else if (key == "import_templates") {
    p = new ImportTemplatesView(*this);
  } else if (key == "settings") {
    auto* settings = new SettingsView(*this);
    // Saving the settings restarts a running folder watch so it takes the new values.
    settings->setSyncRestart([this] {
      SyncView* sync = syncView();
      if (!sync || !sync->syncRunning()) return false;
      sync->_stop_sync();
      sync->_start_sync();
      return true;
    });
    p = settings;
  }
  if (!p) return nullptr;
  content_->insertWidget(_views.position_of(key), p);
  if (data_loaded_) p->sharedDataChanged(shared_);
  return p;
}

SyncView* MainWindow::syncView() const {
  auto it = _views.built().find("sync");
  return it == _views.built().end() ? nullptr : qobject_cast<SyncView*>(it->second);
}

QWidget* MainWindow::_page_header(QWidget* parent, const QString& title, const QString& subtitle) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("PageHeader"));
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(24, 24, 24, 12);
  lay->setSpacing(0);
  auto* t = make_label(title, 20, true, "TEXT", row);
  t->setObjectName(QStringLiteral("PageTitle"));
  lay->addWidget(t);
  if (!subtitle.isEmpty()) {
    lay->addSpacing(12);
    auto* s = make_label(subtitle, 11, false, "MUTED", row);
    s->setObjectName(QStringLiteral("PageSubtitle"));
    s->setContentsMargins(0, 5, 0, 0);
    lay->addWidget(s);
  }
  // The stretch comes last, so buttons a page adds afterwards land at the right end.
  lay->addStretch(1);
  // If the parent has no box layout, the row is still its child but the caller has to place it.
  if (parent && parent->layout()) {
    if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) box->addWidget(row);
  }
  return row;
}

void MainWindow::_show_view(const std::string& key) {
  auto page = _views.find(key);
  if (page == _views.end()) return;
  _active_nav = key;
  // Every entry, also the one just toggled off by a second click; set quietly,
  // since a toggle is what calls this.
  for (auto& [k, b] : _nav_btns) {
    set_flag(b, "active", k == key);
    const QSignalBlocker quiet(b);
    b->setChecked(k == key);
  }
  const bool changed = content_->currentWidget() != page->second;
  content_->setCurrentWidget(page->second);
  if (changed) page->second->pageShown();
}

Page* MainWindow::shownPage() const {
  return content_ ? qobject_cast<Page*>(content_->currentWidget()) : nullptr;
}

void MainWindow::_records_created() {
  // A page not built yet loads afresh when it is first opened.
  for (auto& [key, page] : _views.built()) page->recordsCreated();
}

void MainWindow::fetchEmail() {
  calls_.call(
      QStringLiteral("email"), [&c = client()] { return get_user(c); },
      [this](const Record& user) {
        email_lbl_->setText(field(user, "email").is_string() ? to_qstring(field_text(user, "email"))
                                                             : QString());
      },
      [](const QString&) {});  // get_user gives null rather than fail
}

void MainWindow::_load_data() {
  if (stopped_ || signing_out_) return;
  const bool with_codes = shared_.ewc_codes.empty() || shared_.dr_codes.empty();
  calls_.call(
      QStringLiteral("_load_data"),
      [&c = client(), with_codes] {
        try {
          return load_shared_data(c, with_codes);
        } catch (const std::exception& e) {
          // Written where it happens, also when the window is gone by the time it arrives.
          std::fprintf(stderr, "%s\n", data_load_error_line(e.what()).c_str());
          std::fflush(stderr);
          log_event(LogKind::load_error, data_load_error_line(e.what()));
          throw;
        }
      },
      [this](SharedData loaded) {
        if (!loaded.codes_loaded) {
          loaded.ewc_codes = std::move(shared_.ewc_codes);
          loaded.dr_codes = std::move(shared_.dr_codes);
        }
        shared_ = std::move(loaded);
        data_loaded_ = true;
        _populate_list_tabs();
        emit dataLoaded();
      },
      [this](const QString& failure) {
        emit companion_bus().loadError(failure);
        const LoadFailureBox box = data_load_failure_box(failure.toStdString());
        if (box.warning)
          show_warning(this, to_qstring(box.title), to_qstring(box.text));
        else
          show_error(this, to_qstring(box.title), to_qstring(box.text));
      });
}

void MainWindow::_populate_list_tabs() {
  for (auto& [key, page] : _views.built()) page->sharedDataChanged(shared_);
}

void MainWindow::_center_dialog(QWidget* dlg, int w, int h) {
  // Pending moves and resizes first, so the position read is the current one.
  QCoreApplication::sendPostedEvents(this, QEvent::LayoutRequest);
  QCoreApplication::sendPostedEvents(this, QEvent::Move);
  QCoreApplication::sendPostedEvents(this, QEvent::Resize);
  const Origin o = center_origin(x(), y(), width(), height(), w, h);
  dlg->resize(w, h);
  dlg->move(o.x, o.y);
}

void MainWindow::_tick_clock() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  clock_lbl_->setText(to_qstring(format_clock(tm)));
}

void MainWindow::stopEngines() {
  // Loads under way are no longer wanted: their transfers end now.
  hub_->cancel_all();
  if (_clock_timer) _clock_timer->stop();
  if (_countdown_timer) _countdown_timer->stop();
  for (auto& [key, page] : _views.built()) page->shutdown();
  for (auto& stop : shutdowns_) {
    try {
      stop();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Stopping failed: %s\n", e.what());
    }
  }
  shutdowns_.clear();
}

// Ends delivery for good. It also cuts exit_lifeline_, so during a sign-out it may run only after
// that call's result has arrived.
void MainWindow::stopQueue() {
  stopped_ = true;
  lifeline_.cut();
  exit_lifeline_.cut();
  drainer_->stop();
  _gui_q->close();
}

bool MainWindow::waitForSubmission(const QString& question, std::function<void()> then) {
  SyncView* sync = syncView();
  ImportReview* review = sync ? sync->importReview() : nullptr;
  if (!review || !review->submitting()) return false;
  if (waiting_for_submission_) return true;
  if (!ask_yes_no(this, QStringLiteral("Submission Under Way"), question)) return true;
  waiting_for_submission_ = true;
  sign_out_btn_->setEnabled(false);
  review->stopSubmissionThen([this, then = std::move(then)] {
    waiting_for_submission_ = false;
    then();
  });
  return true;
}

void MainWindow::_sign_out() {
  if (signing_out_ || stopped_) return;
  if (waitForSubmission(
          QStringLiteral("A submission is under way. Sign out when the rows being written have "
                         "finished?\n\nRows not yet sent stay in the queue for the next submission."),
          [this] { beginSignOut(); }))
    return;
  if (!ask_yes_no(this, QStringLiteral("Sign Out"), QStringLiteral("Sign out of Tarnwick?"))) return;
  beginSignOut();
}

void MainWindow::beginSignOut() {
  if (signing_out_ || stopped_) return;
  signing_out_ = true;
  stopEngines();
  // Results of work still under way are no longer wanted, and its transfers stop.
  lifeline_.cut();
  program_threads().cancel_all();
  // The remembered session goes first: whatever the service says, the next start
  // must ask for the password.
  try {
    if (services_->clear_saved_session) services_->clear_saved_session();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not forget the remembered session: %s\n", e.what());
  }
  sign_out_btn_->setEnabled(false);
  sign_out_btn_->setText(QStringLiteral("Signing out…"));
  setEnabled(false);
  auto done = [this](const std::string& failure) { finishSignOut(to_qstring(failure)); };
  exit_calls_.ordered(
      [&c = client()]() -> std::string {
        // Every thread of this sign-in ends before its session does (the
        // newest first); the cancelled ones end within moments.
        if (!program_threads().join_all(kSignOutJoin))
          std::fprintf(stderr, "Sign-out: %d background thread(s) still working after %lld s\n",
                       program_threads().live(), static_cast<long long>(kSignOutJoin.count() / 1000));
        try {
          c.sign_out();
          return {};
        } catch (const std::exception& e) {
          // The service could not be told; the user still leaves, and this PC
          // forgets the session so nothing goes on in its name from here.
          c.forget_session();
          return e.what();
        }
      },
      done, [done](const QString& failure) { done(failure.toStdString()); });
}

// The order matters: stopQueue() sets stopped_, so closeEvent() does not stop everything again,
// and leaving_ must be set before close(), or closed() would be sent as well.
void MainWindow::finishSignOut(const QString& server_failure) {
  stopQueue();
  leaving_ = true;
  close();
  emit signedOut(server_failure);
}

// Closes from code. Everything is stopped first, so the closeEvent() that close() triggers finds
// stopped_ set and only accepts and signals.
void MainWindow::on_close() {
  if (!stopped_) {
    stopEngines();
    stopQueue();
  }
  close();
}

void MainWindow::quit() {
  quitting_ = true;
  close();
}

void MainWindow::closeEvent(QCloseEvent* e) {
  if (!stopped_ && !leaving_ && !quitting_ && close_to_tray_ && close_to_tray_()) {
    e->ignore();
    hide();
    return;
  }
  // Rows being written are answered before the program ends: leaving at once
  // would end it with writes whose outcome no one has heard.
  const bool was_quitting = quitting_;
  if (!stopped_ && !leaving_ &&
      waitForSubmission(
          QStringLiteral("A submission is under way. Quit when the rows being written have "
                         "finished?\n\nRows not yet sent stay in the queue for the next submission."),
          [this, was_quitting] {
            quitting_ = was_quitting;
            close();
          })) {
    quitting_ = false;  // a "No" leaves the window as it was
    e->ignore();
    return;
  }
  if (!stopped_) {
    stopEngines();
    stopQueue();
  }
  e->accept();
  if (!leaving_) emit closed();
}

}  // namespace tarnwick::ui
