// The Sync page and Import Review against the local backend: the folder watch
// controls and their labels, the activity feed, the refresh after a sync, the
// review table, matching, the edit dialog and submitting, and the whole road
// from a CSV file in the watch folder to WTNs and dockets.
#include "ui/main_window/sync_view.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "integration_support.h"
#include "record_qtest.h"
#include "settings/settings.h"
#include "ui/dialogs/staged_record_edit.h"
#include "ui/gui_queue.h"
#include "ui/main_window/dwt_view.h"
#include "ui/main_window/import_review.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/movements_view.h"
#include "ui/main_window/settings_view.h"
#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/record_table_accessible.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;
using tarnwick::uitest::ScriptedPrompter;
namespace fs = std::filesystem;
namespace tt = tarnwick::testing;

namespace {

// A ceiling and not a delay: the QTRY macros go on as soon as their condition holds.
constexpr int kWait = 60000;

// A signed-in fresh account, a private home with its settings, a watch
// folder, and the main window over the local backend.
struct Desk {
  // Members are destroyed in reverse order, so the harness and the site go before the prompter,
  // and the two folders last. A window that is still closing can then raise a box or reach its
  // files.
  QTemporaryDir home;
  QTemporaryDir watch;
  ScriptedPrompter prompts;
  std::shared_ptr<uitest::Site> site;
  std::unique_ptr<uitest::MainWindowHarness> w;
  SyncView* sync = nullptr;
  ImportReview* ir = nullptr;

  // Writes the settings before the window is built, so that the pages start from them. A failed
  // QVERIFY returns from the constructor early and leaves w null, which the destructor allows for.
  explicit Desk(Record settings_over = Record::object()) {
    settings().reset_home(home.path().toStdString());
    Record s = default_settings();
    s["watch_folder"] = watch.path().toStdString();
    // Fits the file written by wholeRoadFromCsvToWtnsAndDockets: one heading line to skip, then
    // ticket, company, product, net weight and vehicle in columns 0 to 4.
    s["csv_skip_rows"] = 1;
    const char* cols[] = {"ticket_id", "company_name", "product_name", "net_weight", "vehicle_reg"};
    for (int i = 0; i < 5; ++i) s[std::string("col_idx_") + cols[i]] = i;
    // Applied last, so a test's own value wins over the ones above, as with the blank watch_folder
    // in noWatchFolderSet.
    for (auto& [k, v] : settings_over.items()) s[k] = v;
    settings().save(s);
    site = uitest::local_site();
    QVERIFY(site);
    w = std::make_unique<uitest::MainWindowHarness>(site);
    sync = w->show<SyncView>("sync");
    ir = sync->importReview();
    // The first load has to be over before a test counts loads or adds rows, or its late result
    // could be taken for the one the test waits for.
    QTRY_VERIFY_WITH_TIMEOUT(ir->loadsCompleted() >= 1, kWait);
  }
  ~Desk() {
    // Closes the window's work while the harness still exists; the reset after it destroys the
    // window and waits for the workers.
    if (w) w->window->on_close();
    w.reset();
  }
  // Reloads the card and waits for it.
  void reload() {
    // The count is read before the load starts, so the wait ends with a load that finished after
    // this call. Tests need this after add_row and add_template, which write to the database
    // behind the page's back.
    const int n = ir->loadsCompleted();
    ir->_load_ir_data();
    QTRY_VERIFY_WITH_TIMEOUT(ir->loadsCompleted() > n, kWait);
  }
  std::string uid() const { return site->user_id; }
  // Makes an active template with a single rule, that company_name contains the given text, and
  // returns its id. The priority travels as text and is cast in the statement.
  std::string add_template(const std::string& name, int priority, const std::string& contains,
                           const std::string& type = "single") {
    const Record rules =
        Record::array({{{"field", "company_name"}, {"operator", "contains"}, {"value", contains}}});
    return tt::sql_exec(
        "insert into wtn_import_templates (user_id, primary_admin_id, name, wtn_type, priority, is_active, "
        "matching_rules) values ($1, $1, $2, $3, $4::int, true, $5::jsonb) returning id::text",
        {uid(), name, type, std::to_string(priority), rules.dump()})[0]["id"];
  }
  // Goes straight into the table, so validation is stored as given and nothing checks it against
  // the data. With D1 added twice, the subselect finds nothing for the first row and leaves
  // duplicate_of null; the second row gets the first one's id.
  std::string add_row(const Record& mapped, const std::string& validation = "valid",
                      const std::optional<std::string>& template_id = std::nullopt,
                      const std::string& status = "staged") {
    // A ticket already staged is added as the copy the ticket rule's migration
    // leaves of a row staged twice before it: marked, naming the first.
    return tt::sql_exec(
        "insert into wtn_import_staging (user_id, primary_admin_id, source_filename, mapped_data, "
        "validation_status, status, template_id, duplicate_of) values ($1, $1, 'load.csv', $2::jsonb, $3, "
        "$4, "
        "$5::uuid, (select w.id from wtn_import_staging w where w.primary_admin_id = $1::uuid "
        "and w.duplicate_of is null and w.mapped_data->>'ticket_id' = $2::jsonb->>'ticket_id' limit 1)) "
        "returning id::text",
        {uid(), mapped.dump(), validation, status, template_id})[0]["id"];
  }
  // The statement must take the user id as $1 and return its number as text under the name n, as
  // stoi reads it from there.
  int count(const std::string& sql) {
    return std::stoi(tt::sql_exec(sql, {uid()})[0]["n"].get<std::string>());
  }
  void write_csv(const std::string& name, const std::string& text) {
    const fs::path p = fs::path(watch.path().toStdString()) / name;
    // The stream is a temporary, closed at the end of this statement. The write time has to be set
    // after that, or the closing write would make the file look new again.
    std::ofstream(p, std::ios::binary) << text;
    // Written long ago as far as the folder watch can tell, so it is not held back as still being written.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
};

// Leaves out the vehicle, so tests that read a whole row see a dash for it.
Record mapped(const std::string& ticket, const std::string& company, double net = 1000) {
  return Record{
      {"ticket_id", ticket}, {"company_name", company}, {"net_weight", net}, {"product_name", "Soil"}};
}

// Shaped like an entry the sync engine reports: ok is false for the status "Error" and true for
// the rest. The weight is in kilograms.
Record entry(const std::string& tx, const std::string& status, double net = 0) {
  return Record{
      {"tx_id", tx}, {"status", status}, {"ok", status != "Error"}, {"net_kg", net}, {"ts", "09:00:00"}};
}

QString name_of(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name) : QString();
}

// data_col counts the table's data columns; modelColumnOf turns it into the model's column, which
// can differ where a table has a tick box in front.
QString shown_cell(RecordTable* t, int row, int data_col) {
  return t->model()->index(row, t->modelColumnOf(data_col)).data().toString();
}

// Searches from the newest back and gives null when no box of that kind was recorded. The pointer
// leads into the prompter's vector, so it must not be kept across the next box.
const uitest::Prompt* last_prompt(const ScriptedPrompter& p, const std::string& kind) {
  for (auto it = p.prompts().rbegin(); it != p.prompts().rend(); ++it)
    if (it->kind == kind) return &*it;
  return nullptr;
}

}  // namespace

class SyncViewTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    apply_theme(*qApp);
    // A skip in initTestCase skips the test functions of the class as well, so without a backend
    // no Desk is built.
    if (!uitest::backend_configured()) QSKIP("local backend not configured");
  }
  void wholeRoadFromCsvToWtnsAndDockets();
  void feedKeepsTwoHundredAndShowsFifty();
  void burstOfEntriesGivesOneRefreshAndListsDuplicatesOnce();
  void startWatchCountdownAndAutoPollOff();
  void engineThatFailsToStartLeavesPolling();
  void syncNowWhilePollingKeepsThePollersLabel();
  void savingSettingsWhilePollingRestartsTheWatch();
  void noWatchFolderSet();
  void duplicateTicketsAndFilters();
  void autoMatchListsNamesSortedAndAssignsTheLaterOfTwoNames();
  void submitsTakeWarningsRowsButNotInvalidOnes();
  void editDialogValidatesAndSaves();
  void deleteAndClearInvalidAsk();
  void everyControlHasANameAndTheTablesReadCellByCell();
  void actionsMenuOpensTheFormsAndTheEditor();
  void aFailedLoadIsToldInTheCountLabel();
  void silentMatchAfterASyncWithoutAHitOnlyTellsTheCountLabel();
  void sevenFailedRowsShowFiveAndKeepTheFeed();
  void leavingDuringASubmissionAsksAndWaitsForTheRowsInFlight();
};

void SyncViewTest::wholeRoadFromCsvToWtnsAndDockets() {
  // The override turns on the silent match after a sync, which the switch on the page must show.
  Desk d(Record{{"auto_match_after_sync", true}});
  // "acme" has to match both "Acme Waste Ltd" and "ACME Skips", so the comparison must ignore
  // case. The two give notes through the "single" type, and "Bulk Haul" gives the docket.
  const std::string skip = d.add_template("Skip", 10, "acme");
  const std::string bulk = d.add_template("Bulk Docket", 5, "bulk", "season_ticket_docket");
  // Brings the two templates onto the page before the sync, as they were written by SQL.
  d.reload();
  QVERIFY(d.sync->autoMatchSwitch()->isChecked());
  d.write_csv("weighbridge_0312.csv",
              "Ticket,Company,Product,Net,Vehicle\n"
              "R-1,Acme Waste Ltd,Soil,1200,AB12 CDE\n"
              "R-2,ACME Skips,Rubble,800,AB12 CDE\n"
              "R-3,Bulk Haul,Soil,12340,XY99 ZZZ\n");

  QTest::mouseClick(d.sync->syncNowButton(), Qt::LeftButton);
  // Checked without waiting: the click itself must change the label and disable the button, before
  // the event loop gets to run the sync's results.
  QCOMPARE(d.sync->syncNowButton()->text(), QStringLiteral("⟳  Syncing…"));
  QVERIFY(!d.sync->syncNowButton()->isEnabled());
  // Four lines in the file less the skipped heading make three entries.
  QTRY_COMPARE_WITH_TIMEOUT(d.sync->activityLog().size(), size_t(3), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(d.sync->syncNowButton()->isEnabled(), kWait);
  QCOMPARE(d.sync->lastEventLabel()->text(), QStringLiteral("Manual sync complete — processed 1 file(s)."));
  QCOMPARE(d.sync->stateLabel()->text(), QStringLiteral("● STOPPED"));
  QTRY_COMPARE_WITH_TIMEOUT(d.sync->feed()->shownCount(), 3, kWait);
  // The newest entry stands on top, so the last line of the file comes first. Its 12340 kg are
  // shown as 12.340 tonnes.
  QCOMPARE(shown_cell(d.sync->feed(), 0, 0), QStringLiteral("TX-R-3"));
  QCOMPARE(shown_cell(d.sync->feed(), 0, 4), QStringLiteral("12.340"));

  // The refresh after the sync, then the silent auto-match and its reload.
  QTRY_COMPARE_WITH_TIMEOUT(
      d.count("select count(*)::text n from wtn_import_staging where user_id = $1::uuid "
              "and template_id is not null"),
      3, kWait);
  QTRY_COMPARE_WITH_TIMEOUT(d.ir->table()->shownCount(), 3, kWait);
  // Matched rows in the database are not enough: the page must also have loaded them again and
  // have no refresh waiting, or the submission below could start from rows without a template.
  QTRY_VERIFY_WITH_TIMEOUT(!d.ir->refreshPending() && d.ir->records().size() == 3 &&
                               std::all_of(d.ir->records().begin(), d.ir->records().end(),
                                           [](const Record& r) { return is_set(r["template_id"]); }),
                           kWait);
  QCOMPARE(shown_cell(d.ir->table(), 0, 0), QStringLiteral("✓ Matched"));

  // Waste Movements and DWT Submit have made their first loads (nothing yet).
  auto* movements = qobject_cast<MovementsView*>(d.w->window->_views.at("movements"));
  auto* dwt = qobject_cast<DwtView*>(d.w->window->_views.at("dwt"));
  QVERIFY(movements && dwt);
  QTRY_VERIFY_WITH_TIMEOUT(movements->loadedAt() && dwt->loadedAt(), kWait);
  QVERIFY(d.w->window->shownPage() == d.sync);
  QCOMPARE(movements->loaded().size(), size_t(0));
  QCOMPARE(dwt->loaded().size(), size_t(0));

  // Set up before the click, so that no progress step is missed.
  QSignalSpy progress(d.ir->progressBar(), &QProgressBar::valueChanged);
  // The answer must be queued before the click, because the question is asked inside it and an
  // empty queue answers No.
  d.prompts.answer_yes_no(true);
  QTest::mouseClick(d.ir->submitAssignedButton(), Qt::LeftButton);
  QCOMPARE(
      last_prompt(d.prompts, "yes_no")->text,
      QStringLiteral("Create WTNs / dockets for 3 template-assigned record(s)?\n\nThis will move them into "
                     "Waste Movements."));
  QVERIFY(!d.ir->submitAssignedButton()->isEnabled());
  QVERIFY(!d.ir->submitWithoutButton()->isEnabled());
  QCOMPARE(d.ir->submitAssignedButton()->text(), QStringLiteral("  Processing 3…"));
  QTRY_VERIFY_WITH_TIMEOUT(d.prompts.count("information") == 1, kWait);
  QCOMPARE(last_prompt(d.prompts, "information")->title, QStringLiteral("Processing Complete"));
  QCOMPARE(last_prompt(d.prompts, "information")->text, QStringLiteral("Created 2 WTNs and 1 docket."));
  QVERIFY(!progress.isEmpty());
  // The bar ends at the number of rows, one step having been reached for the third.
  QCOMPARE(progress.last().at(0).toInt(), 3);
  QCOMPARE(d.ir->submitAssignedButton()->text(), QStringLiteral("▶  Submit Assigned"));
  QVERIFY(d.ir->submitAssignedButton()->isEnabled());
  QVERIFY(d.sync->activityLog().empty());  // something was created: the feed is cleared

  // Both pages show what was made the next time they are shown, and say when
  // they loaded it.
  QVERIFY(movements->recordsStale() && dwt->recordsStale());
  QCOMPARE(movements->loaded().size(), size_t(0));  // hidden pages wait to be shown
  struct Shown {
    std::string key;
    std::function<std::size_t()> count;
    std::function<std::optional<LocalTime>()> at;
    std::function<QLabel*()> summary;  // a page's widgets exist once it has been shown
  };
  const Shown pages[] = {
      {"movements", [&] { return movements->loaded().size(); }, [&] { return movements->loadedAt(); },
       [&] { return movements->summaryLabel(); }},
      {"dwt", [&] { return dwt->loaded().size(); }, [&] { return dwt->loadedAt(); },
       [&] { return dwt->summaryLabel(); }},
  };
  for (const auto& p : pages) {
    d.w->window->_show_view(p.key);
    QTRY_COMPARE_WITH_TIMEOUT(p.count(), size_t(3), kWait);  // 2 WTNs and 1 docket
    const QString summary = p.summary()->text();
    // An empty text leaves just the suffix, built from the page's own load time, so the summary is
    // checked against the very time the page holds.
    const QString at = QString::fromStdString(with_loaded_at("", p.at()));
    QVERIFY2(at.startsWith(QStringLiteral("  \u00B7  loaded ")) && summary.endsWith(at), qPrintable(summary));
  }
  QVERIFY(!movements->recordsStale() && !dwt->recordsStale());
  // The Sync page must be in front again before its card is expected to have dropped the submitted
  // rows.
  d.w->window->_show_view("sync");

  QTRY_COMPARE_WITH_TIMEOUT(d.ir->records().size(), size_t(0), kWait);
  // The database must agree with the message box: three staged rows marked imported, two notes and
  // one docket.
  QCOMPARE(d.count("select count(*)::text n from wtn_import_staging where user_id = $1::uuid and status = "
                   "'imported'"),
           3);
  QCOMPARE(d.count("select count(*)::text n from wtn_notes where user_id = $1::uuid"), 2);
  QCOMPARE(
      d.count("select count(*)::text n from tw_dockets where user_id = $1::uuid and weighbridge_ref = 'R-3'"),
      1);
  // is_empty throws for a missing folder, so this asks both that the sync made "errors" and that
  // it moved no file there.
  QVERIFY(fs::is_empty(fs::path(d.watch.path().toStdString()) / "errors"));
  (void)skip;
  (void)bulk;
}

// The log keeps the newest 200 of the 250 entries, 50 to 249, and the feed shows the newest 50 of
// those, so its rows run from 249 down to 200.
void SyncViewTest::feedKeepsTwoHundredAndShowsFifty() {
  Desk d;
  for (int i = 0; i < 250; ++i) d.sync->_on_sync_entry(entry(std::to_string(i), "Staged", 12345));
  QCOMPARE(d.sync->activityLog().size(), size_t(200));
  // The log grows within the call, but the feed is redrawn later, hence the wait here and not
  // above.
  QTRY_COMPARE_WITH_TIMEOUT(d.sync->feed()->shownCount(), 50, kWait);
  QCOMPARE(shown_cell(d.sync->feed(), 0, 0), QStringLiteral("TX-249"));
  QCOMPARE(shown_cell(d.sync->feed(), 49, 0), QStringLiteral("TX-200"));
  // The label rounds 12345 kg to two decimals, 12.35t, while the feed shows three.
  QCOMPARE(d.sync->lastEventLabel()->text(), QStringLiteral("Last: TX-249 → Staged  12.35t  09:00:00"));
  // An error goes on top of the log and the feed, yet the label must go on naming the last ticket.
  d.sync->_on_sync_error("load.csv: boom");
  QTRY_COMPARE_WITH_TIMEOUT(d.sync->activityLog().at(0)["status"], Record("Error"), kWait);
  QTRY_COMPARE_WITH_TIMEOUT(shown_cell(d.sync->feed(), 0, 3), QStringLiteral("Error"), kWait);
  QCOMPARE(d.sync->feed()->model()->index(0, 7).data(Qt::ForegroundRole).value<QColor>(), light_color("RED"));
  QCOMPARE(d.sync->lastEventLabel()->text(), QStringLiteral("Last: TX-249 → Staged  12.35t  09:00:00"));
  QTest::mouseClick(d.sync->clearButton(), Qt::LeftButton);
  QCOMPARE(d.sync->feed()->shownCount(), 0);
  QCOMPARE(d.sync->feed()->emptyMessage(), QStringLiteral("Sync activity will appear here once running."));
}

void SyncViewTest::burstOfEntriesGivesOneRefreshAndListsDuplicatesOnce() {
  Desk d;
  // Made after the Desk has seen its first load, so the count starts at zero.
  QSignalSpy loads(d.ir, &ImportReview::loaded);
  d.sync->_on_sync_entry(entry("T1", "Duplicate"));
  d.sync->_on_sync_entry(entry("T2", "Staged"));
  d.sync->_on_sync_entry(entry("T1", "Duplicate"));
  // T1 was reported twice and stands in the list once; T2 was staged and does not belong there.
  QCOMPARE(d.sync->pendingDuplicates(), (std::vector<std::string>{"T1"}));
  QVERIFY(d.ir->refreshPending());
  QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, kWait);
  // No refresh is left pending, so no second load can follow.
  QVERIFY(!d.ir->refreshPending());
  // Lets running workers finish and their queued results arrive, so that a second load would show
  // up in the count below.
  QVERIFY(wait_for_workers(kWait));
  QCoreApplication::processEvents();
  QCOMPARE(loads.count(), 1);
  QCOMPARE(d.prompts.count("warning"), 1);
  QCOMPARE(last_prompt(d.prompts, "warning")->title, QStringLiteral("Duplicate Tickets Skipped"));
  QVERIFY(last_prompt(d.prompts, "warning")
              ->text.startsWith(QStringLiteral("1 ticket(s) were skipped because they have already been "
                                               "imported into your account:\n\nT1\n\n")));
  // The list is emptied once told, or the next refresh would warn of T1 again.
  QVERIFY(d.sync->pendingDuplicates().empty());
}

void SyncViewTest::startWatchCountdownAndAutoPollOff() {
  Desk d;
  QVERIFY(d.sync->startStopButton()->isVisible());
  QTest::mouseClick(d.sync->startStopButton(), Qt::LeftButton);
  // Read straight after the click, before the poller can report that it is watching.
  QCOMPARE(d.sync->stateLabel()->text(), QStringLiteral("● CONNECTING…"));
  QCOMPARE(d.sync->startStopButton()->text(), QStringLiteral("■  Stop Sync"));
  QTRY_VERIFY_WITH_TIMEOUT(d.sync->lastEventLabel()->text().startsWith(QStringLiteral("Watching ")), kWait);
  QVERIFY(d.sync->lastEventLabel()->text().contains(d.watch.path().section(u'/', -1)));
  // The prefix stops after the 5, so a countdown from 50 to 59 passes however far it has run when
  // it is read.
  QTRY_VERIFY_WITH_TIMEOUT(
      d.sync->stateLabel()->text().startsWith(QStringLiteral("● SYNCING  (next poll in 5")), kWait);

  // Turning polling off has to do four things at once: stop the poller, drop the engine, hide the
  // button and store the setting.
  d.sync->autoPollSwitch()->click();
  QVERIFY(!d.sync->syncRunning());
  QVERIFY(!d.sync->hasEngine());
  QVERIFY(!d.sync->startStopButton()->isVisible());
  QCOMPARE(d.sync->stateLabel()->text(), QStringLiteral("● STOPPED"));
  QCOMPARE(settings().get("auto_poll_enabled"), Record(false));
  QTRY_COMPARE_WITH_TIMEOUT(d.sync->lastEventLabel()->text(), QStringLiteral("Stopped"), kWait);
  // Asked a second time because the poller's last event arrives after the switch; it may change
  // the event label but not the state.
  QCOMPARE(d.sync->stateLabel()->text(), QStringLiteral("● STOPPED"));

  // Sync Now must work with polling off. The watch folder is empty, so the run ends without a
  // file.
  QTest::mouseClick(d.sync->syncNowButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.sync->lastEventLabel()->text(),
                            QStringLiteral("Manual sync complete — no new files found."), kWait);
  d.sync->autoMatchSwitch()->click();
  QCOMPARE(settings().get("auto_match_after_sync"), Record(true));
}

void SyncViewTest::engineThatFailsToStartLeavesPolling() {
  // The folder is set but does not exist, which is a failure on starting and not the missing
  // setting that noWatchFolderSet covers.
  Desk d(Record{{"watch_folder", "/nonexistent/watch-folder-for-test"}});
  QTest::mouseClick(d.sync->startStopButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.sync->stateLabel()->text(), QStringLiteral("● ERROR"), kWait);
  QVERIFY(d.sync->lastEventLabel()->text().startsWith(QStringLiteral("Watch folder not found: ")));
  QVERIFY(!d.sync->syncRunning());
  QCOMPARE(d.sync->startStopButton()->text(), QStringLiteral("▶  Start Sync"));
  // Waits until at least two more ticks have run, so the state below is read after the countdown
  // had its chance to write over it.
  const int ticks = d.sync->countdownTicks();
  QTRY_VERIFY_WITH_TIMEOUT(d.sync->countdownTicks() > ticks + 1, kWait);
  QCOMPARE(d.sync->stateLabel()->text(), QStringLiteral("● ERROR"));  // no countdown replaces it
}

void SyncViewTest::syncNowWhilePollingKeepsThePollersLabel() {
  Desk d;
  // Calls the method behind the button, as the button itself is covered by the test above.
  d.sync->_start_sync();
  QTRY_VERIFY_WITH_TIMEOUT(d.sync->lastEventLabel()->text().startsWith(QStringLiteral("Watching ")), kWait);
  d.sync->_sync_now();
  QTRY_VERIFY_WITH_TIMEOUT(d.sync->syncNowButton()->isEnabled(), kWait);
  // The manual run may write its result to the event label, but the state and the Stop button
  // belong to the poller and must stay as they were.
  QCOMPARE(d.sync->lastEventLabel()->text(), QStringLiteral("Manual sync complete — no new files found."));
  QVERIFY(d.sync->syncRunning());
  QVERIFY(d.sync->stateLabel()->text().startsWith(QStringLiteral("● SYNCING")));
  QCOMPARE(d.sync->startStopButton()->text(), QStringLiteral("■  Stop Sync"));
  d.sync->_stop_sync();
  // Compared at once: this text is set by the stop itself, while "Stopped" in
  // startWatchCountdownAndAutoPollOff comes later through the event loop.
  QCOMPARE(d.sync->lastEventLabel()->text(), QStringLiteral("Sync stopped."));
}

void SyncViewTest::savingSettingsWhilePollingRestartsTheWatch() {
  Desk d;
  auto* page = qobject_cast<SettingsView*>(d.w->window->_views.at("settings"));
  QVERIFY(page);
  // The first save runs with the watch off, to show that the page speaks of a restart just when
  // there was one.
  page->_save_settings();
  QTRY_VERIFY_WITH_TIMEOUT(!page->saving(), kWait);
  QCOMPARE(page->savedLabel()->text(), QStringLiteral("✓ Saved"));  // nothing was polling

  d.sync->_start_sync();
  QTRY_VERIFY_WITH_TIMEOUT(d.sync->lastEventLabel()->text().startsWith(QStringLiteral("Watching ")), kWait);
  // The save ends on the GUI thread after its write: the state is taken right after the restart.
  QString state_after_restart;
  // Wraps the page's own restart function, taken before it is replaced, so the real restart still
  // runs. Its result is handed on, as the page needs it to tell whether the sync was restarted. By
  // the time the wait below returns, the new poller may already have moved past CONNECTING.
  page->setSyncRestart([restart = page->syncRestart(), &d, &state_after_restart] {
    const bool restarted = restart();
    state_after_restart = d.sync->stateLabel()->text();
    return restarted;
  });
  page->_save_settings();
  QTRY_VERIFY_WITH_TIMEOUT(!page->saving(), kWait);
  QCOMPARE(page->savedLabel()->text(), QStringLiteral("✓ Saved — sync restarted with new settings"));
  // A new poller: connecting again, then watching again.
  QCOMPARE(state_after_restart, QStringLiteral("● CONNECTING…"));
  QVERIFY(d.sync->syncRunning());
  QTRY_VERIFY_WITH_TIMEOUT(d.sync->lastEventLabel()->text().startsWith(QStringLiteral("Watching ")), kWait);
  d.sync->_stop_sync();
}

// Start tells of the missing folder in the labels, while Sync Now opens a warning; neither may
// leave a run behind or a disabled button.
void SyncViewTest::noWatchFolderSet() {
  Desk d(Record{{"watch_folder", ""}});
  d.sync->_start_sync();
  QCOMPARE(d.sync->stateLabel()->text(), QStringLiteral("● NO FOLDER SET"));
  QCOMPARE(d.sync->lastEventLabel()->text(), QStringLiteral("Set a Watch Folder in Settings → Data Source."));
  QVERIFY(!d.sync->syncRunning());
  QTest::mouseClick(d.sync->syncNowButton(), Qt::LeftButton);
  QCOMPARE(last_prompt(d.prompts, "warning")->title, QStringLiteral("No Watch Folder"));
  QVERIFY(d.sync->syncNowButton()->isEnabled());
}

void SyncViewTest::duplicateTicketsAndFilters() {
  Desk d;
  // The rows carry this template, so they count as matched and the "attention" filter below must
  // come up empty.
  const std::string t = d.add_template("Skip", 1, "acme");
  // Five tickets, twice each, make ten rows.
  for (const char* id : {"D1", "D2", "D3", "D4", "D5"})
    for (int k = 0; k < 2; ++k) d.add_row(mapped(id, "Acme"), "valid", t);
  d.reload();
  // newest first: D5 was staged last
  QCOMPARE(d.ir->duplicateLabel()->text(),
           QStringLiteral("⚠ 5 duplicate ticket ID(s): D5 (×2), D4 (×2), D3 (×2), D2 (×2) +1 more"));
  RecordTable* table = d.ir->table();
  QCOMPARE(table->shownCount(), 10);
  for (int r = 0; r < 10; ++r) {
    // Data column 1 holds the ticket. Both copies of a ticket are marked, the first as well as the
    // second, so the ten rows are alike.
    const QModelIndex i = table->model()->index(r, table->modelColumnOf(1));
    QCOMPARE(i.data(Qt::ForegroundRole).value<QColor>(), light_color("RED"));
    QVERIFY(i.data(Qt::FontRole).value<QFont>().bold());
  }
  // The first number is what the filter lets through, the second what is loaded.
  QCOMPARE(d.ir->countLabel()->text(), QStringLiteral("  10 of 10 records"));

  d.ir->filterButton(u"attention"_s)->click();
  QCOMPARE(table->shownCount(), 0);
  QCOMPARE(table->emptyMessage(),
           QStringLiteral("No records need attention — everything is matched or processed."));
  QCOMPARE(d.ir->countLabel()->text(), QStringLiteral("  0 of 10 records"));
  d.ir->filterButton(u"processed"_s)->click();
  QCOMPARE(table->emptyMessage(), QStringLiteral("No records found. Press ↺ Refresh to reload."));
  d.ir->filterButton(u"matched"_s)->click();
  QCOMPARE(table->shownCount(), 10);
  // Pressed twice: the first press ticks the ten shown rows and the second clears them.
  QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);  // the select-all box by keyboard
  QCOMPARE(table->checkedIds().size(), size_t(10));
  QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
  QVERIFY(table->checkedIds().empty());
  table->setChecked(0, true);
  d.ir->filterButton(u""_s)->click();
  QVERIFY(table->checkedIds().empty());  // a new filter clears every tick
}

void SyncViewTest::autoMatchListsNamesSortedAndAssignsTheLaterOfTwoNames() {
  Desk d;
  // Skip is made first and has the higher priority, yet the box must list Bulk first, so the names
  // are sorted and not taken in match order.
  d.add_template("Skip", 10, "skip");
  d.add_template("Bulk", 5, "bulk");
  for (int i = 0; i < 3; ++i) d.add_row(mapped("S" + std::to_string(i), "Skip Co"));
  for (int i = 0; i < 2; ++i) d.add_row(mapped("B" + std::to_string(i), "Bulk Ltd"));
  // No rule fits this company, so it is the one record the box says still needs attention: 3 + 2
  // matched, 1 left.
  d.add_row(mapped("N0", "Nobody"), "invalid");
  d.reload();
  QTest::mouseClick(d.ir->autoMatchButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.prompts.count("information"), 1, kWait);
  QCOMPARE(last_prompt(d.prompts, "information")->title, QStringLiteral("Auto Match Complete"));
  QCOMPARE(
      last_prompt(d.prompts, "information")->text,
      QStringLiteral("Matched 5 record(s) to:\n  • Bulk\n  • Skip\n\n1 record(s) still need attention — use "
                     "Edit to correct their data, or assign a template manually."));
  // Counted in the database, because the box alone would not show that the assignments were
  // written.
  QTRY_COMPARE_WITH_TIMEOUT(
      d.count("select count(*)::text n from wtn_import_staging where user_id = $1::uuid and "
              "template_id is not null"),
      5, kWait);

  // Two templates named alike: the later in the loaded list (lower priority) is assigned.
  d.add_template("Twin", 9, "zzz-none");
  // Neither Twin's rule fits a row, so the assignment below can come from the Apply button alone.
  // This one has priority 2 against 9 and its id is kept for the comparison.
  const std::string later = d.add_template("Twin", 2, "zzz-none");
  d.reload();
  RecordTable* table = d.ir->table();
  // Finds the row by its ticket, so the test does not depend on the order of the table.
  int nobody = -1;
  for (int r = 0; r < table->shownCount(); ++r)
    if (table->shownRecord(r)["mapped_data"]["ticket_id"] == "N0") nobody = r;
  QVERIFY(nobody >= 0);
  table->setChecked(nobody, true);
  d.ir->templateCombo()->setCurrentText(QStringLiteral("Twin"));
  QTest::mouseClick(d.ir->applyButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.prompts.count("information"), 2, kWait);
  QCOMPARE(last_prompt(d.prompts, "information")->text, QStringLiteral("'Twin'  applied to 1 record(s)."));
  QCOMPARE(tt::sql_exec(
               "select template_id::text t from wtn_import_staging where mapped_data->>'ticket_id' = 'N0' "
               "and user_id = $1::uuid",
               {d.uid()})[0]["t"],
           later);

  // Applying reloads the card. The count label reads "… of … records" after a load, so this waits
  // until the rows hold the new template.
  QTRY_VERIFY_WITH_TIMEOUT(!d.ir->records().empty() && d.ir->countLabel()->text().contains(u" of "_s), kWait);
  QTest::mouseClick(d.ir->autoMatchButton(), Qt::LeftButton);
  // No wait is needed: with nothing left to match, the box opens inside the click.
  QCOMPARE(last_prompt(d.prompts, "information")->text,
           QStringLiteral("All records already have templates assigned."));
  // The box takes free text, so a name that belongs to no template can reach Apply.
  d.ir->templateCombo()->setCurrentText(QStringLiteral("Nope"));
  table->setChecked(0, true);
  QTest::mouseClick(d.ir->applyButton(), Qt::LeftButton);
  QCOMPARE(last_prompt(d.prompts, "error")->text, QStringLiteral("Template 'Nope' not found."));
}

void SyncViewTest::submitsTakeWarningsRowsButNotInvalidOnes() {
  Desk d;
  // Three rows that may be submitted, one of them with warnings, and one that may not.
  d.add_row(mapped("W1", "Acme"), "warnings");
  d.add_row(mapped("W2", "Acme"), "valid");
  d.add_row(mapped("W3", "Acme"), "valid");
  d.add_row(mapped("X1", "Acme"), "invalid");
  d.reload();
  QCOMPARE(d.ir->table()->shownCount(), 4);
  QTest::mouseClick(d.ir->submitAssignedButton(), Qt::LeftButton);
  // No row has a template, so the button stops with a message. The yes/no answer is queued
  // afterwards and is meant for the second button.
  QCOMPARE(last_prompt(d.prompts, "information")->title, QStringLiteral("Nothing to Process"));
  d.prompts.answer_yes_no(true);
  QTest::mouseClick(d.ir->submitWithoutButton(), Qt::LeftButton);
  QVERIFY(last_prompt(d.prompts, "yes_no")
              ->text.startsWith(QStringLiteral("Create WTNs for 3 record(s) with NO template assigned?")));
  // Waits for the title to change and not for a box to exist, since "Nothing to Process" is
  // already recorded.
  QTRY_COMPARE_WITH_TIMEOUT(last_prompt(d.prompts, "information")->title,
                            QStringLiteral("Processing Complete"), kWait);
  QCOMPARE(last_prompt(d.prompts, "information")->text, QStringLiteral("Created 3 WTNs."));
  QTRY_COMPARE_WITH_TIMEOUT(d.ir->records().size(), size_t(1), kWait);
  // The invalid row is left in the queue for the user to correct.
  QCOMPARE(d.ir->records()[0]["mapped_data"]["ticket_id"], "X1");
  QCOMPARE(
      d.count(
          "select count(*)::text n from wtn_import_staging where user_id = $1::uuid and status = 'imported' "
          "and validation_status in ('valid', 'warnings')"),
      3);
}

void SyncViewTest::editDialogValidatesAndSaves() {
  Desk d;
  // Lacks a company, which makes the first attempt to save fail. The weight is a floating-point
  // number, so its field reads "12340.0" with the decimal.
  const std::string id =
      d.add_row(Record{{"ticket_id", "E1"}, {"company_name", ""}, {"net_weight", 12340.0}}, "invalid");
  d.reload();
  d.ir->_open_ir_edit_dialog(d.ir->table()->shownRecord(0));
  // The dialog is a child of the main window and does not block, so the test can find it and go
  // on.
  auto* dlg = d.w->window->findChild<StagedRecordEdit*>();
  QVERIFY(dlg);
  QCOMPARE(dlg->size(), QSize(480, 680));
  QCOMPARE(dlg->entry("net_weight")->text(), QStringLiteral("12340.0"));
  QCOMPARE(dlg->entry("date_in")->placeholderText(), QStringLiteral("YYYY-MM-DD"));
  // Return in a field acts as Save. The dialog has to stay open with its message, or the typed
  // values would be lost.
  QTest::keyClick(dlg->entry("ticket_id"), Qt::Key_Return);
  QCOMPARE(dlg->errorLabel()->text(), QStringLiteral("Company Name and a positive Net Weight are required."));
  QVERIFY(dlg->isVisible());
  // Covers the clean-up on saving: the outer spaces go, and the comma in "1,250" is read as a
  // thousands separator, giving 1250.0.
  dlg->entry("company_name")->setText(QStringLiteral("  Acme Ltd "));
  dlg->entry("net_weight")->setText(QStringLiteral("1,250"));
  // Closing may delete the dialog, so the wait watches it through a QPointer, which turns null
  // then; dlg must not be used after the click.
  QPointer<StagedRecordEdit> alive(dlg);
  QTest::mouseClick(dlg->saveButton(), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(alive.isNull() || !alive->isVisible(), kWait);
  const auto row = tt::sql_exec(
      "select mapped_data::text m, validation_status v from wtn_import_staging where id = $1::uuid", {id})[0];
  const Record m = Record::parse(row["m"].get<std::string>());
  QCOMPARE(m["net_weight"].get<double>(), 1250.0);
  QCOMPARE(m["company_name"], Record("Acme Ltd"));
  // The row was stored as invalid, so saving must have judged the corrected data anew.
  QCOMPARE(row["v"], Record("valid"));
  // Valid now but without a template, which is what the status column says.
  QTRY_COMPARE_WITH_TIMEOUT(shown_cell(d.ir->table(), 0, 0), QStringLiteral("⚠ No Match"), kWait);
}

// Four rows: K1 is valid, K2 and K3 are invalid and staged, and K4 is invalid but already
// imported.
void SyncViewTest::deleteAndClearInvalidAsk() {
  Desk d;
  d.add_row(mapped("K1", "Acme"));
  d.add_row(mapped("K2", "Acme"), "invalid");
  d.add_row(mapped("K3", ""), "invalid");
  d.add_row(mapped("K4", "Acme"), "invalid", std::nullopt, "imported");  // not listed, not cleared
  d.reload();
  QTest::mouseClick(d.ir->deleteButton(), Qt::LeftButton);
  QCOMPARE(last_prompt(d.prompts, "warning")->text, QStringLiteral("Tick at least one record to delete."));

  d.prompts.answer_yes_no(true);
  QTest::mouseClick(d.ir->clearInvalidButton(), Qt::LeftButton);
  QVERIFY(last_prompt(d.prompts, "yes_no")
              ->text.startsWith(
                  QStringLiteral("Permanently delete 2 invalid record(s) from the staging queue?")));
  QTRY_COMPARE_WITH_TIMEOUT(d.ir->records().size(), size_t(1), kWait);
  // K1 and K4 are left. K4 shows that clearing goes by status as well as by validation.
  QCOMPARE(d.count("select count(*)::text n from wtn_import_staging where user_id = $1::uuid"), 2);

  d.ir->table()->setChecked(0, true);
  d.prompts.answer_yes_no(false);
  QTest::mouseClick(d.ir->deleteButton(), Qt::LeftButton);
  QCOMPARE(
      last_prompt(d.prompts, "yes_no")->text,
      QStringLiteral("Permanently delete 1 record(s) from the staging queue?\n\nThis cannot be undone."));
  // After No the row is still there, and it is still ticked for the next press.
  QCOMPARE(d.count("select count(*)::text n from wtn_import_staging where user_id = $1::uuid"), 2);
  d.prompts.answer_yes_no(true);
  QTest::mouseClick(d.ir->deleteButton(), Qt::LeftButton);
  // Just the list is checked here; K4 remains in the table, as it was never part of the queue
  // shown.
  QTRY_COMPARE_WITH_TIMEOUT(d.ir->records().size(), size_t(0), kWait);
  QCOMPARE(d.ir->table()->emptyMessage(), QStringLiteral("No records found. Press ↺ Refresh to reload."));
}

void SyncViewTest::everyControlHasANameAndTheTablesReadCellByCell() {
  Desk d;
  d.add_row(mapped("A1", "Acme"));
  d.reload();
  for (auto* b : d.sync->findChildren<QAbstractButton*>()) {
    // Visibility is asked relative to the page, so a button hidden on purpose is passed over even
    // though it may have no name.
    if (!b->isVisibleTo(d.sync)) continue;
    QVERIFY2(!name_of(b).isEmpty(), qPrintable(b->objectName()));
  }
  QCOMPARE(name_of(d.ir->templateCombo()), QStringLiteral("Template:"));
  QCOMPARE(name_of(d.ir->table()), QStringLiteral("Staged records"));
  QCOMPARE(name_of(d.sync->feed()), QStringLiteral("Recent activity"));
  {
    // The feed reads as the other tables do: no header row it does not show,
    // its empty message as its one line.
    QAccessibleInterface* feed = QAccessible::queryAccessibleInterface(d.sync->feed());
    // Makes sure the feed is read through the tables' own interface and not through Qt's general
    // one for item views.
    QVERIFY(dynamic_cast<RecordTableAccessible*>(feed));
    QCOMPARE(feed->childCount(), 1);
    QCOMPARE(feed->child(0)->role(), QAccessible::StaticText);
    QCOMPARE(feed->child(0)->text(QAccessible::Name),
             QStringLiteral("Sync activity will appear here once running."));
  }
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(d.ir->table());
  QVERIFY(table && table->childCount() == 2);  // the header row and the one row
  QAccessibleInterface* row = table->child(1);
  QStringList cells;
  for (int i = 0; i < row->childCount(); ++i) cells << row->child(i)->text(QAccessible::Name);
  // Ten cells: the tick box, eight values and the Edit button at index 9, which is pressed below.
  // The default 1000 kg reads as 1.000.
  QCOMPARE(cells, (QStringList{u"Select"_s, u"⚠ No Match"_s, u"A1"_s, u"Acme"_s, u"Soil"_s, u"1.000"_s,
                               u"—"_s, u"—"_s, u"load.csv"_s, u"Edit"_s}));
  // Tab reaches the switches, the table and the Template box.
  QSet<QWidget*> reached;
  d.sync->syncNowButton()->setFocus();
  // Without an active window QApplication::focusWidget gives null, and the loop below would fail
  // at its first step.
  QApplication::setActiveWindow(d.w->window.get());
  // Sixty presses are meant to be more than one way round; the set ignores widgets met twice.
  for (int i = 0; i < 60; ++i) {
    QWidget* at = QApplication::focusWidget();
    QVERIFY(at);
    reached.insert(at);
    QTest::keyClick(at, Qt::Key_Tab);
  }
  QVERIFY(reached.contains(d.sync->autoMatchSwitch()));
  // In an editable box the focus can sit on the inner line edit, so either of the two counts.
  QVERIFY(reached.contains(d.ir->templateCombo()) || reached.contains(d.ir->templateCombo()->lineEdit()));
  QVERIFY(reached.contains(d.ir->table()));
  QVERIFY(reached.contains(d.ir->submitAssignedButton()));

  // The spy must exist before the press, which goes through the accessibility interface as a
  // screen reader's would.
  QSignalSpy opened(d.ir->table(), &RecordTable::actionTriggered);
  row->child(9)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kWait);  // the Edit button presses like a click
  QTRY_VERIFY_WITH_TIMEOUT(d.w->window->findChild<StagedRecordEdit*>(), kWait);
  d.w->window->findChild<StagedRecordEdit*>()->close();
}

void SyncViewTest::actionsMenuOpensTheFormsAndTheEditor() {
  Desk d;
  // Made when first opened: from the keyboard, as the end below opens it again.
  QVERIFY(!d.sync->actionsMenu());
  d.sync->actionsButton()->setFocus();
  QTest::keyClick(d.sync->actionsButton(), Qt::Key_Space);
  QMenu* menu = d.sync->actionsMenu();
  // The pointer is kept for the rest of the test: the same menu must open again at the end.
  QVERIFY(menu);
  QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kWait);
  menu->close();
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  QCOMPARE(texts, (QStringList{QStringLiteral("👥  Add Customer"), QStringLiteral("♻  Add Waste Type"),
                               QStringLiteral("🚛  Add Vehicle"), QStringLiteral("-"),
                               QStringLiteral("📋  Quick Create Import Template")}));
  QVERIFY(!menu->isTearOffEnabled());
  // Counts recorded boxes and visible dialogs together, so an item passes whether it opens its
  // form or explains why it cannot.
  auto opened = [&] {
    int n = int(d.prompts.prompts().size());
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w) && w->isVisible()) ++n;
    return n;
  };
  // Each item opens its form or the editor (or a box saying it cannot yet).
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    // Taken anew for each item, because recorded boxes stay in the count while dialogs are closed
    // after each round.
    const int before = opened();
    a->trigger();
    QVERIFY2(opened() > before, qPrintable(a->text()));
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w) && w->isVisible()) w->close();
  }
  d.sync->actionsButton()->setFocus();
  QTest::keyClick(d.sync->actionsButton(), Qt::Key_Space);
  QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kWait);
  menu->close();
}

void SyncViewTest::aFailedLoadIsToldInTheCountLabel() {
  if (!uitest::faults_configured()) QSKIP("local backend without fault injection");
  Desk d;
  d.add_row(mapped("F1", "Acme"));
  // A good load comes first, so there is a row to keep when the next one fails.
  d.reload();
  tt::FaultRule rule;
  // Tied to this account, so other accounts on the same backend do not meet the fault.
  rule.user_id = d.uid();
  rule.path_prefix = "/rest/v1/wtn_import_staging";
  rule.method = "GET";
  rule.status = 500;
  tt::add_fault(rule);
  // Called directly and not through reload(), which would wait for a completed load while this one
  // is meant to fail.
  d.ir->_load_ir_data();
  QTRY_VERIFY_WITH_TIMEOUT(d.ir->countLabel()->text().startsWith(QStringLiteral("  Error: ")), kWait);
  QCOMPARE(d.ir->countLabel()->property("tone").toString(), QStringLiteral("RED"));
  QCOMPARE(d.ir->table()->emptyMessage(), QStringLiteral("Loading…"));
  QCOMPARE(d.ir->records().size(), size_t(1));  // the loaded rows stay until a load succeeds
  // The fault must be spent by now, so this load succeeds and the error text gives way to the
  // normal count.
  d.reload();
  QCOMPARE(d.ir->countLabel()->text(), QStringLiteral("  1 of 1 records"));
}

void SyncViewTest::silentMatchAfterASyncWithoutAHitOnlyTellsTheCountLabel() {
  Desk d(Record{{"auto_match_after_sync", true}});
  d.add_row(mapped("M1", "Acme"));
  d.add_row(mapped("M2", "Other"));
  d.reload();
  // With no template on the page the button can match nothing, and says so at once.
  QTest::mouseClick(d.ir->autoMatchButton(), Qt::LeftButton);
  QCOMPARE(last_prompt(d.prompts, "information")->text,
           QStringLiteral("No templates loaded — press ↺ Refresh first."));

  // Written to the database alone: the page learns of it through the refresh below, which loads
  // before it matches.
  d.add_template("Skip", 1, "nothing-like-it");
  const size_t boxes = d.prompts.prompts().size();
  d.ir->_refresh_ir_after_sync();
  // Marks the load as one that follows a sync. The flag must be gone after the match, or a later
  // press of the button would be silent too.
  QVERIFY(d.ir->fromSync());
  QTRY_COMPARE_WITH_TIMEOUT(d.ir->countLabel()->text(),
                            QStringLiteral("  2 records — no auto-match rules hit"), kWait);
  QVERIFY(!d.ir->fromSync());
  QCOMPARE(d.prompts.prompts().size(), boxes);  // no box

  // The same miss, asked for by hand, opens a box. Its first line is compared, as advice may
  // follow.
  QTest::mouseClick(d.ir->autoMatchButton(), Qt::LeftButton);
  QCOMPARE(last_prompt(d.prompts, "information")->text.section(u'\n', 0, 0),
           QStringLiteral("No records matched any template rules (2 still need attention)."));
}

void SyncViewTest::sevenFailedRowsShowFiveAndKeepTheFeed() {
  if (!uitest::faults_configured()) QSKIP("local backend without fault injection");
  Desk d;
  for (int i = 0; i < 7; ++i) d.add_row(mapped("F" + std::to_string(i), "Acme"));
  d.reload();
  // Gives the feed one entry, so that keeping it can be told from an empty feed.
  d.sync->_on_sync_entry(entry("F0", "Staged"));
  tt::FaultRule rule;
  rule.user_id = d.uid();
  // Every note insert refused, however the numbers were drawn,
  rule.path_prefix = "/rest/v1/wtn_notes";
  rule.method = "POST";
  // One refusal for each of the seven rows, so none gets through if they are written singly.
  rule.count = 7;
  rule.status = 500;
  tt::add_fault(rule);
  // And the batch function that writes them on a migrated project.
  rule.path_prefix = "/rest/v1/rpc/process_staged_batch";
  // The same rule object is changed and added again, so the account and the method carry over from
  // the first.
  rule.count = 1;
  rule.status = 403;
  tt::add_fault(rule);
  d.prompts.answer_yes_no(true);
  QTest::mouseClick(d.ir->submitWithoutButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(
      last_prompt(d.prompts, "information") ? last_prompt(d.prompts, "information")->title : QString(),
      QStringLiteral("Processing Complete"), kWait);
  const QStringList lines = last_prompt(d.prompts, "information")->text.split(u'\n');
  QCOMPARE(lines.mid(0, 3), (QStringList{u"Created 0 records."_s, u""_s, u"7 failed:"_s}));
  // The heading, a blank line and "7 failed:" come first, then five records; the other two appear
  // in the number alone.
  QCOMPARE(lines.size(), 3 + 5);
  for (const QString& l : lines.mid(3)) QVERIFY2(l.startsWith(QStringLiteral("  • Record ")), qPrintable(l));
  QCOMPARE(d.sync->activityLog().size(), size_t(1));  // nothing was created: the feed stays
  // Failed rows stay in the queue, so the seven must be back and the button usable for another
  // try.
  QTRY_VERIFY_WITH_TIMEOUT(d.ir->submitWithoutButton()->isEnabled() && d.ir->records().size() == 7, kWait);
}

void SyncViewTest::leavingDuringASubmissionAsksAndWaitsForTheRowsInFlight() {
  if (!tt::faults_configured()) QSKIP("needs the devserver's fault injection");
  // Both ways out, signing out and closing the window, must behave alike; each starts with an
  // account and a window of its own.
  for (const bool sign_out : {false, true}) {
    Desk d;
    // More rows than one batch takes: the counts at the end show that the first carries 100, which
    // leaves 50 unsent.
    for (int i = 0; i < 150; ++i) d.add_row(mapped("TX-Q-" + std::to_string(i), "Quit Co"));
    d.reload();
    // The first batch's answer is held up for a while, so the submission is
    // still writing when the user leaves.
    tt::FaultRule f;
    f.user_id = d.uid();
    f.path_prefix = "/rest/v1/rpc/process_staged_batch";
    f.action = "hang";
    // Long enough for the test to say No and then Yes while the batch is still held.
    f.hang_ms = 1500;
    const std::string held = tt::add_fault(f);
    QSignalSpy closed(d.w->window.get(), &MainWindow::closed);
    QSignalSpy signed_out(d.w->window.get(), &MainWindow::signedOut);
    d.prompts.answer_yes_no(true);
    QTest::mouseClick(d.ir->submitWithoutButton(), Qt::LeftButton);
    QVERIFY(d.ir->submitting());
    // The rule is used up when the request reaches the backend. Leaving earlier could stop the
    // submission before a row was sent.
    QTRY_COMPARE_WITH_TIMEOUT(tt::fault_remaining(held), 0, kWait);  // the first batch is on its way
    const QString question =
        QStringLiteral(
            "A submission is under way. %1 when the rows being written have finished?\n\nRows not "
            "yet sent stay in the queue for the next submission.")
            .arg(sign_out ? QStringLiteral("Sign out") : QStringLiteral("Quit"));
    auto leave = [&] {
      if (sign_out)
        QTest::mouseClick(d.w->window->signOutButton(), Qt::LeftButton);
      else
        d.w->window->close();
    };
    // No: the program stays and the submission goes on.
    d.prompts.answer_yes_no(false);
    // The question is asked and answered inside this call, so the checks after it need no wait.
    leave();
    QCOMPARE(last_prompt(d.prompts, "yes_no")->title, QStringLiteral("Submission Under Way"));
    QCOMPARE(last_prompt(d.prompts, "yes_no")->text, question);
    QVERIFY(d.w->window->isVisible());
    QVERIFY(d.ir->submitting());
    // Yes: it waits for the batch in flight, sends no more, shows no result box, then leaves.
    d.prompts.answer_yes_no(true);
    leave();
    // Yes must not close the window at once: the batch is still held, and the label says what is
    // being waited for.
    QVERIFY(d.w->window->isVisible());
    QCOMPARE(d.ir->countLabel()->text(), QStringLiteral("  Finishing the rows being written…"));
    if (sign_out) {
      // Signing out and closing end in different signals, so the wait depends on the way taken.
      QTRY_COMPARE_WITH_TIMEOUT(signed_out.count(), 1, kWait);
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, kWait);
    }
    QVERIFY(!d.w->window->isVisible());
    QCOMPARE(d.prompts.count("information"), 0);
    // The batch in flight was written whole, 100 rows marked imported with 100 notes, and the
    // other 50 are still staged: 100 + 50 = 150, so no row is lost or done by halves.
    QCOMPARE(d.count("select count(*)::text n from wtn_import_staging where user_id = $1::uuid and status = "
                     "'imported'"),
             100);
    QCOMPARE(d.count("select count(*)::text n from wtn_notes where user_id = $1::uuid"), 100);
    QCOMPARE(d.count("select count(*)::text n from wtn_import_staging where user_id = $1::uuid and status = "
                     "'staged'"),
             50);
  }
}

// Supplies main with a QApplication. The moc file is included after it because the Q_OBJECT class
// is declared in this source and not in a header.
QTEST_MAIN(SyncViewTest)
#include "sync_view_test.moc"
