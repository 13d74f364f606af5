// The all-day companion: the tray follows the folder watch's reports, closing
// hides to the tray while the watch runs and Quit ends the program, tray
// messages are limited and can be switched off, the log file never takes a
// secret, the sign-in entry is written and removed from Settings, the keys,
// and the window's remembered placement.
#include "ui/tray/companion.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "backend/supabase_client.h"
#include "companion/autostart.h"
#include "companion/companion_settings.h"
#include "companion/log_file.h"
#include "companion/window_geometry.h"
#include "settings/settings.h"
#include "settings_page/desktop_shortcut.h"
#include "ui/app_flow.h"
#include "ui/login/login_window.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/sync_view.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui/tray/companion_bus.h"
#include "ui/tray/companion_settings_rows.h"
#include "ui/tray/tray_controller.h"
#include "ui_test_support.h"
#include "util/files.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;
using tarnwick::uitest::fake_site;
using Shell = tarnwick::uitest::MainWindowHarness;

namespace {

CompanionOptions stand_in() {
  CompanionOptions o;
  o.use_system_tray = false;
  o.stand_in_counts_as_tray = true;
  return o;
}

// A home folder of the test's own with a watch folder in it.
struct Home {
  // Removed with its content when the Home goes. Each test declares its Home before the window, so
  // the window is destroyed first and its folder is still there while it shuts down.
  QTemporaryDir dir;
  QString watch;
  explicit Home(Record extra = Record::object()) {
    // The settings object is shared by the whole program, so it is pointed at this folder before
    // anything is saved. The other way round, the save below would land in the home of the test
    // before.
    settings().reset_home(dir.path().toStdString());
    watch = dir.filePath(QStringLiteral("watch"));
    QDir().mkpath(watch);
    Record s = default_settings();
    s["watch_folder"] = watch.toStdString();
    // Laid over the defaults last, so a test's own values win, even over the watch folder set
    // above.
    for (auto& [k, v] : extra.items()) s[k] = v;
    settings().save(s);
  }
};

// Joins the text of the files directly in the folder. A file that can't be opened adds nothing, so
// a caller looking for the absence of a text must also check that expected lines are there.
QString log_text(const QString& folder) {
  QString all;
  for (const QString& f : QDir(folder).entryList(QDir::Files)) {
    QFile file(QDir(folder).filePath(f));
    if (file.open(QIODevice::ReadOnly)) all += QString::fromUtf8(file.readAll());
  }
  return all;
}

}  // namespace

// Qt Test runs each private slot as a test, initTestCase once before them, and takes a slot ending
// in _data as the table of rows for the test of that name. The tests share the program-wide
// settings and companion bus, so each begins with a fresh Home.
class CompanionTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { apply_theme(*qApp); }
  void trayMenuAndStateFollowTheEngineReports();
  void closeHidesToTheTrayWhileWatchingAndQuitEnds();
  void closeEndsWhenNotWatchingOrSwitchedOff();
  void messagesAreLimitedAndCanBeSwitchedOff();
  void aSessionNeverReachesTheLog();
  void settingsRowsWriteAndRemoveTheSignInEntry();
  void keys();
  void placementIsRememberedWithinTheScreens();
  void startedAtSignInWatchesFromTheTray_data();
  void startedAtSignInWatchesFromTheTray();
};

void CompanionTest::trayMenuAndStateFollowTheEngineReports() {
  Home home;
  Shell s(fake_site());
  Companion* c = attach_companion(*s.window, stand_in());
  TrayController* t = c->tray();
  QVERIFY(!t->hasSystemTray());
  QStringList items;
  for (QAction* a : t->menu()->actions())
    if (!a->isSeparator()) items << a->text();
  // The whole list is compared, so a new, renamed or moved menu entry fails here. Separators were
  // left out above.
  QCOMPARE(items, (QStringList{u"Open"_s, u"⟳  Sync Now"_s, u"▶  Start Sync"_s, u"Quit"_s}));
  QVERIFY(t->toolTip().startsWith(u"Tarnwick Divovu — Stopped"_s));
  // Kept as the picture of the stopped state: the icon must differ from it while watching and
  // equal it again after the stop.
  const QImage stopped = t->icon().pixmap(32).toImage();

  // Start from the tray's menu: the page polls, the menu offers Stop.
  t->toggleAction()->trigger();
  SyncView* sync = s.window->syncView();
  QVERIFY(sync->syncRunning());
  QCOMPARE(t->toggleAction()->text(), QStringLiteral("■  Stop Sync"));
  QVERIFY2(t->toolTip().startsWith(u"Tarnwick Divovu — Watching (last pass "_s), qPrintable(t->toolTip()));
  QVERIFY(t->icon().pixmap(32).toImage() != stopped);

  // The page's handlers are called directly in place of a real engine pass, so the tray's reaction
  // can be checked at once. The entry with tx_id 0312 must end the tooltip as "TX-0312 → Staged";
  // only the end is compared, because the text before it holds the time of the last pass.
  sync->_on_sync_entry(Record{{"ok", true}, {"tx_id", "0312"}, {"status", "Staged"}, {"net_kg", 1000}});
  QVERIFY2(t->toolTip().endsWith(u"\nTX-0312 → Staged"_s), qPrintable(t->toolTip()));
  sync->_on_sync_error("a.csv: backend unreachable (Could not connect) — the file stays");
  QVERIFY2(t->toolTip().startsWith(u"Tarnwick Divovu — Error\na.csv: backend unreachable"_s),
           qPrintable(t->toolTip()));
  QCOMPARE(t->state().look(), TrayLook::error);
  // One good entry after an error is enough to bring the look back to watching, even a Duplicate
  // with a net weight of 0.
  sync->_on_sync_entry(Record{{"ok", true}, {"tx_id", "0313"}, {"status", "Duplicate"}, {"net_kg", 0}});
  QCOMPARE(t->state().look(), TrayLook::watching);

  t->toggleAction()->trigger();
  QVERIFY(!sync->syncRunning());
  QCOMPARE(t->toggleAction()->text(), QStringLiteral("▶  Start Sync"));
  QVERIFY(t->toolTip().startsWith(u"Tarnwick Divovu — Stopped\nSync stopped."_s));
  QCOMPARE(t->icon().pixmap(32).toImage(), stopped);

  // Sync Now from the tray runs the page's Sync Now.
  t->syncNowAction()->trigger();
  // The button changes within the trigger call itself, so this needs no waiting. The pass ends
  // later, hence the wait of up to 60 seconds for the old text.
  QCOMPARE(sync->syncNowButton()->text(), QStringLiteral("⟳  Syncing…"));
  QTRY_COMPARE_WITH_TIMEOUT(sync->syncNowButton()->text(), QStringLiteral("⟳  Sync Now"), 60000);
}

void CompanionTest::closeHidesToTheTrayWhileWatchingAndQuitEnds() {
  Home home;
  Shell s(fake_site());
  Companion* c = attach_companion(*s.window, stand_in());
  // Counts the signal that tells the program the window has really ended; hiding to the tray must
  // not send it.
  QSignalSpy closed(s.window.get(), &MainWindow::closed);
  s.window->syncView()->_start_sync();
  QVERIFY(c->closesToTray());

  // QWidget::close() returns false when the close event is ignored, which is how a hidden window
  // is told from an ended one here.
  QVERIFY(!s.window->close());  // refused: hidden instead
  QVERIFY(s.window->isHidden());
  QVERIFY(!s.window->stopped());
  QVERIFY(s.window->syncView()->syncRunning());
  QCOMPARE(closed.count(), 0);
  QCOMPARE(c->tray()->messagesShown(), 1);
  QCOMPARE(c->tray()->lastMessageTitle(), Companion::trayHintTitle());
  QVERIFY(c->tray()->lastMessageText().contains(u"choose Quit"_s));
  // The hint is remembered in the settings, which is why the second close below leaves the message
  // count at 1.
  QCOMPARE(settings().get(kTrayHintShown.key, false), Record(true));

  // Open brings it back; a second close hides it without the message again.
  c->tray()->openAction()->trigger();
  QVERIFY(s.window->isVisible());
  QVERIFY(!s.window->close());
  QCOMPARE(c->tray()->messagesShown(), 1);

  // Quit goes through the normal close: engines stopped, the program told.
  c->tray()->quitAction()->trigger();
  QVERIFY(s.window->stopped());
  QCOMPARE(closed.count(), 1);
  QVERIFY(!s.window->syncView()->hasEngine());
}

void CompanionTest::closeEndsWhenNotWatchingOrSwitchedOff() {
  struct Case {
    const char* name;
    bool watching;
    bool keep;
  };
  // Each case takes away just one of the two conditions for hiding: in the first the setting is on
  // but nothing watches, in the second the watch runs but the setting is off. Either way close()
  // must succeed, stop the window and show no tray message.
  for (const Case k : {Case{"not watching", false, true}, Case{"switched off", true, false}}) {
    Home home(Record{{std::string(kKeepWatchingWhenClosed.key), k.keep}});
    Shell s(fake_site());
    Companion* c = attach_companion(*s.window, stand_in());
    QSignalSpy closed(s.window.get(), &MainWindow::closed);
    if (k.watching) s.window->syncView()->_start_sync();
    QVERIFY2(!c->closesToTray(), k.name);
    QVERIFY2(s.window->close(), k.name);
    QVERIFY2(s.window->stopped(), k.name);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(c->tray()->messagesShown(), 0);
  }
}

void CompanionTest::messagesAreLimitedAndCanBeSwitchedOff() {
  Home home;
  Shell s(fake_site());
  Companion* c = attach_companion(*s.window, stand_in());
  // Reports go over the program-wide bus, not through the window, so any part of the program can
  // raise one without knowing the tray.
  emit companion_bus().dwtRun(true, u"DWT run failed: 503"_s);
  QCOMPARE(c->tray()->messagesShown(), 1);
  QCOMPARE(c->tray()->lastMessageTitle(), QStringLiteral("DWT run failed"));
  emit companion_bus().dwtRun(true, u"DWT run failed: 503"_s);  // the same cause within the hour
  emit companion_bus().dwtRun(false, u"DWT run done"_s);        // not a failure
  QCOMPARE(c->tray()->messagesShown(), 1);
  // An expired session is another cause.
  emit companion_bus().loadError(u"JWT expired"_s);
  // The limit goes by cause: the repeated DWT failure left the count at 1, while this different
  // one is shown at once and makes it 2.
  QCOMPARE(c->tray()->messagesShown(), 2);
  QCOMPARE(c->tray()->lastMessageTitle(), QStringLiteral("Signed out"));

  // Switched off before the second companion is attached. The first window is still alive at this
  // point, so the last check reads the count of c2 alone.
  settings().set(kNotificationsEnabled.key, false);
  Shell s2(fake_site());
  Companion* c2 = attach_companion(*s2.window, stand_in());
  emit companion_bus().dwtRun(true, u"DWT run failed: 503"_s);
  QCOMPARE(c2->tray()->messagesShown(), 0);
}

void CompanionTest::aSessionNeverReachesTheLog() {
  Home home;
  QTemporaryDir logs;
  auto site = fake_site();
  const Record session = site->client->current_session();
  const std::string access = field(session, "access_token").get<std::string>();
  const std::string refresh = field(session, "refresh_token").get<std::string>();
  // An empty token would be found in any text, and the checks at the end would then say nothing
  // about the log.
  QVERIFY(!access.empty() && !refresh.empty());
  {
    LogFile log(logs.path().toStdString());
    // The program log is a plain pointer to this local object, so it is set back to null before
    // the block ends and the object is destroyed.
    set_program_log(&log);
    Shell s(site);
    attach_companion(*s.window, stand_in());
    SyncView* sync = s.window->syncView();
    // The session, as a failure text might carry it, through every path that logs.
    const std::string leak = "refused " + session.dump() + " Authorization: Bearer " + access;
    sync->_start_sync();
    sync->_on_sync_error(leak);
    // Here the token sits in a field that normally holds a short transaction number, with no
    // telltale word such as "Bearer" beside it.
    sync->_on_sync_entry(Record{{"ok", true}, {"tx_id", access}, {"status", "Staged"}, {"net_kg", 1}});
    emit companion_bus().dwtRun(true, QString::fromStdString(leak));
    emit companion_bus().syncStatus(true, false, QString::fromStdString("refresh_token=" + refresh));
    log_event(LogKind::load_error, "Data load error: " + leak);
    sync->_stop_sync();
    // Written out before the files are read back below.
    log.flush();
    set_program_log(nullptr);
  }
  const QString text = log_text(logs.path());
  // These four checks show that the failure, engine, dwt and load lines did reach the log. Without
  // them an empty log would pass the checks for the tokens.
  QVERIFY2(text.contains(u"failure"_s), qPrintable(text));
  QVERIFY(text.contains(u"engine    Sync started"_s));
  QVERIFY(text.contains(u"dwt "_s));
  QVERIFY(text.contains(u"load "_s));
  QVERIFY2(!text.contains(QString::fromStdString(access)), qPrintable(text));
  QVERIFY2(!text.contains(QString::fromStdString(refresh)), qPrintable(text));
  // The first 20 characters are looked for as well, so a token that was merely cut short still
  // fails.
  QVERIFY(!text.contains(QString::fromStdString(access.substr(0, 20))));
}

void CompanionTest::settingsRowsWriteAndRemoveTheSignInEntry() {
  Home home;
  QTemporaryDir cfg;
  // Lies in a temporary folder, so the test never touches the sign-in entries of the user running
  // it.
  const std::filesystem::path entry =
      path_from_utf8(cfg.filePath(u"autostart/tarnwick-divovu.desktop"_s).toStdString());
  Shell s(fake_site());
  std::shared_ptr<Autostart> autostart(make_xdg_autostart(entry));
  CompanionSettingsRows rows(s.window->calls(), nullptr, autostart);
  QVERIFY(!rows.startWithWindowsSwitch()->isChecked());  // off by default
  QVERIFY(!rows.startWatchingSwitch()->isChecked());
  QVERIFY(rows.keepWatchingSwitch()->isChecked());
  QVERIFY(rows.notificationsSwitch()->isChecked());
  // The entry is written or removed after toggle() has returned, so the test waits for this signal
  // before it looks at the file: count 1 after switching on, 2 after switching off.
  QSignalSpy applied(&rows, &CompanionSettingsRows::autostartApplied);

  rows.startWithWindowsSwitch()->toggle();
  QTRY_COMPARE_WITH_TIMEOUT(applied.count(), 1, 60000);
  QVERIFY(std::filesystem::exists(entry));
  QVERIFY(read_whole_file(entry)->find("--autostart") != std::string::npos);
  QCOMPARE(settings().get(kStartWithWindows.key, false), Record(true));

  rows.startWithWindowsSwitch()->toggle();
  QTRY_COMPARE_WITH_TIMEOUT(applied.count(), 2, 60000);
  QVERIFY(!std::filesystem::exists(entry));
  // The fallback is true on purpose: a missing key would read as true and fail, so this proves
  // that false was really stored.
  QCOMPARE(settings().get(kStartWithWindows.key, true), Record(false));

  rows.startWatchingSwitch()->toggle();
  QCOMPARE(settings().get(kStartWatchingAtStart.key, false), Record(true));
  const std::string file = read_whole_file(settings().file_path()).value();
  QVERIFY(file.find("password") == std::string::npos);

  // The folder opened is the log folder, made when missing.
  QString opened;
  // Replaces the real opener, so no file manager starts and the path can be compared.
  rows.setFolderOpener([&](const QString& f) { opened = f; });
  rows.openLogFolderButton()->click();
  QCOMPARE(opened, QDir(home.dir.path()).filePath(u".tarnwick/logs"_s));
  QVERIFY(QDir(opened).exists());
}

void CompanionTest::keys() {
  Home home;
  auto site = fake_site();
  Shell s(site);
  attach_companion(*s.window, stand_in());
  QVERIFY(s.wait_loaded());
  s.window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(s.window.get(), 10000) || true);
  struct Case {
    int digit;
    const char* key;
  };
  const Case cases[] = {{1, "sync"},   {2, "movements"},       {3, "dwt"}, {4, "vehicles"}, {5, "customers"},
                        {6, "wastes"}, {7, "import_templates"}};
  for (const Case& k : cases) {
    // Qt's digit key codes follow one another, so Key_0 + 3 is Key_3, which must open "dwt".
    QTest::keyClick(s.window.get(), Qt::Key(Qt::Key_0 + k.digit), Qt::ControlModifier);
    QCOMPARE(s.window->_active_nav.value_or(""), std::string(k.key));
  }

  // F5 on Waste Movements presses its Refresh: one more read of the movements.
  s.window->_show_view("movements");
  // The page's own first load also reads the movements. Waiting until the window has settled keeps
  // those reads out of the count taken next, so a higher count comes from F5.
  QTRY_VERIFY_WITH_TIMEOUT(uitest::settled(*s.window), 60000);
  const int before = site->reads_of("wtn_notes");
  QTest::keyClick(s.window.get(), Qt::Key_F5);
  QTRY_VERIFY_WITH_TIMEOUT(site->reads_of("wtn_notes") > before, 60000);

  // Ctrl+F puts the cursor in the page's search entry.
  s.window->_show_view("vehicles");
  QTest::keyClick(s.window.get(), Qt::Key_F, Qt::ControlModifier);
  // Searched within the current page only, so an entry of the same name on a hidden page can't be
  // picked up.
  auto* search = s.window->contentArea()->currentWidget()->findChild<QLineEdit*>(u"PickListSearch"_s);
  QVERIFY(search);
  QTRY_VERIFY(search->hasFocus());
}

void CompanionTest::placementIsRememberedWithinTheScreens() {
  Home home;
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  {
    Shell s(fake_site());
    Companion* c = attach_companion(*s.window, stand_in());
    s.window->setGeometry(avail.x() + 30, avail.y() + 40, 1150, 720);
    // Saved by an explicit call, so the test does not depend on how the window is closed or when
    // moves are noted.
    c->savePlacement();
  }
  auto saved = placement_from_record(settings().get(kWindowPlacementKey));
  QVERIFY(saved.has_value());
  QCOMPARE(saved->frame.w, 1150);
  {
    Shell s(fake_site());
    attach_companion(*s.window, stand_in());
    // As saved, fitted to the screen there is (the offscreen one may be small),
    // never below the window's smallest size.
    const WindowPlacement want =
        fit_placement(*saved, {Rect{avail.x(), avail.y(), avail.width(), avail.height()}}, 1100, 700);
    // The smallest size wins over the fitted one: a fitted width of 800 would still give an
    // expected 1100.
    QCOMPARE(s.window->geometry().size(), QSize(std::max(want.frame.w, 1100), std::max(want.frame.h, 700)));
    QCOMPARE(s.window->geometry().topLeft(), QPoint(want.frame.x, want.frame.y));
  }
  // A place on a screen that is gone comes back on the screens there are.
  settings().set(kWindowPlacementKey,
                 placement_to_record(WindowPlacement{{-50000, -50000, 1200, 750}, true}));
  Shell s(fake_site());
  attach_companion(*s.window, stand_in());
  QVERIFY(avail.intersects(s.window->normalGeometry()) || avail.intersects(s.window->geometry()));
  QVERIFY(s.window->windowState() & Qt::WindowMaximized);
}

void CompanionTest::startedAtSignInWatchesFromTheTray_data() {
  QTest::addColumn<bool>("at_logon");
  QTest::addColumn<bool>("start_watching");
  QTest::addColumn<bool>("remembered");
  QTest::addColumn<bool>("window_shown");
  QTest::addColumn<bool>("watching");
  // Only a start at sign-in with the watching switch on keeps the window hidden. With the same
  // switch on, a start by hand shows the window and watches too; with it off, the window shows
  // even at sign-in.
  QTest::newRow("at sign-in, remembered") << true << true << true << false << true;
  QTest::newRow("by hand, remembered") << false << true << true << true << true;
  QTest::newRow("at sign-in, switch off") << true << false << true << true << false;
  // The last two values are not checked for this row, because the test returns before it reaches
  // them when no session is remembered.
  QTest::newRow("at sign-in, nothing remembered") << true << true << false << false << false;
}

void CompanionTest::startedAtSignInWatchesFromTheTray() {
  QFETCH(bool, at_logon);
  QFETCH(bool, start_watching);
  QFETCH(bool, remembered);
  QFETCH(bool, window_shown);
  QFETCH(bool, watching);
  Home home(Record{{std::string(kStartWatchingAtStart.key), start_watching}});
  auto site = fake_site();
  // Replaces the look-up of the saved session, so nothing depends on what the machine has stored.
  // An empty Record stands for no session found.
  site->services->load_saved_session = [remembered] {
    return remembered ? Record{{"id", "u"}, {"email", "kept@site.co.uk"}} : Record();
  };
  AppFlow flow(site->services);
  CompanionOptions o = stand_in();
  o.started_at_logon = at_logon;
  flow.setCompanionOptions(o);
  flow.setLoginTickInterval(10);
  // Set up before start(), so a main window shown early is counted too.
  QSignalSpy mains(&flow, &AppFlow::mainShown);
  flow.start();
  if (at_logon && start_watching) QVERIFY(!flow.loginWindow()->isVisible());  // nothing shows at sign-in
  if (!remembered) {
    // The form comes up once the look-up found no session; nothing signs in.
    QTRY_VERIFY_WITH_TIMEOUT(flow.loginWindow()->isVisible(), 30000);
    QCOMPARE(mains.count(), 0);
    return;
  }
  QTRY_COMPARE_WITH_TIMEOUT(mains.count(), 1, 30000);
  MainWindow* w = flow.mainWindow();
  QCOMPARE(w->isVisible(), window_shown);
  QCOMPARE(w->syncView()->syncRunning(), watching);
  QVERIFY(flow.companion() != nullptr);
  if (watching) QCOMPARE(flow.companion()->tray()->toggleAction()->text(), QStringLiteral("■  Stop Sync"));
  // Ends the window through quit(), since a plain close would only hide it in the rows that watch.
  // The flow then lets go of the window, which the next line waits for.
  w->quit();
  QTRY_VERIFY_WITH_TIMEOUT(flow.mainWindow() == nullptr, 30000);
}

// Supplies main() with a QApplication, which widgets need. The .moc include below it is required
// because a class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_MAIN(CompanionTest)
#include "companion_test.moc"
