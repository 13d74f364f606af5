/*
 * Connects the main window with the tray icon, the notification policy and the log. Each sync
 * report from the bus updates the tray's state, is applied to the icon and logged, and may then
 * yield a notice that goes through notify(). Closing the window is decided in onCloseRequested(),
 * which either lets it close or keeps the watch running behind the tray. Settings are read again
 * at each use, so a changed switch counts from the next event without being announced here.
 */
#include "ui/tray/companion.h"

#include <QApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "companion/companion_settings.h"
#include "companion/log_file.h"
#include "companion/window_geometry.h"
#include "review/sync_rules.h"
#include "settings/settings.h"
#include "shell/shell_rules.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/page.h"
#include "ui/main_window/sync_view.h"
#include "ui/text.h"
#include "ui/tray/companion_bus.h"
#include "ui/tray/tray_controller.h"

namespace tarnwick::ui {

namespace {

// A failed load gives an empty object, so the callers carry on as if nothing were stored and no
// exception reaches a Qt slot.
Record settings_snapshot() {
  try {
    return settings().load();
  } catch (...) {
    return Record::object();
  }
}

// A failed write is logged and then dropped, so closing or quitting goes on without the setting
// being saved.
void store(std::string_view key, Record value) {
  try {
    settings().set(key, std::move(value));
  } catch (const std::exception& e) {
    log_event(LogKind::failure, std::string("Could not save the settings: ") + e.what());
  }
}

bool flag(const CompanionSetting& s) { return companion_flag(settings_snapshot(), s); }

// Minutes between polls, for how long a quiet engine counts as reaching the backend.
std::chrono::microseconds quiet_time() {
  const Record v = field(settings_snapshot(), "poll_interval_minutes");
  double minutes = v.is_number() ? v.get<double>() : 1.0;
  // Written as a negated comparison so that NaN is replaced too, along with zero and negative
  // values.
  if (!(minutes > 0)) minutes = 1.0;
  // Three poll intervals, held between two minutes and a day: 1 minute gives 180 s, half a minute
  // gives 90 and is raised to 120, and 600 minutes give 108000 and are cut to 86400.
  const double secs = std::max(120.0, 3 * minutes * 60.0);
  return std::chrono::microseconds(static_cast<long long>(std::min(secs, 86400.0) * 1e6));
}

// Goes by the wording of the message, so rewording "Not signed in" where it is produced would stop
// the session notice unless data_load_failure_box() still marks the message as a warning.
bool looks_like_session_end(const std::string& message) {
  return message.find("Not signed in") != std::string::npos || data_load_failure_box(message).warning;
}

}  // namespace

QString Companion::trayHintTitle() { return QStringLiteral("Divovu is still watching"); }
QString Companion::trayHintText() {
  return QStringLiteral(
      "The window is closed, but the folder watch keeps running in the notification area. To end the "
      "program, "
      "right-click the Divovu icon there and choose Quit.");
}

// The window is the parent, so the companion is deleted with it. The bus outlives both, and
// passing this as context to every connection is what ends them at that point.
Companion::Companion(MainWindow& window, CompanionOptions options)
    : QObject(&window), win_(window), opts_(options) {
  setObjectName(QStringLiteral("Companion"));
  policy_.set_enabled(flag(kNotificationsEnabled));
  tray_ = new TrayController(this, opts_.use_system_tray);

  connect(tray_, &TrayController::openRequested, this, &Companion::open);
  connect(tray_, &TrayController::syncNowRequested, this, [this] {
    if (auto* s = win_.syncView()) s->_sync_now();
  });
  connect(tray_, &TrayController::toggleRequested, this, [this] {
    if (auto* s = win_.syncView()) s->_toggle_sync();
  });
  connect(tray_, &TrayController::quitRequested, this, [this] {
    // The placement is saved while the window still has its geometry, before quitting starts.
    savePlacement();
    win_.quit();
  });
  // Signing out of Windows or shutting down: the normal ordered exit.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
    savePlacement();
    win_.quit();
  });
  win_.setCloseToTray([this] { return onCloseRequested(); });

  auto& bus = companion_bus();
  connect(&bus, &CompanionBus::syncStarted, this, [this] {
    tray_->state().started(now_local());
    tray_->apply();
    log_event(LogKind::engine, "Sync started");
    // Done at each start because the watched folder is a setting that may have changed since the
    // last one.
    watchErrorsFolder();
  });
  connect(&bus, &CompanionBus::syncStopped, this, [this] {
    tray_->state().stopped(now_local());
    tray_->apply();
    log_event(LogKind::engine, "Sync stopped");
  });
  connect(&bus, &CompanionBus::syncStatus, this, [this](bool polling, bool connected, const QString& m) {
    tray_->state().status(polling, connected, to_std_string(m), now_local());
    tray_->apply();
    log_event(LogKind::engine, to_std_string(m));
    if (connected) notify(policy_.backend_reached(now_utc()));
    if (!connected && looks_like_session_end(to_std_string(m)))
      notify(policy_.remembered_session_ended(now_utc()));
  });
  connect(&bus, &CompanionBus::syncEntry, this, [this](const Record& e) {
    tray_->state().entry(e, now_local());
    tray_->apply();
    log_event(LogKind::feed, review::last_event_text(e));
    notify(policy_.backend_reached(now_utc()));
  });
  connect(&bus, &CompanionBus::syncError, this, [this](const QString& m) {
    tray_->state().error(to_std_string(m), now_local());
    tray_->apply();
    log_event(LogKind::failure, to_std_string(m));
    if (is_unreachable_report(to_std_string(m))) notify(policy_.poll_failed_unreachable(now_utc()));
  });
  connect(&bus, &CompanionBus::dwtRun, this, [this](bool failed, const QString& t) {
    tray_->state().event(to_std_string(t), now_local());
    tray_->apply();
    log_event(LogKind::dwt, to_std_string(t));
    if (failed) notify(policy_.dwt_run_failed(to_std_string(t), now_utc()));
  });
  connect(&bus, &CompanionBus::loadError, this, [this](const QString& m) {
    // The line itself is written by the load's worker.
    if (looks_like_session_end(to_std_string(m))) notify(policy_.remembered_session_ended(now_utc()));
  });

  quiet_timer_ = new QTimer(this);
  quiet_timer_->setInterval(60 * 1000);
  connect(quiet_timer_, &QTimer::timeout, this, &Companion::checkQuiet);
  quiet_timer_->start();

  restorePlacement();
  installKeys();
}

Companion::~Companion() = default;

// Hiding needs all of these at once: a tray to come back from, an existing sync view, a running
// sync and the stored flag. If one is missing, the window closes for real.
bool Companion::closesToTray() const {
  auto* s = win_.syncView();
  const bool has_tray = tray_->hasSystemTray() || opts_.stand_in_counts_as_tray;
  return has_tray && s && s->syncRunning() && flag(kKeepWatchingWhenClosed);
}

bool Companion::onCloseRequested() {
  // Saved before the decision, so the size and place are kept whether the window hides or closes.
  savePlacement();
  if (!closesToTray()) return false;
  // The hint is shown once and then marked as shown in the settings. It goes straight to the tray
  // and not through notify(), so the notifications switch does not hold it back.
  if (!flag(kTrayHintShown)) {
    tray_->showNotice(Notice{NoticeCause::session_ended, to_std_string(trayHintTitle()),
                             to_std_string(trayHintText()), false});
    store(kTrayHintShown.key, true);
  }
  log_event(LogKind::program, "Window closed to the notification area; the watch goes on");
  return true;
}

void Companion::open() {
  // show() alone would leave a minimised window minimised, so it is restored first.
  if (win_.isMinimized()) win_.showNormal();
  win_.show();
  win_.raise();
  win_.activateWindow();
}

void Companion::checkQuiet() { notify(policy_.quiet_tick(now_utc(), quiet_time())); }

void Companion::notify(const std::optional<Notice>& n) {
  if (!n) return;
  // The flag is read for each notice, so one that arrives after the switch was turned off is
  // neither shown nor logged.
  policy_.set_enabled(flag(kNotificationsEnabled));
  if (!policy_.enabled()) return;
  tray_->showNotice(*n);
  log_event(LogKind::program, "Notice: " + n->title + " — " + n->message);
}

void Companion::savePlacement() {
  if (!win_.isVisible() && win_.geometry().isEmpty()) return;
  const bool maximised = win_.isMaximized();
  // A maximised window reports the screen-filling frame, so its normal frame is stored instead,
  // with the maximised state beside it. Leaving the maximised state after a restart then brings
  // back the earlier size.
  const QRect r = maximised ? win_.normalGeometry() : win_.geometry();
  if (r.width() <= 0 || r.height() <= 0) return;
  const Record rec = placement_to_record(WindowPlacement{{r.x(), r.y(), r.width(), r.height()}, maximised});
  // Writes only when something changed, which spares the settings file a write on every close.
  if (field(settings_snapshot(), kWindowPlacementKey) != rec) store(kWindowPlacementKey, rec);
}

void Companion::restorePlacement() {
  auto saved = placement_from_record(field(settings_snapshot(), kWindowPlacementKey));
  if (!saved) return;
  std::vector<Rect> screens;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect a = s->availableGeometry();
    screens.push_back(Rect{a.x(), a.y(), a.width(), a.height()});
  }
  const QSize min = win_.minimumSize();
  // The saved frame may belong to a screen that is no longer attached, so it is fitted to the
  // areas available now and to the window's minimum size.
  const WindowPlacement p = fit_placement(*saved, screens, min.width(), min.height());
  win_.setGeometry(p.frame.x, p.frame.y, p.frame.w, p.frame.h);
  // Set after the geometry, so the fitted frame remains the one the window returns to when it is
  // no longer maximised.
  if (p.maximised) win_.setWindowState(win_.windowState() | Qt::WindowMaximized);
}

void Companion::installKeys() {
  auto add = [this](const QKeySequence& keys, auto fn) {
    auto* sc = new QShortcut(keys, &win_);
    sc->setContext(Qt::WindowShortcut);
    connect(sc, &QShortcut::activated, this, fn);
  };
  add(QKeySequence(Qt::Key_F5), [this] { reloadFront(); });
  add(QKeySequence::Find, [this] { focusSearch(); });
  // The bound must match the length of kPageKeys: i = 0 binds Ctrl+1 to "sync" and i = 6 binds
  // Ctrl+7 to "import_templates". The key is captured by value because it ends with each turn of
  // the loop.
  for (int i = 0; i < 7; ++i) {
    const std::string key = kPageKeys[i];
    add(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), [this, key] { win_._show_view(key); });
  }
}

void Companion::reloadFront() {
  QWidget* page = win_.contentArea() ? win_.contentArea()->currentWidget() : nullptr;
  if (!page) return;
  // The page's own Refresh, as if clicked; a page without one reloads the shared data.
  for (auto* b : page->findChildren<QPushButton*>()) {
    // The button is found by its label, so a page whose button loses the word "Refresh" falls
    // through to the shared reload. Visibility is tested relative to the page, which skips buttons
    // hidden inside it.
    if (b->isVisibleTo(page) && b->isEnabled() && b->text().contains(QStringLiteral("Refresh"))) {
      b->click();
      return;
    }
  }
  win_._load_data();
}

void Companion::focusSearch() {
  QWidget* page = win_.contentArea() ? win_.contentArea()->currentWidget() : nullptr;
  if (!page) return;
  for (auto* e : page->findChildren<QLineEdit*>()) {
    // A field counts as the search field when its placeholder or accessible name begins with
    // "Search" in any case. If the page has none, the key does nothing.
    const bool search = e->placeholderText().startsWith(QStringLiteral("Search"), Qt::CaseInsensitive) ||
                        e->accessibleName().startsWith(QStringLiteral("Search"), Qt::CaseInsensitive);
    if (search && e->isVisibleTo(page) && e->isEnabled()) {
      e->setFocus(Qt::ShortcutFocusReason);
      e->selectAll();
      return;
    }
  }
}

void Companion::watchErrorsFolder() {
  const Record w = field(settings_snapshot(), "watch_folder");
  const QString folder =
      w.is_string() ? QDir(QString::fromStdString(w.get<std::string>())).filePath(QStringLiteral("errors"))
                    : QString();
  // The same folder with a live watcher keeps its list of seen files, so files that arrived while
  // the sync was stopped are not taken as already known.
  if (folder == errors_folder_ && errors_watch_) return;
  delete errors_watch_;
  errors_watch_ = nullptr;
  errors_folder_ = folder;
  errors_seen_.clear();
  if (folder.isEmpty()) return;
  errors_watch_ = new QFileSystemWatcher(this);
  // The folder may not exist yet (the first pass makes it): watch the parent too.
  errors_watch_->addPath(QFileInfo(folder).absolutePath());
  errors_watch_->addPath(folder);
  connect(errors_watch_, &QFileSystemWatcher::directoryChanged, this, &Companion::errorsFolderChanged);
  errors_listing_ = true;  // the first listing only learns what is there
  errorsFolderChanged();
}

// Lists the folder through the window's caller and compares the result with the previous listing.
// The listing function uses only its own copy of the path, and the members are touched in the
// result handler.
void Companion::errorsFolderChanged() {
  const QString folder = errors_folder_;
  // Takes the flag and clears it in one step, so just one listing after a folder change is treated
  // as the silent first one.
  const bool first = std::exchange(errors_listing_, false);
  win_.calls().call(
      QStringLiteral("companion_errors_folder"),
      [folder] { return QDir(folder).entryList(QDir::Files, QDir::Name); },
      [this, folder, first](const QStringList& now) {
        // The watched folder may have changed while the listing ran, and a late result must not
        // overwrite the new folder's list.
        if (folder != errors_folder_) return;
        // Adding a path that does not exist fails, so a folder created later is added here, once a
        // change in its parent has led to this call.
        if (errors_watch_ && !errors_watch_->directories().contains(folder) && QDir(folder).exists())
          errors_watch_->addPath(folder);
        QStringList fresh;
        for (const QString& f : now)
          if (!errors_seen_.contains(f)) fresh << f;
        // Replaced, not merged: with a and b seen and b and c present, only c is reported, and a
        // is forgotten, so it is reported again if it returns. This comes before the first-listing
        // check, because that listing must still be remembered.
        errors_seen_ = now;
        if (first) return;
        for (const QString& f : fresh) {
          log_event(LogKind::feed, to_std_string(f) + " was moved to the errors folder");
          notify(policy_.file_moved_to_errors(to_std_string(f), now_utc()));
        }
      },
      [](const QString&) {});
}

Companion* attach_companion(MainWindow& window, CompanionOptions options) {
  return new Companion(window, options);
}

}  // namespace tarnwick::ui
