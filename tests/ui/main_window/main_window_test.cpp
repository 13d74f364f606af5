// The main window shell: layout and sidebar, the page header, the clock, the
// data load and its two boxes, _center_dialog, sign-out and close (also while
// slow requests are still out), and the hand-over between the two windows.
#include "ui/main_window/main_window.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QWheelEvent>
#include <QtTest>
#include <atomic>

#include "backend/supabase_client.h"
#include "integration_support.h"
#include "shell/shell_rules.h"
#include "ui/app_flow.h"
#include "ui/gui_queue.h"
#include "ui/login/login_window.h"
#include "ui/main_window/import_review.h"
#include "ui/main_window/pick_list_views.h"
#include "ui/main_window/settings_view.h"
#include "ui/main_window/sync_view.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui_test_support.h"
#include "util/cancel.h"
#include "util/thread_owner.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;
using tarnwick::uitest::fake_site;
using tarnwick::uitest::Gate;
using tarnwick::uitest::ScriptedPrompter;
using Shell = tarnwick::uitest::MainWindowHarness;

namespace {

// The whole path has to match, so a longer path under the same prefix does not count. Where a
// group of paths is meant, as for /rest/v1/ in signOutWhileSlowRequestsAreOut, the test searches
// the url itself.
bool path_is(const Request& r, const std::string& path) { return fake::FakeBackend::path_of(r.url) == path; }

// findChildren searches the whole tree below w, so labels inside nested frames and hidden labels
// are collected too.
QStringList label_texts(QWidget* w) {
  QStringList out;
  for (auto* l : w->findChildren<QLabel*>()) out << l->text();
  return out;
}

}  // namespace

// Qt Test runs the private slots as tests in the order declared here. A slot ending in _data fills
// a table, and the slot of the same name without the ending runs once per row. The tests build
// their own site and window, so apart from the theme on the application they share no state and
// can be run one at a time by name.
class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test calls this once before the first test. The theme goes on the application, so windows
  // built later have it when their pixels are compared with light_color.
  void initTestCase() { apply_theme(*qApp); }
  void layoutAndTitles();
  void sidebarHighlightsTheShownPage();
  void settingsThroughTheGearHasNoHighlight();
  void emailComesFromAWorker();
  void clockText_data();
  void clockText();
  void clockTicks();
  void pageHeader();
  void centerOrigin_data();
  void centerOrigin();
  void centerDialogPlacesOverTheWindow();
  void dataLoadReplacesListsAndRebuilds();
  void unopenedPagesAreBuiltWhenFirstOpened();
  void dataLoadFailureBoxes_data();
  void dataLoadFailureBoxes();
  void signOutAnsweredNo();
  void signOutAnsweredYes();
  void signOutWhenTheServiceCannotBeTold();
  void signOutWhileSlowRequestsAreOut();
  void closeWhileSlowRequestsAreOut();
  void flowSignInSignOutSignIn();
  void backendDataLoad();
  void backendNoNetworkGivesDataLoadError();
  void wheelPassesOverEveryUnfocusedBox();
  void anUnreadableProfileIsThePagesErrorNeverTheOwnAccount();
};

void MainWindowTest::layoutAndTitles() {
  Shell s(fake_site());
  MainWindow* w = s.window.get();
  QCOMPARE(w->windowTitle(), QStringLiteral("Tarnwick Divovu"));
  QCOMPARE(w->size(), QSize(1400, 860));
  QCOMPARE(w->minimumSize(), QSize(1100, 700));
  QVERIFY(!w->windowIcon().isNull());
  const QStringList texts = label_texts(w);
  // The texts hold characters outside ASCII, so they are decoded as UTF-8. The second argument of
  // QVERIFY2 names the text that was not found.
  for (const char* t : {"♻", "Tarnwick", "Divovu", "·", "MENU", "v2.0  ·  Folder Watch"})
    QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
  QCOMPARE(w->settingsButton()->text(), QStringLiteral("⚙"));
  QCOMPARE(w->settingsButton()->size(), QSize(32, 32));
  QCOMPARE(w->signOutButton()->text(), QStringLiteral("Sign Out"));
  QCOMPARE(w->signOutButton()->size(), QSize(88, 32));
  // Eight pages, built once, in order; seven sidebar entries.
  QCOMPARE(int(w->_views.size()), 8);
  // The array gives both the keys and the expected positions in the content area, so moving a page
  // means changing its place here.
  const char* order[] = {"sync",   "movements",        "dwt",     "vehicles", "customers",
                         "wastes", "import_templates", "settings"};
  // This loop has to finish before the positions are compared. With unopened pages left out, a
  // later page sits at a lower index: settings is at 4 in unopenedPagesAreBuiltWhenFirstOpened and
  // at 7 here.
  for (int i = 0; i < 8; ++i) {
    Page* page = w->_views.at(order[i]);  // a page not opened yet is built now
    QVERIFY(page);
  }
  for (int i = 0; i < 8; ++i) QCOMPARE(w->contentArea()->widget(i), w->_views.at(order[i]));
  QCOMPARE(int(w->_nav_btns.size()), 7);
  // Label and icon apart: the label is the entry's text (its accessible name).
  const std::vector<std::tuple<const char*, const char*, const char*>> entries{
      {"sync", "⟳", "Sync"},
      {"movements", "📦", "Waste Movements"},
      {"dwt", "🛰", "DWT Submit"},
      {"vehicles", "🚛", "Vehicles"},
      {"customers", "👥", "Customers"},
      {"wastes", "♻", "Wastes"},
      {"import_templates", "📑", "Import Templates"}};
  for (const auto& [key, icon, label] : entries) {
    QCOMPARE(w->_nav_btns.at(key)->text(), QString::fromUtf8(label));
    QCOMPARE(w->_nav_btns.at(key)->property("navIcon").toString(), QString::fromUtf8(icon));
  }
  // Settings is a page without a sidebar entry; it is reached through the gear button.
  QVERIFY(!w->_nav_btns.count("settings"));
  QCOMPARE(w->_nav_btns.at("dwt")->height(), 44);
  // Header bar CARD, sidebar SURFACE, window BG behind them.
  const QImage img = w->grab().toImage();
  // The points depend on the layout: y = 3 is in the header bar, x = 5 is inside the sidebar and x
  // = 220 is on the line at its edge. A change to the sidebar's width moves that line and needs a
  // new x here.
  QCOMPARE(img.pixelColor(700, 3), light_color("CARD"));
  QCOMPARE(img.pixelColor(5, 600), light_color("SURFACE"));
  QCOMPARE(img.pixelColor(220, 600), light_color("BORDER"));
}

void MainWindowTest::sidebarHighlightsTheShownPage() {
  Shell s(fake_site());
  MainWindow* w = s.window.get();
  // _active_nav may be unset. value_or turns that into an empty string, so the comparison reports
  // a mismatch.
  QCOMPARE(w->_active_nav.value_or(""), std::string("sync"));
  QCOMPARE(w->contentArea()->currentWidget(), w->_views.at("sync"));
  QVERIFY(w->_nav_btns.at("sync")->property("active").toBool());
  QTest::mouseClick(w->_nav_btns.at("wastes"), Qt::LeftButton);
  QCOMPARE(w->_active_nav.value_or(""), std::string("wastes"));
  QCOMPARE(w->contentArea()->currentWidget(), w->_views.at("wastes"));
  QVERIFY(w->_nav_btns.at("wastes")->property("active").toBool());
  QVERIFY(!w->_nav_btns.at("sync")->property("active").toBool());
  // The active entry is RAISED with GREEN text; the others transparent.
  const QImage img = w->grab().toImage();
  // Picks the pixel 6 in from the entry's right edge and half way down. The point is mapped to
  // window coordinates because the image shows the whole window, not the single button.
  auto spot = [&](const char* key) {
    QPushButton* b = w->_nav_btns.at(key);
    return img.pixelColor(b->mapTo(w, QPoint(b->width() - 6, b->height() / 2)));
  };
  QCOMPARE(spot("wastes"), light_color("RAISED"));
  QCOMPARE(spot("sync"), light_color("SURFACE"));

  // A screen reader's toggle shows the page too, and a second click on the shown
  // page's entry keeps it shown and checked.
  QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(w->_nav_btns.at("movements"));
  // Both the interface and its action part may be null, and the next line dereferences them.
  QVERIFY(acc && acc->actionInterface());
  acc->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QCOMPARE(w->contentArea()->currentWidget(), w->_views.at("movements"));
  QVERIFY(w->_nav_btns.at("movements")->isChecked());
  QVERIFY(!w->_nav_btns.at("wastes")->isChecked());
  // A checkable button left to itself would uncheck on this click, leaving the shown page without
  // a highlight.
  QTest::mouseClick(w->_nav_btns.at("movements"), Qt::LeftButton);
  QCOMPARE(w->contentArea()->currentWidget(), w->_views.at("movements"));
  QVERIFY(w->_nav_btns.at("movements")->isChecked());
}

void MainWindowTest::settingsThroughTheGearHasNoHighlight() {
  Shell s(fake_site());
  MainWindow* w = s.window.get();
  QTest::mouseClick(w->settingsButton(), Qt::LeftButton);
  QCOMPARE(w->contentArea()->currentWidget(), w->_views.at("settings"));
  // The shown page is recorded even when no sidebar entry stands for it, so _active_nav and the
  // highlight are separate things to keep in step.
  QCOMPARE(w->_active_nav.value_or(""), std::string("settings"));
  for (auto& [key, b] : w->_nav_btns) QVERIFY2(!b->property("active").toBool(), key.c_str());
}

void MainWindowTest::emailComesFromAWorker() {
  auto site = fake_site(true, "someone@site.co.uk");
  // It starts as true so that the test also fails when the request is never made. It is atomic
  // because the intercept writes it on the requesting thread while the test's thread reads it.
  std::atomic<bool> on_gui_thread{true};
  auto* gui = QThread::currentThread();
  // The intercept is called on the thread that makes the request, which is what the comparison
  // relies on. Returning nullopt leaves the answer to the fake backend.
  site->backend->intercept = [&](const Request& r) -> std::optional<Response> {
    if (path_is(r, "/auth/v1/user")) on_gui_thread = QThread::currentThread() == gui;
    return std::nullopt;
  };
  Shell s(site);
  QTRY_COMPARE_WITH_TIMEOUT(s.window->emailLabel()->text(), QStringLiteral("someone@site.co.uk"), 30000);
  QVERIFY(!on_gui_thread.load());
  // No user: the label stays empty (and the data load says so in its box).
  ScriptedPrompter prompter;
  // The prompter is declared before this window so that it is in place when the failed load opens
  // its box.
  Shell t(fake_site(false));
  // The workers are waited for before the queue is read. The other way round, pending() could be 0
  // simply because a worker had not yet put its result.
  QVERIFY(wait_for_workers(30000));
  // Every worker's result is queued now; once the queue is empty the e-mail's has run.
  QTRY_COMPARE_WITH_TIMEOUT(t.window->_gui_q->pending(), 0, 30000);
  QCOMPARE(t.window->emailLabel()->text(), QString());
}

void MainWindowTest::clockText_data() {
  QTest::addColumn<int>("year");
  QTest::addColumn<int>("month");  // 0-11
  QTest::addColumn<int>("day");
  QTest::addColumn<int>("h");
  QTest::addColumn<int>("m");
  QTest::addColumn<int>("s");
  QTest::addColumn<QString>("text");
  // Month 2 is March because months count from 0, and the one-digit day, hour, minute and second
  // must each gain a leading zero.
  QTest::newRow("padded") << 2025 << 2 << 5 << 4 << 3 << 9 << "05 Mar 2025  04:03:09";
  QTest::newRow("december evening") << 2026 << 11 << 20 << 22 << 35 << 43 << "20 Dec 2026  22:35:43";
  // The lowest month, day and time together: month 0 must come out as Jan, and midnight as
  // 00:00:00.
  QTest::newRow("january midnight") << 2027 << 0 << 1 << 0 << 0 << 0 << "01 Jan 2027  00:00:00";
}

void MainWindowTest::clockText() {
  QFETCH(int, year);
  QFETCH(int, month);
  QFETCH(int, day);
  QFETCH(int, h);
  QFETCH(int, m);
  QFETCH(int, s);
  QFETCH(QString, text);
  // The braces zero the fields that are not set below, such as the weekday, so format_clock gets
  // no leftover values.
  std::tm t{};
  // tm_year counts from 1900, so 2025 is stored as 125.
  t.tm_year = year - 1900;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  QCOMPARE(QString::fromStdString(format_clock(t)), text);
}

void MainWindowTest::clockTicks() {
  Shell s(fake_site());
  // The pattern is anchored at both ends and wants two spaces between date and time, so extra text
  // or a one-digit day does not match.
  static const QRegularExpression re(QStringLiteral("^\\d\\d [A-Z][a-z]{2} \\d{4}  \\d\\d:\\d\\d:\\d\\d$"));
  QVERIFY2(re.match(s.window->clockLabel()->text()).hasMatch(), qPrintable(s.window->clockLabel()->text()));
  QVERIFY(s.window->_clock_timer->isActive());
  QCOMPARE(s.window->_clock_timer->interval(), 1000);
  QVERIFY(s.window->_countdown_timer->isActive());
  // The Sync page's countdown is ticked every second.
  const int before = s.window->syncView()->countdownTicks();
  QTRY_VERIFY_WITH_TIMEOUT(s.window->syncView()->countdownTicks() > before, 30000);
}

void MainWindowTest::pageHeader() {
  Shell s(fake_site());
  QWidget page;
  // The page gets its layout before _page_header is called, because the header row is added to
  // that layout.
  auto* lay = new QVBoxLayout(&page);
  QWidget* row =
      s.window->_page_header(&page, QStringLiteral("Vehicles"), QStringLiteral("Registered vehicles"));
  QCOMPARE(lay->count(), 1);  // added to the page
  auto* hl = qobject_cast<QHBoxLayout*>(row->layout());
  QVERIFY(hl);
  const QMargins m = hl->contentsMargins();
  // The order is left, top, right, bottom, so the row has 24 pixels on three sides and 12 below.
  QCOMPARE(m, QMargins(24, 24, 24, 12));
  auto* title = row->findChild<QLabel*>(QStringLiteral("PageTitle"));
  auto* sub = row->findChild<QLabel*>(QStringLiteral("PageSubtitle"));
  QCOMPARE(title->text(), QStringLiteral("Vehicles"));
  QCOMPARE(title->font().pointSizeF(), 20.0);
  QVERIFY(title->font().bold());
  QCOMPARE(sub->text(), QStringLiteral("Registered vehicles"));
  QCOMPARE(sub->font().pointSizeF(), 11.0);
  QCOMPARE(sub->property("tone").toString(), QStringLiteral("MUTED"));
  // A page adds its buttons at the right end.
  auto* add = new QPushButton(QStringLiteral("+ Add Vehicle"), row);
  hl->addWidget(add);
  // addWidget appends, so the button is last and sits to the right of whatever the header put in
  // the row.
  QCOMPARE(hl->indexOf(add), hl->count() - 1);
  // Without a subtitle argument the label is not created at all; an empty label would still be
  // found by its object name.
  QWidget* bare = s.window->_page_header(&page, QStringLiteral("Sync"));
  QVERIFY(!bare->findChild<QLabel*>(QStringLiteral("PageSubtitle")));
  // Every page has its header (a page may build its widgets when first opened).
  for (const char* key : {"dwt", "settings"}) s.window->_show_view(key);
  QCOMPARE(s.window->_views.at("dwt")->findChild<QLabel*>(QStringLiteral("PageTitle"))->text(),
           QStringLiteral("DWT Submit"));
  QCOMPARE(s.window->_views.at("settings")->findChild<QLabel*>(QStringLiteral("PageSubtitle"))->text(),
           QStringLiteral("Configure application defaults"));
}

// The columns are the window's position and size, then the dialog's size, then the expected top
// left corner of the dialog.
void MainWindowTest::centerOrigin_data() {
  QTest::addColumn<int>("x");
  QTest::addColumn<int>("y");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("w");
  QTest::addColumn<int>("h");
  QTest::addColumn<int>("ex");
  QTest::addColumn<int>("ey");
  // 100 + (1400 - 480) / 2 = 560 across and 50 + (860 - 680) / 2 = 140 down.
  QTest::newRow("even") << 100 << 50 << 1400 << 860 << 480 << 680 << 560 << 140;
  // Half of 1401 - 540 is 430.5 and half of 861 - 660 is 100.5; the half pixel is dropped in both.
  QTest::newRow("odd rounds down") << 0 << 0 << 1401 << 861 << 540 << 660 << 430 << 100;
  QTest::newRow("second monitor") << 1920 << 0 << 1400 << 860 << 500 << 440 << 2370 << 210;
  // Half of 300 - 501 is -100.5, which has to become -101 so that 10 - 101 gives -91. Plain C++
  // integer division cuts towards zero, giving -100 and so -90; the rounding must be downwards for
  // negative values too.
  QTest::newRow("larger dialog starts left and above") << 10 << 10 << 300 << 200 << 501 << 401 << -91 << -91;
  // A window on a screen to the left of the main one has a negative x: -1500 + (1100 - 540) / 2 =
  // -1220, and -20 + (700 - 600) / 2 = 30. The result is not clamped to zero.
  QTest::newRow("negative origin") << -1500 << -20 << 1100 << 700 << 540 << 600 << -1220 << 30;
}

void MainWindowTest::centerOrigin() {
  QFETCH(int, x);
  QFETCH(int, y);
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, w);
  QFETCH(int, h);
  QFETCH(int, ex);
  QFETCH(int, ey);
  const Origin o = center_origin(x, y, width, height, w, h);
  QCOMPARE(o.x, ex);
  QCOMPARE(o.y, ey);
}

void MainWindowTest::centerDialogPlacesOverTheWindow() {
  Shell s(fake_site());
  s.window->move(120, 80);
  // The dialog is a local child of the window. Being declared after s it is destroyed first and
  // leaves its parent's child list, so the window does not delete it a second time.
  QDialog dlg(s.window.get());
  s.window->_center_dialog(&dlg, 540, 660);
  QCOMPARE(dlg.size(), QSize(540, 660));
  // The expected place is worked out from where the window really is, since the platform may not
  // put it at exactly 120, 80.
  const Origin o =
      center_origin(s.window->x(), s.window->y(), s.window->width(), s.window->height(), 540, 660);
  QCOMPARE(dlg.pos(), QPoint(o.x, o.y));
}

void MainWindowTest::dataLoadReplacesListsAndRebuilds() {
  auto site = fake_site();
  // The tables are filled before the window is made, because making it starts the data load.
  site->tables["wtn_pick_list_customers_v2"] =
      Record::array({Record{{"id", "c1"}, {"business_name", "Acme"}}});
  site->tables["wtn_pick_list_vehicles"] = Record::array({Record{{"id", "v1"}}, Record{{"id", "v2"}}});
  // The profile row carries the signed-in user's id, which is how it becomes own_profile.
  site->tables["a_tw_profiles"] = Record::array({Record{{"id", site->user_id}, {"company_name", "Own Co"}}});
  site->tables["wtn_ref_ewc_codes"] = Record::array({Record{{"code", "17 01 01"}}});
  site->tables["dwt_dr_codes"] = Record::array({Record{{"code", "R13"}}});
  Shell s(site);
  // Asking for the page builds it. Its count then reaches 1 either through the load's result or,
  // had the data been there already, on being built.
  auto* vehicles = qobject_cast<VehiclesView*>(s.window->_views.at("vehicles"));
  QTRY_COMPARE_WITH_TIMEOUT(vehicles->rebuilds(), 1, 30000);
  QCOMPARE(s.window->shared().customers.size(), size_t(1));
  QCOMPARE(s.window->shared().vehicles.size(), size_t(2));
  QCOMPARE(field_text(s.window->shared().own_profile, "company_name"), std::string("Own Co"));
  QCOMPARE(s.window->shared().ewc_codes.size(), size_t(1));
  // A reload reads the codes only while they are empty, and keeps them.
  QSignalSpy loaded(s.window.get(), &MainWindow::dataLoaded);
  s.window->_load_data();
  QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 30000);
  // Two reads are the first load and the reload. The two code tables below stay at one read
  // because their lists were no longer empty.
  QCOMPARE(site->reads_of("wtn_pick_list_vehicles"), 2);
  QCOMPARE(site->reads_of("wtn_ref_ewc_codes"), 1);
  QCOMPARE(site->reads_of("dwt_dr_codes"), 1);
  QCOMPARE(s.window->shared().ewc_codes.size(), size_t(1));
  QCOMPARE(s.window->shared().dr_codes.size(), size_t(1));
  QCOMPARE(vehicles->rebuilds(), 2);
}

// The pick-list, template and settings pages wait until first opened, then show the data
// held at that moment and sit in their place among the pages; the rest are there from
// the start.
void MainWindowTest::unopenedPagesAreBuiltWhenFirstOpened() {
  auto site = fake_site();
  site->tables["wtn_pick_list_vehicles"] = Record::array({Record{{"id", "v1"}}, Record{{"id", "v2"}}});
  Shell s(site);
  // The load has to be over before a page is opened, or the page could not be shown to start from
  // data already held.
  QVERIFY(s.wait_loaded());
  // built() looks at the pages that exist without making one. _views.at() would build the very
  // page being asked about and make the check useless.
  const auto built = [&](const char* key) { return s.window->_views.built().count(key) == 1; };
  for (const char* key : {"sync", "movements", "dwt"}) QVERIFY2(built(key), key);
  for (const char* key : {"vehicles", "customers", "wastes", "import_templates", "settings"})
    QVERIFY2(!built(key), key);
  // The size counts the pages still to be built as well, so it is 8 from the start.
  QCOMPARE(int(s.window->_views.size()), 8);

  s.window->_nav_btns.at("vehicles")->click();
  QVERIFY(built("vehicles"));
  auto* vehicles = qobject_cast<VehiclesView*>(s.window->_views.built().at("vehicles"));
  QVERIFY(vehicles);
  QCOMPARE(s.window->contentArea()->currentWidget(), vehicles);
  QCOMPARE(s.window->contentArea()->indexOf(vehicles), 3);  // after sync, movements, dwt
  QCOMPARE(vehicles->rebuilds(), 1);                        // told of the data already held
  QCOMPARE(vehicles->table()->totalCount(), 2);
  // Built once: opened again, the same page; a reload reaches it like the others.
  s.window->_nav_btns.at("sync")->click();
  s.window->_nav_btns.at("vehicles")->click();
  QCOMPARE(s.window->_views.at("vehicles"), vehicles);
  QSignalSpy loaded(s.window.get(), &MainWindow::dataLoaded);
  s.window->_load_data();
  QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 30000);
  // One rebuild from when the page was built and one from the reload; opening the page again added
  // none.
  QCOMPARE(vehicles->rebuilds(), 2);
  // The reload reaches the pages that exist and does not build the others.
  QVERIFY(!built("customers"));
  // Settings, through the gear, comes last among the pages built.
  s.window->settingsButton()->click();
  QVERIFY(built("settings"));
  // With customers, wastes and import_templates not built, the pages are sync, movements, dwt,
  // vehicles and settings, which puts settings at 4.
  QCOMPARE(s.window->contentArea()->indexOf(s.window->_views.built().at("settings")), 4);
  QCOMPARE(s.window->contentArea()->currentWidget(), s.window->_views.built().at("settings"));
}

// The first six rows are texts that must be taken for an ended session, in differing letter case;
// the last two must fall through to the general box.
void MainWindowTest::dataLoadFailureBoxes_data() {
  QTest::addColumn<QString>("failure");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("title");
  QTest::newRow("jwt lower") << "jwt expired"
                             << "warning"
                             << "Session Expired";
  QTest::newRow("JWT upper") << "JWT expired (HTTP 401, PGRST301)"
                             << "warning"
                             << "Session Expired";
  QTest::newRow("Jwt mixed") << "Invalid Jwt signature"
                             << "warning"
                             << "Session Expired";
  // Neither "jwt" nor "unauthorized" occurs here, so the status number alone has to be enough.
  QTest::newRow("401 alone") << "HTTP 401"
                             << "warning"
                             << "Session Expired";
  QTest::newRow("not authenticated") << "Not Authenticated"
                                     << "warning"
                                     << "Session Expired";
  QTest::newRow("unauthorized") << "UNAUTHORIZED request"
                                << "warning"
                                << "Session Expired";
  QTest::newRow("no network") << "Could not connect to 127.0.0.1: Connection refused"
                              << "error"
                              << "Data Load Error";
  QTest::newRow("timeout") << "Operation timed out after 60000 milliseconds"
                           << "error"
                           << "Data Load Error";
}

void MainWindowTest::dataLoadFailureBoxes() {
  QFETCH(QString, failure);
  QFETCH(QString, kind);
  QFETCH(QString, title);
  ScriptedPrompter prompter;
  auto site = fake_site();
  const std::string text = failure.toStdString();
  // The failure is set before the window exists, since the load starts with the window.
  site->fail("/rest/v1/wtn_pick_list_customers_v2", text);
  Shell s(site);
  QTRY_COMPARE_WITH_TIMEOUT(int(prompter.prompts().size()), 1, 30000);
  const auto& p = prompter.prompts()[0];
  QCOMPARE(QString::fromStdString(p.kind), kind);
  QCOMPARE(p.title, title);
  // The failure text is expected unchanged after "Detail: " in both boxes; the kind decides only
  // the wording before it.
  const QString expected =
      kind == u"warning"_s
          ? QStringLiteral(
                "Your session has expired.\n\nPlease sign out and sign back in to reconnect.\n\nDetail: ") +
                failure
          : QStringLiteral(
                "Could not load your Tarnwick data.\n\nCheck your internet connection. If this keeps "
                "happening, sign out and back in.\n\nDetail: ") +
                failure;
  QCOMPARE(p.text, expected);
  QVERIFY(s.window->shared().customers.empty());  // nothing replaced
  // The log line has the same prefix for both kinds of failure.
  QCOMPARE(QString::fromStdString(data_load_error_line(text)), QStringLiteral("Data load error: ") + failure);
}

void MainWindowTest::signOutAnsweredNo() {
  ScriptedPrompter prompter;
  // The answer is scripted before the click because the click's handler asks the question and gets
  // its answer before mouseClick returns.
  prompter.answer_yes_no(false);
  auto site = fake_site();
  std::atomic<int> cleared{0};
  site->services->clear_saved_session = [&] { ++cleared; };
  Shell s(site);
  QSignalSpy out(s.window.get(), &MainWindow::signedOut);
  QTest::mouseClick(s.window->signOutButton(), Qt::LeftButton);
  QCOMPARE(prompter.count("yes_no"), 1);
  QCOMPARE(prompter.prompts()[0].title, QStringLiteral("Sign Out"));
  QCOMPARE(prompter.prompts()[0].text, QStringLiteral("Sign out of Tarnwick?"));
  // The zero counts below prove something only once the workers have ended; a sign-out request
  // still on its way would be missed.
  QVERIFY(wait_for_workers(30000));
  QCOMPARE(site->backend->logout_calls.load(), 0);
  QVERIFY(site->client->has_session());
  QCOMPARE(cleared.load(), 0);
  QCOMPARE(out.count(), 0);
  QVERIFY(s.window->isVisible());
  QVERIFY(s.window->_clock_timer->isActive());
  QVERIFY(!s.window->stopped());
}

void MainWindowTest::signOutAnsweredYes() {
  ScriptedPrompter prompter;
  prompter.answer_yes_no(true);
  auto site = fake_site();
  std::vector<std::string> steps;
  std::mutex mu;
  // The steps are noted from the sign-out's worker as well as from the window's shutdown, so the
  // list is guarded by a mutex.
  auto note = [&](std::string s) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(s));
  };
  // Every other thread of the sign-in has been joined when the session ends:
  // only the sign-out's own worker is alive then.
  std::atomic<int> alive_at_sign_out{-1};
  site->backend->intercept = [&](const Request& r) -> std::optional<Response> {
    if (path_is(r, "/auth/v1/logout")) {
      alive_at_sign_out = tarnwick::program_threads().live();
      note("service sign-out");
    }
    return std::nullopt;
  };
  site->services->clear_saved_session = [&] { note("forget remembered"); };
  Shell s(site);
  // A worker still under way at sign-out (it ends when its transfer is cancelled).
  std::atomic<bool> worker_cancelled{false};
  // This worker ends on cancellation and nothing else, so a sign-out that joined its workers
  // without cancelling them would not get past it.
  run_worker([&] {
    while (!tarnwick::CancelScope::cancelled()) std::this_thread::yield();
    worker_cancelled = true;
  });
  s.window->add_shutdown([&] { note("engine stopped"); });
  QSignalSpy out(s.window.get(), &MainWindow::signedOut);
  QSignalSpy closed(s.window.get(), &MainWindow::closed);
  QTest::mouseClick(s.window->signOutButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(out.count(), 1, 30000);
  // The signal carries the service's error text; empty means the service was told.
  // signOutWhenTheServiceCannotBeTold has the other case.
  QCOMPARE(out[0][0].toString(), QString());
  QCOMPARE(closed.count(), 0);  // a sign-out is not the end of the program
  QVERIFY(!s.window->isVisible());
  QVERIFY(s.window->stopped());
  QVERIFY(!s.window->_clock_timer->isActive());
  QVERIFY(!s.window->_countdown_timer->isActive());
  QVERIFY(!site->client->has_session());
  QVERIFY(worker_cancelled.load());
  QCOMPARE(alive_at_sign_out.load(), 1);
  std::lock_guard lock(mu);
  // The order is part of the behaviour. What runs for the window stops first, and the remembered
  // session is cleared before the service is asked, so it is gone whatever the service answers.
  QCOMPARE(steps, (std::vector<std::string>{"engine stopped", "forget remembered", "service sign-out"}));
}

void MainWindowTest::signOutWhenTheServiceCannotBeTold() {
  ScriptedPrompter prompter;
  prompter.answer_yes_no(true);
  auto site = fake_site();
  site->fail("/auth/v1/logout", "Could not connect: Connection refused");
  Shell s(site);
  QSignalSpy out(s.window.get(), &MainWindow::signedOut);
  QTest::mouseClick(s.window->signOutButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(out.count(), 1, 30000);
  // The error reaches the listener word for word, so whoever opens the next window can show it.
  QCOMPARE(out[0][0].toString(), QStringLiteral("Could not connect: Connection refused"));
  QVERIFY(!site->client->has_session());  // forgotten on this PC all the same
  QVERIFY(!s.window->isVisible());
}

void MainWindowTest::signOutWhileSlowRequestsAreOut() {
  ScriptedPrompter prompter;
  prompter.answer_yes_no(true);
  auto site = fake_site();
  Gate slow;
  // The e-mail and the data load both ask for the user first; the load would
  // then fail and pop a box if it got through.
  site->backend->intercept = [&](const Request& r) -> std::optional<Response> {
    // Requests for the user stop at the gate until slow.open(). The e-mail worker and the data
    // load both end up here, which is the count of 2 waited for below.
    if (path_is(r, "/auth/v1/user")) slow.wait();
    if (r.url.find("/rest/v1/") != std::string::npos) throw std::runtime_error("jwt expired");
    return std::nullopt;
  };
  AppFlow flow(site->services);
  flow.start();
  flow.loginWindow()->_launch_main();
  QTRY_VERIFY_WITH_TIMEOUT(flow.mainWindow() != nullptr, 30000);
  // A QPointer turns null when the window is deleted, so the test can watch the deletion without
  // holding a dangling pointer.
  QPointer<MainWindow> main = flow.mainWindow();
  // The shared pointer keeps the queue alive after the window has gone, so that its dropped count
  // can still be read.
  std::shared_ptr<GuiQueue> queue = main->_gui_q;
  // Both workers must be held before the click. One that finished earlier would have delivered its
  // result, and two drops could not be expected.
  QTRY_COMPARE_WITH_TIMEOUT(slow.waiting(), 2, 30000);
  QTest::mouseClick(main->signOutButton(), Qt::LeftButton);
  // The gate is still shut here, so the window has to go without waiting for the two held
  // requests.
  QTRY_VERIFY_WITH_TIMEOUT(main.isNull(), 30000);  // closed and deleted
  QVERIFY(flow.loginWindow() != nullptr);
  QVERIFY(!flow.loginWindow()->rememberBox()->isChecked());
  // The sign-out itself worked, so the new login window has no message to show.
  QVERIFY(flow.loginWindow()->banner()->isHidden());
  slow.open();
  QVERIFY(wait_for_workers(60000));
  // The queue was closed with the window, so the two late results were
  // dropped as they were put, never run on the dead window.
  QCOMPARE(queue->dropped(), 2);
  QCOMPARE(prompter.count("warning") + prompter.count("error"), 0);
}

void MainWindowTest::closeWhileSlowRequestsAreOut() {
  ScriptedPrompter prompter;
  auto site = fake_site();
  Gate slow;
  site->fail("/rest/v1/wtn_pick_list_customers_v2", "no network");
  site->hold("/rest/v1/wtn_pick_list_customers_v2", slow);  // held first, then fails
  AppFlow flow(site->services);
  QSignalSpy finished(&flow, &AppFlow::finished);
  flow.start();
  flow.loginWindow()->_launch_main();
  QTRY_VERIFY_WITH_TIMEOUT(flow.mainWindow() != nullptr, 30000);
  QPointer<MainWindow> main = flow.mainWindow();
  std::shared_ptr<GuiQueue> queue = main->_gui_q;
  std::atomic<int> engine_stops{0};
  main->add_shutdown([&] { ++engine_stops; });
  // The load is known to be in the middle of its customers read before the window is closed.
  QTRY_COMPARE_WITH_TIMEOUT(slow.waiting(), 1, 30000);
  main->close();
  // There is no wait: closing the window reports the end of the program before close() returns,
  // unlike the sign-out, whose signal is waited for.
  QCOMPARE(finished.count(), 1);  // the program ends
  QCOMPARE(engine_stops.load(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(main.isNull(), 30000);
  slow.open();
  QVERIFY(wait_for_workers(60000));
  QVERIFY(queue->closed());
  // The held load's result must be dropped. The e-mail's may have been delivered before the close
  // or dropped as well, so the exact number is left open.
  QVERIFY(queue->dropped() >= 1);
  // The load did fail once the gate opened, but the window it belonged to was gone, so no box may
  // appear.
  QCOMPARE(int(prompter.prompts().size()), 0);
}

void MainWindowTest::flowSignInSignOutSignIn() {
  ScriptedPrompter prompter;
  prompter.answer_yes_no(true);
  auto site = fake_site();
  auto services = site->services;
  // Stands for the session kept on the PC: loading returns a record while it is true, and clearing
  // sets it to false. An empty Record means that nothing is remembered.
  std::atomic<bool> remembered{true};
  std::atomic<int> restores{0};
  services->load_saved_session = [&] {
    ++restores;
    return remembered ? Record{{"id", "u"}, {"email", "kept@site.co.uk"}} : Record();
  };
  services->clear_saved_session = [&] { remembered = false; };
  AppFlow flow(services);
  // A short tick makes the login countdown run out quickly; it has to be set before start() opens
  // the login window.
  flow.setLoginTickInterval(10);
  QSignalSpy mains(&flow, &AppFlow::mainShown);
  QSignalSpy logins(&flow, &AppFlow::loginShown);
  flow.start();
  QTRY_COMPARE_WITH_TIMEOUT(mains.count(), 1, 30000);  // by the countdown, no click
  QTRY_VERIFY_WITH_TIMEOUT(flow.loginWindow() == nullptr, 30000);
  QTest::mouseClick(flow.mainWindow()->signOutButton(), Qt::LeftButton);
  // The first login window came from start() and the second from the sign-out, so two are
  // expected.
  QTRY_COMPARE_WITH_TIMEOUT(logins.count(), 2, 30000);
  LoginWindow* again = flow.loginWindow();
  // The new window's look-up has been made and its answer handled: Idle again
  // after Restoring, where a session found would have gone on to counting down.
  QTRY_COMPARE_WITH_TIMEOUT(restores.load(), 2, 30000);
  QVERIFY(wait_for_workers(30000));
  QTRY_COMPARE_WITH_TIMEOUT(again->guiQueue()->pending(), 0, 30000);
  QCOMPARE(again->state(), LoginWindow::State::Idle);
  QVERIFY(again->banner()->isHidden());  // sign-out forgot the remembered session
  QVERIFY(!again->rememberBox()->isChecked());
  // With nothing remembered the countdown cannot sign in, so the second sign-in goes through the
  // form with the fake site's own account.
  again->emailEntry()->setText(QString::fromStdString(site->email));
  again->passwordEntry()->setText(QString::fromStdString(site->password));
  again->signInButton()->click();
  QTRY_COMPARE_WITH_TIMEOUT(mains.count(), 2, 30000);
}

// ---------- against the local backend ----------

void MainWindowTest::backendDataLoad() {
  // QSKIP leaves the test and records it as skipped, so a run without the backend does not count
  // as failed.
  if (!uitest::backend_configured()) QSKIP("local backend not configured");
  ScriptedPrompter prompter;
  auto site = uitest::local_site();
  Shell s(site);
  QTRY_VERIFY_WITH_TIMEOUT(!s.window->shared().dr_codes.empty(), 60000);
  QTRY_COMPARE_WITH_TIMEOUT(s.window->emailLabel()->text(), QString::fromStdString(site->email), 60000);
  QVERIFY(!s.window->shared().ewc_codes.empty());  // the seed's EWC codes
  QCOMPARE(int(prompter.prompts().size()), 0);
}

void MainWindowTest::backendNoNetworkGivesDataLoadError() {
  if (!uitest::faults_configured()) QSKIP("local backend without fault injection");
  ScriptedPrompter prompter;
  auto site = uitest::local_site();
  // Every table read of this user loses its connection, as without network.
  tarnwick::testing::FaultRule fault;
  // The rule is limited to this user, so other users of the same backend keep their connections.
  fault.user_id = site->user_id;
  fault.path_prefix = "/rest/v1/";
  // The number is well above the reads of one load, so the rule does not run out part way and let
  // a later read succeed.
  fault.count = 1000;
  fault.action = "close";
  tarnwick::testing::add_fault(fault);
  Shell s(site);
  // One box is expected although more than one table read can fail under the rule.
  QTRY_COMPARE_WITH_TIMEOUT(int(prompter.prompts().size()), 1, 120000);
  QCOMPARE(prompter.prompts()[0].title, QStringLiteral("Data Load Error"));
  QCOMPARE(QString::fromStdString(prompter.prompts()[0].kind), QStringLiteral("error"));
}

// On every page, a value box the user has not chosen ignores the wheel and its
// page scrolls instead (three steps over "Date Out" on Settings once turned it
// from empty to a column and were saved).
void MainWindowTest::wheelPassesOverEveryUnfocusedBox() {
  Shell s(fake_site());
  MainWindow* w = s.window.get();
  QVERIFY(s.wait_loaded());
  int boxes = 0;
  for (const auto& [key, page] : w->_views) {
    w->_show_view(key);
    QCoreApplication::processEvents();
    QList<QWidget*> found;
    for (auto* c : page->findChildren<QComboBox*>()) found << c;
    // QAbstractSpinBox is also the base of the date and time editors, so those are covered too.
    for (auto* b : page->findChildren<QAbstractSpinBox*>()) found << b;
    for (QWidget* box : found) {
      // Polishing normally waits until a widget is first shown. It is forced here so that a focus
      // policy set at that point is in force before it is read, for hidden boxes too.
      box->ensurePolished();
      // With WheelFocus the wheel itself would give the box the focus, and the box would then
      // count as chosen by the user.
      QVERIFY2(box->focusPolicy() != Qt::WheelFocus,
               qPrintable(QString::fromStdString(key) + u" "_s + box->objectName()));
      // A box hidden within its page cannot be under the wheel, and a focused one is allowed to
      // take it, so neither is tried.
      if (!box->isVisibleTo(page) || box->hasFocus()) continue;
      auto* combo = qobject_cast<QComboBox*>(box);
      auto* spin = qobject_cast<QAbstractSpinBox*>(box);
      const QString before = combo ? combo->currentText() : spin->text();
      // In an editable combo box the line edit lies under the pointer, so the wheel event arrives
      // there first and not at the combo box.
      QWidget* target = combo && combo->lineEdit() ? static_cast<QWidget*>(combo->lineEdit()) : box;
      const QPointF at = QPointF(target->rect().center());
      // Both directions are needed: a box on its first entry cannot go further up, so an unchanged
      // value after that step alone would prove nothing. An angle of 120 is one notch of a usual
      // wheel.
      for (int dir : {-1, 1}) {
        QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120 * dir), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
      }
      QCOMPARE(combo ? combo->currentText() : spin->text(), before);
      ++boxes;
    }
  }
  // Without a lower bound the loop would also pass if it had found no boxes to try.
  QVERIFY(boxes >= 10);  // the Settings mapping alone has more

  // Settings scrolls under the wheel that passed over "Date Out".
  w->_show_view("settings");
  Page* settings = w->_views.at("settings");
  auto* date_out = qobject_cast<SettingsView*>(settings)->mappingCombo("col_idx_date_out");
  QVERIFY(date_out);
  QScrollArea* area = nullptr;
  // Climbs from the combo box to the nearest scroll area around it and stops there, since that is
  // the one expected to move.
  for (QWidget* up = date_out->parentWidget(); up && !area; up = up->parentWidget())
    area = qobject_cast<QScrollArea*>(up);
  QVERIFY(area);
  area->verticalScrollBar()->setValue(0);
  // The box is brought into view before top is read, so top is the starting position for the
  // comparison and need not be 0.
  area->ensureWidgetVisible(date_out);
  const int top = area->verticalScrollBar()->value();
  const QString before = date_out->currentText();
  QWidget* target = date_out->lineEdit() ? static_cast<QWidget*>(date_out->lineEdit()) : date_out;
  const QPointF at = QPointF(target->rect().center());
  for (int i = 0; i < 3; ++i) {
    QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
  }
  QCOMPARE(date_out->currentText(), before);
  // When the area is already at its lower end there is nothing left to scroll, so movement is
  // asked for only if there is room below top.
  if (area->verticalScrollBar()->maximum() > top) QVERIFY(area->verticalScrollBar()->value() > top);
}

// A seat user whose profile cannot be read (the service answers 503) sees the
// failure on every page that reads account data, and nothing is read or
// deleted under the own id, which would be another account's.
void MainWindowTest::anUnreadableProfileIsThePagesErrorNeverTheOwnAccount() {
  ScriptedPrompter prompter;
  auto site = fake_site();
  std::atomic<int> staged_requests{0};
  site->backend->intercept = [&](const Request& r) -> std::optional<Response> {
    const std::string path = fake::FakeBackend::path_of(r.url);
    if (path == "/rest/v1/wtn_import_staging") ++staged_requests;
    // rfind with position 0 tests whether the query starts with this text. Only the look-up of the
    // account's admin id fails; other reads of the profiles table are answered as usual.
    if (path == "/rest/v1/a_tw_profiles" &&
        fake::FakeBackend::query_of(r.url).rfind("select=primary_admin_id", 0) == 0)
      return fake::json_response(503, Record{{"message", "upstream connect error"}});
    return std::nullopt;
  };
  Shell s(site);
  auto* sync = s.show<SyncView>("sync");
  QVERIFY(sync);
  ImportReview* ir = sync->importReview();
  QTRY_VERIFY_WITH_TIMEOUT(prompter.count("error") >= 1, 60000);
  QCOMPARE(prompter.prompts().front().title, QStringLiteral("Data Load Error"));
  QVERIFY(prompter.prompts().front().text.contains(QStringLiteral("The account could not be confirmed")));
  // The page reports the failure in its own label, apart from the box, and may do so later, so it
  // has its own wait.
  QTRY_VERIFY_WITH_TIMEOUT(ir->countLabel()->text().startsWith(QStringLiteral("  Error: ")), 60000);
  QVERIFY(ir->countLabel()->text().contains(QStringLiteral("The account could not be confirmed")));
  // Clear Invalid over rows shown earlier: refused with the same reason, nothing deleted.
  ir->_on_ir_loaded(Record::array(), Record::array({Record{{"id", "r1"},
                                                           {"status", "staged"},
                                                           {"validation_status", "invalid"},
                                                           {"mapped_data", {{"ticket_id", "T1"}}}}}));
  prompter.answer_yes_no(true);
  // The number of error boxes so far is not fixed, so the next one is counted from here.
  const int errors = prompter.count("error");
  ir->clearInvalidButton()->click();
  QTRY_COMPARE_WITH_TIMEOUT(prompter.count("error"), errors + 1, 60000);
  QCOMPARE(prompter.prompts().back().title, QStringLiteral("Clear Error"));
  QVERIFY(prompter.prompts().back().text.contains(QStringLiteral("The account could not be confirmed")));
  // Requests still under way have to finish first; one that arrived after the count was read would
  // go unnoticed.
  QVERIFY(uitest::settled(*s.window));
  QCOMPARE(staged_requests.load(), 0);
}

// QTEST_MAIN supplies main() with a QApplication, which the widgets need. The .moc include follows
// because the Q_OBJECT class is declared in a .cpp file, so its generated code has to be compiled
// in here.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
