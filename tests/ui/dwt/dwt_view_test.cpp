// The DWT Submit page over the in-memory backend: the credentials banner, "Submit
// Now" and every reply form on the last-run line, the recent runs, the filters
// with the receiver match, the readiness box, "Flag Resubmit", the auto-submit
// switch and its setting, and keyboard and accessibility.
#include "ui/main_window/dwt_view.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <mutex>

#include "dwt/engine.h"
#include "dwt/interrupted_run.h"
#include "settings/settings.h"
#include "ui/main_window/main_window.h"
#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/widgets.h"
#include "ui/tray/companion_bus.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;
using tarnwick::uitest::FakeSite;
using tarnwick::uitest::MainWindowHarness;
using tarnwick::uitest::ScriptedPrompter;

namespace {

// Fills every receiver field with a value, so a note built on it passes the readiness check:
// readinessBoxAndFlagResubmit expects "No missing fields detected" for such a note. Emptying a
// field here could change that result.
Record consignee(const std::string& name) {
  return Record{{"name", name},
                {"license_no", "EPR/1"},
                {"contact_email", "site@example.com"},
                {"address", "1 Quarry Lane"},
                {"postcode", "AB1 2CD"}};
}

// Builds one wtn_notes row as the page reads it. The id feeds the other names, so "a" becomes note
// "WTN-a", and "DWT-a" too if its status is "submitted"; for any other status dwt_id is null. The
// default receiver equals the company name that DwtSite puts in the profile, so a note counts as
// the user's own unless a test names another receiver.
Record dwt_wtn(const std::string& id, const std::string& status, const std::string& date,
               const std::string& receiver = "Tip Site") {
  return Record{
      {"id", id},
      {"note_number", "WTN-" + id},
      {"note_type", "single"},
      {"created_at", date + "T08:00:00+00:00"},
      {"dwt_status", status},
      {"dwt_id", status == "submitted" ? Record("DWT-" + id) : Record(nullptr)},
      {"api_submission_error", nullptr},
      {"transfer_details", {{"transfer_date", date}, {"net_weight", 1000}, {"vehicle_reg", "AB12 CDE"}}},
      {"waste_details", {{"waste_name", "Soil"}, {"waste_ewc", "17 05 04"}, {"recovery_code", "R5"}}},
      {"producer_details", {{"name", "Producer Ltd"}}},
      {"carrier_details", {{"name", "Haul Co"}, {"license_no", "CBDU1"}}},
      {"consignee_details", consignee(receiver)}};
}

// The backend function's replies, one per press, and the flag requests seen.
struct DwtSite : FakeSite {
  // Guards replies, patches, function_calls, first_read, fail_patch and live, which the intercept
  // touches while the test thread changes them. It is not recursive: a test that holds it must let
  // go before it calls set() or reply(), as both take it themselves.
  std::mutex mu;
  // Taken from the front, one per batch call, in the order reply() queued them. With none left a
  // call gets 200 and an empty object, which the page shows as "0 submitted, 0 skipped, 0 found".
  std::deque<Response> replies;
  // Each entry is the path, "?", the query as it was sent, a space and the body, so one string can
  // be searched for both the row filter and the new status.
  std::vector<std::string> patches;
  int function_calls = 0;
  // Counts GETs of wtn_notes whose query mentions dwt_status; other reads of that table leave it
  // alone. Tests note its value before an action and wait for it to rise, which tells a new load
  // from an old one.
  std::atomic<int> dwt_reads{0};  // loads of the page's notes
  // One-shot: the first matching read swaps it back to false and waits, and later reads pass
  // straight through. So a reload can finish while the first load is still held.
  std::atomic<bool> hold_first{false};
  std::atomic<bool> hold_function{false};  // the next batch call waits for function_gate
  uitest::Gate function_gate;
  std::optional<std::chrono::steady_clock::time_point> first_read;  // under mu
  uitest::Gate first_load;
  // While true, each PATCH is answered with 403 instead of 200. Set it under mu.
  bool fail_patch = false;
  // Tables the test changes while the window runs, served under the lock.
  std::map<std::string, Record> live = {{"wtn_notes", Record::array()},
                                        {"dwt_credentials", Record::array()},
                                        {"tw_auto_dwt_log", Record::array()}};

  // Replaces the whole table, not single rows. The page learns of it only at its next read, so a
  // test follows this with reload() or with an action that reloads.
  void set(const std::string& table, Record rows) {
    std::lock_guard lock(mu);
    live[table] = std::move(rows);
  }

  // Sets up the profile and routes each request through one function: it may wait at a gate, then
  // takes the lock, then answers batch calls, PATCHes and reads of the live tables in that order.
  // Anything else returns nullopt and is left to the backend behind it.
  DwtSite() {
    // This name is what makes notes to "Tip Site" the user's own in the receiver match. The
    // licence number is empty, although the notes' receiver carries one.
    tables["a_tw_profiles"] = Record::array({Record{{"company_name", "Tip Site"}, {"waste_license_no", ""}}});
    backend->intercept = [this](const Request& req) -> std::optional<Response> {
      const std::string path = fake::FakeBackend::path_of(req.url);
      // The first load of the page's notes may be held back until the test lets it go.
      if (path == "/rest/v1/wtn_notes" && req.url.find("dwt_status") != std::string::npos &&
          hold_first.exchange(false))
        first_load.wait();
      // Both gates are waited on before mu is taken. Waiting with the lock held would stop the
      // other requests, and the test itself as soon as it called set() or reply(). The path is
      // tested before the exchange, so an unrelated request cannot use up the flag.
      if (path == "/functions/v1/auto-dwt-submitter" && hold_function.exchange(false)) function_gate.wait();
      std::lock_guard lock(mu);
      if (path == "/functions/v1/auto-dwt-submitter") {
        ++function_calls;
        if (replies.empty()) return fake::json_response(200, Record::object());
        Response r = replies.front();
        replies.pop_front();
        return r;
      }
      if (req.method == "PATCH") {
        // Recorded before the refusal is decided, so a PATCH answered with 403 is in the list as
        // well.
        patches.push_back(path + "?" + fake::FakeBackend::query_of(req.url) + " " + req.body);
        if (fail_patch) return fake::json_response(403, Record{{"message", "permission denied"}});
        // The answer changes nothing in live. A test that expects a new status after a flag must
        // put the changed row there itself.
        return fake::json_response(200, Record::array());
      }
      const std::string q = fake::FakeBackend::query_of(req.url);
      if (path.rfind("/rest/v1/", 0) == 0 && req.method == "GET") {
        // "/rest/v1/" is 9 characters long, so "/rest/v1/wtn_notes" leaves "wtn_notes".
        const std::string table = path.substr(9);
        // The DWT reads of notes (not season tickets or the shared data).
        const bool other_notes = table == "wtn_notes" && q.find("dwt_status") == std::string::npos;
        if (live.count(table) && !other_notes) {
          // The old value of the counter is tested, so the time is taken at the first read only. A
          // read held at first_load reaches this line after the gate opens, so it is not counted
          // while it waits; tests look at first_load.waiting() for that moment.
          if (table == "wtn_notes" && !dwt_reads++) first_read = std::chrono::steady_clock::now();
          return fake::json_response(200, live[table]);
        }
      }
      return std::nullopt;
    };
  }
  // Queues the answer to one batch call. Queue it before the press or the scheduled run that
  // should get it, or that call is answered with the empty object.
  void reply(int status, const std::string& body, const char* type = "application/json") {
    Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", type);
    r.body = body;
    std::lock_guard lock(mu);
    replies.push_back(r);
  }
};

// One window over one site. Members are destroyed in reverse order, so the harness and its window
// go before the fixture gives up the site that their requests use. `page` is a plain pointer into
// that window and dangles once h is reset.
struct Fixture {
  std::shared_ptr<DwtSite> site = std::make_shared<DwtSite>();
  std::unique_ptr<MainWindowHarness> h;
  DwtView* page = nullptr;

  // Taken just before the harness is made, so a delay measured from it also covers the time the
  // window takes to build.
  std::chrono::steady_clock::time_point built;
  void open() {
    built = std::chrono::steady_clock::now();
    h = std::make_unique<MainWindowHarness>(site);
    page = h->show<DwtView>("dwt");
  }
  // The window only: the page is there but not opened.
  void build() {
    built = std::chrono::steady_clock::now();
    h = std::make_unique<MainWindowHarness>(site);
    // at() throws when the window has no such page, and the cast gives null when the page is of
    // another type; the test that uses build() checks for null.
    page = qobject_cast<DwtView*>(h->window->_views.built().at("dwt"));
  }
  // Polls the summary line, for up to a minute. It returns true at once if the line still shows an
  // earlier load, so a caller must first make sure that the new load has replaced that text or has
  // reached the site.
  bool wait_loaded() {
    return QTest::qWaitFor([&] { return page->summaryLabel()->text().contains(u"loaded record(s)"_s); },
                           60000);
  }
  // Relies on the click replacing the "loaded record(s)" text before it returns; otherwise the
  // wait would end on the previous load.
  bool reload() {
    page->refreshButton()->click();
    return wait_loaded();
  }
  // shown() holds positions in loaded(), not records, so each one is looked up there. The order is
  // that of the page, which lets tests check the sorting as well as the filter.
  std::vector<std::string> shown_ids() const {
    std::vector<std::string> out;
    for (std::size_t i : page->shown()) out.push_back(page->loaded()[i].id);
    return out;
  }
  // The row as currently shown, or -1 when the filters hide the record or it is not loaded. Rows
  // move with each filter change and reload, so look the row up again after either.
  int row_of(const std::string& id) const {
    for (int r = 0; r < page->table()->shownCount(); ++r)
      if (field_text(page->table()->shownRecord(r), "id") == id) return r;
    return -1;
  }
};

// Gives the exact style sheet text the page is expected to set, such as "color: #rrggbb;", from
// the light palette. The tests compare it as a string, so a change of spacing on either side fails
// them.
QString colour_sheet(std::string_view name) {
  return QStringLiteral("color: %1;").arg(light_color(name).name());
}

}  // namespace

// Qt Test runs each private slot as a test and calls init() before it; the slot ending in _data
// supplies the rows for its namesake. Most tests set the site's tables and replies first, open the
// window, then wait on visible text or on the site's counters, since the answers arrive from other
// threads.
class DwtViewTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> home_;
 private slots:
  // A fresh settings file for every test: no earlier run moves the schedule.
  void init() {
    // The new folder exists before the assignment deletes the previous one, and the settings move
    // to it in the next step. Tests that need a saved setting write it after this and before they
    // build the window.
    home_ = std::make_unique<QTemporaryDir>();
    settings().reset_home(home_->path().toStdString());
  }

  // Walks the banner through its three states: unknown while the first load is held, no code after
  // a load that finds no credentials row, and configured once a row for this user is there. Only
  // the second disables the button.
  void bannerStatesAndSubmitButton() {
    Fixture f;
    // Held until the checks below: on a slow screen the window may take longer
    // to appear than the first load's delay.
    f.site->hold_first = true;
    f.open();
    // Before the first load: checking, and "Submit Now" works.
    QCOMPARE(f.page->bannerLabel()->text(), QStringLiteral("Checking DWT credentials\u2026"));
    QCOMPARE(f.page->banner()->fill(), light_color("RAISED"));
    QVERIFY(f.page->submitButton()->isEnabled());
    QCOMPARE(f.page->lastRunLabel()->text(), QStringLiteral("No submission has run yet in this session."));
    f.site->first_load.open();
    QVERIFY(f.wait_loaded());
    {
      // The first load starts no sooner than its delay after the build.
      std::lock_guard lock(f.site->mu);
      QVERIFY(f.site->first_read);
      QVERIFY(*f.site->first_read - f.built >= std::chrono::milliseconds(DwtView::kFirstLoadDelayMs));
    }
    // The credentials table starts empty, so a finished load turns "unknown" into a definite
    // false. The two are kept apart because the button stays usable while the answer is unknown.
    QCOMPARE(f.page->_dwt_credentials_ok, std::optional<bool>(false));
    QVERIFY(f.page->bannerLabel()->text().startsWith(u"\u26A0  No Defra API Code configured"_s));
    QCOMPARE(f.page->banner()->fill(), QColor("#FEF3C7"));
    QVERIFY(!f.page->submitButton()->isEnabled());

    f.site->set("dwt_credentials", Record::array({Record{{"user_id", f.site->user_id}}}));
    QVERIFY(f.reload());
    QCOMPARE(f.page->bannerLabel()->text(),
             QStringLiteral(
                 "\u2713  DWT credentials configured \u2014 submissions will use your Defra API Code."));
    QCOMPARE(f.page->banner()->fill(), QColor("#DCFCE7"));
    QCOMPARE(f.page->bannerLabel()->styleSheet(), QStringLiteral("color: #15803d;"));
    QVERIFY(f.page->submitButton()->isEnabled());
  }

  // Whatever the banner says of the credentials, nothing else on the page says
  // otherwise: not the last-run line, not the button, not any other text.
  void oneStoryWhateverTheBannerSays_data() {
    // The state text also steers the test: starting with "configured" puts a code in before the
    // first load, ", then " asks for a second load, and the ending says what that one finds. For
    // example, "configured, then missing" loads with a code, reloads without one and must end on
    // the missing banner.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("banner_starts");
    QTest::addColumn<bool>("submit_enabled");
    QTest::newRow("checking") << "checking"
                              << "Checking DWT credentials" << true;
    QTest::newRow("configured") << "configured"
                                << "\u2713  DWT credentials configured" << true;
    QTest::newRow("missing") << "missing"
                             << "\u26A0  No Defra API Code configured" << false;
    // A failed load says nothing about the credentials, so the button stays enabled, as it does
    // while checking.
    QTest::newRow("load failed") << "failed"
                                 << "Could not check the DWT credentials" << true;
    QTest::newRow("configured after missing") << "missing, then configured"
                                              << "\u2713  DWT credentials configured" << true;
    QTest::newRow("missing after configured") << "configured, then missing"
                                              << "\u26A0  No Defra API Code configured" << false;
  }
  void oneStoryWhateverTheBannerSays() {
    QFETCH(QString, state);
    QFETCH(QString, banner_starts);
    QFETCH(bool, submit_enabled);
    Fixture f;
    const Record code = Record::array({Record{{"user_id", f.site->user_id}}});
    if (state == u"checking"_s) f.site->hold_first = true;
    if (state.startsWith(u"configured"_s)) f.site->set("dwt_credentials", code);
    if (state == u"failed"_s) {
      // The site's own function is copied and called for everything but the docket read, so the
      // rest of the site still works. That one 500 is enough to fail the page's whole load. It is
      // installed before the window exists, so no request can run while it is being swapped.
      auto inner = f.site->backend->intercept;
      f.site->backend->intercept = [inner](const Request& req) -> std::optional<Response> {
        if (fake::FakeBackend::path_of(req.url) == "/rest/v1/tw_dockets")
          return fake::json_response(500, Record{{"message", "database is down"}});
        return inner(req);
      };
    }
    f.open();
    if (state == u"checking"_s) {
      // No load can finish in this state, so the test waits until the read is parked at the gate
      // instead of for the summary line.
      QVERIFY(QTest::qWaitFor([&] { return f.site->first_load.waiting() >= 1; }, 60000));
    } else if (state == u"failed"_s) {
      QVERIFY(QTest::qWaitFor([&] { return f.page->summaryLabel()->text().startsWith(u"Error loading"_s); },
                              60000));
    } else {
      QVERIFY(f.wait_loaded());
      if (state.contains(u", then "_s)) {
        // The ending decides: "missing, then configured" adds the code for the second load,
        // "configured, then missing" empties the table.
        f.site->set("dwt_credentials", state.endsWith(u"configured"_s) ? code : Record::array());
        QVERIFY(f.reload());
      }
    }

    const QString banner = f.page->bannerLabel()->text();
    QVERIFY2(banner.startsWith(banner_starts), qPrintable(banner));
    QCOMPARE(f.page->submitButton()->isEnabled(), submit_enabled);
    // What each state would claim; the rest of the page claims only the banner's.
    const QStringList says_configured = {QStringLiteral("credentials configured"),
                                         QStringLiteral("will use your Defra API Code")};
    const QStringList says_missing = {QStringLiteral("No Defra API Code"),
                                      QStringLiteral("Set your Defra API Code"), QStringLiteral("add one")};
    const QStringList says_checking = {QStringLiteral("Checking")};
    QStringList contradictions;
    // Matches on the ending, so a state with two loads is judged by its last one. A failed load
    // claims nothing about the code, so there all three groups of phrases count as contradictions.
    if (state.endsWith(u"configured"_s)) contradictions << says_missing << says_checking;
    if (state.endsWith(u"missing"_s)) contradictions << says_configured << says_checking;
    if (state == u"checking"_s) contradictions << says_configured << says_missing;
    if (state == u"failed"_s) contradictions << says_configured << says_missing << says_checking;
    QStringList texts;
    // Leaves out the banner itself, labels that are hidden within the page and empty ones. Qt's
    // isVisibleTo asks whether a label would show if the page did, so the result does not hang on
    // the window being on screen.
    for (QLabel* l : f.page->findChildren<QLabel*>())
      if (l != f.page->bannerLabel() && l->isVisibleTo(f.page) && !l->text().isEmpty()) texts << l->text();
    // The button's text, its tooltip and the table's empty message are not labels, so the search
    // above cannot find them.
    texts << f.page->submitButton()->text() << f.page->submitButton()->toolTip()
          << f.page->table()->emptyMessage();
    // Keeps the loop below from passing for want of anything to check: the last-run line has to be
    // among the collected texts.
    QVERIFY(texts.contains(f.page->lastRunLabel()->text()));
    for (const QString& t : texts)
      for (const QString& claim : contradictions)
        QVERIFY2(!t.contains(claim, Qt::CaseInsensitive),
                 qPrintable(QStringLiteral("banner \"%1\" but \"%2\"").arg(banner, t)));
    // Lets the held read go before the window is taken down, so no request is left waiting at the
    // gate while the harness goes.
    if (state == u"checking"_s) f.site->first_load.open();
    f.h.reset();
  }

  // Presses the button once for each kind of answer and checks the line, its colour and whether
  // the page reloads. The credentials row is needed because without it the loaded page disables
  // the button.
  void submitNowShowsEveryReplyForm() {
    Fixture f;
    f.site->set("dwt_credentials", Record::array({Record{{"user_id", f.site->user_id}}}));
    f.open();
    QVERIFY(f.wait_loaded());
    struct Case {
      int status;
      std::string body;
      const char* type;
      QString line;
      const char* colour;
      bool reloads;
    };
    // Both spellings of the counts give the same line. Two entries in errors turn it red and add
    // "2 error(s)", yet the run still counts and reloads the page. A 200 with HTML reads as zero
    // counts. A refusal shows the error text from its JSON, or "HTTP 502" when the body is not
    // JSON, and reloads nothing.
    const Case cases[] = {
        {200, R"({"recordsFound":3,"recordsSubmitted":2,"recordsSkipped":1,"errors":[]})", "application/json",
         u"Last run: 2 submitted, 1 skipped, 3 found"_s, "GREEN", true},
        {200, R"({"records_found":3,"records_submitted":2,"records_skipped":1})", "application/json",
         u"Last run: 2 submitted, 1 skipped, 3 found"_s, "GREEN", true},
        {200, R"({"recordsFound":3,"recordsSubmitted":1,"recordsSkipped":0,"errors":["a","b"]})",
         "application/json", u"Last run: 1 submitted, 0 skipped, 3 found  \u00B7  2 error(s)"_s, "RED", true},
        {401, R"({"error":"Invalid JWT"})", "application/json", u"Submission failed: Invalid JWT"_s, "RED",
         false},
        {200, "<html>Gateway says hello</html>", "text/html", u"Last run: 0 submitted, 0 skipped, 0 found"_s,
         "GREEN", true},
        {502, "<html>Bad Gateway</html>", "text/html", u"Submission failed: HTTP 502"_s, "RED", false},
    };
    for (const auto& c : cases) {
      f.site->reply(c.status, c.body, c.type);
      // Read before the press, so a rise can only come from a load that reached the site after it.
      const int reads = f.site->dwt_reads.load();
      f.page->submitButton()->click();
      // Checked straight after the click with no wait: the button has to change within the click
      // itself, or a second press could slip in.
      QCOMPARE(f.page->submitButton()->text(), QStringLiteral("\u27F3  Submitting\u2026"));
      QVERIFY(!f.page->submitButton()->isEnabled());
      QVERIFY(QTest::qWaitFor([&] { return f.page->submitButton()->isEnabled(); }, 60000));
      QCOMPARE(f.page->submitButton()->text(), QStringLiteral("\u27F3  Submit Now"));
      QCOMPARE(f.page->lastRunLabel()->text(), c.line);
      QCOMPARE(f.page->lastRunLabel()->styleSheet(), colour_sheet(c.colour));
      if (c.reloads) {
        // The summary line may still show the load before this run, so the new read has to reach
        // the site before wait_loaded() means anything.
        QVERIFY(QTest::qWaitFor([&] { return f.site->dwt_reads.load() > reads; }, 60000));
        QVERIFY(f.wait_loaded());
      } else {
        // Nothing was started: the summary still reads as loaded.
        QCOMPARE(f.site->dwt_reads.load(), reads);
        QVERIFY(f.page->summaryLabel()->text().contains(u"loaded record(s)"_s));
      }
    }
    // One call for each case above and none from the reloads; it has to grow when a case is added.
    QCOMPARE(f.site->function_calls, 6);
  }

  void aRunLeftUnderWayAtTheLastStartIsWaitedOut() {
    Fixture f;
    f.site->set("dwt_credentials", Record::array({Record{{"user_id", f.site->user_id}}}));
    // The program was killed a minute ago while its run's call was out.
    StartedDwtRun run{now_utc() - std::chrono::minutes(1), now_local() - std::chrono::minutes(1),
                      f.site->user_id, "an-earlier-process"};
    // Must be stored before the window is built, because the page is expected to show the waiting
    // line as soon as it has loaded.
    settings().set(kDwtRunStartedKey, started_run_record(run));
    // Builds the expected line with the program's own text function: the run may last until its
    // start plus kDwtTriggerTimeout. The check of the opening words below keeps the comparison
    // from passing on an empty or unrelated text.
    InterruptedRun left;
    left.run = run;
    left.until_local =
        run.at_local + std::chrono::duration_cast<std::chrono::microseconds>(kDwtTriggerTimeout);
    const QString wait_line = QString::fromStdString(dwt_wait_text(left));
    QVERIFY(wait_line.startsWith(u"A DWT run started at "_s));
    f.open();
    QVERIFY(f.wait_loaded());
    // The page says so at once, and "Submit Now" sends nothing while it may still run.
    QCOMPARE(f.page->lastRunLabel()->text(), wait_line);
    QCOMPARE(f.page->lastRunLabel()->styleSheet(), colour_sheet("AMBER"));
    // The press runs through and gives the button back, but ends on the same waiting line, and the
    // block below shows that no batch call reached the site.
    f.page->submitButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return f.page->submitButton()->isEnabled(); }, 60000));
    QCOMPARE(f.page->lastRunLabel()->text(), wait_line);
    {
      // The block ends the lock before site->set() below, which locks the same mutex.
      std::lock_guard lock(f.site->mu);
      QCOMPARE(f.site->function_calls, 0);
    }
    // The function logs the run: its outcome is shown and the next press sends a batch.
    f.site->set("tw_auto_dwt_log",
                Record::array({Record{{"run_at", iso_utc(run.at + std::chrono::seconds(20))},
                                      {"records_found", 2},
                                      {"records_submitted", 2},
                                      {"records_skipped", 0},
                                      {"errors", Record::array()}}}));
    // The new log row is stamped 20 seconds after the recorded start, so this load can take it as
    // the outcome of that run.
    QVERIFY(f.reload());
    // mid(1, 25) drops the leading "A" and keeps 25 characters: the 20 of " DWT run started at "
    // and the first five of the time after it. The finished line must therefore name the same
    // start time as the waiting line did.
    QCOMPARE(f.page->lastRunLabel()->text(),
             QStringLiteral("The") + wait_line.mid(1, 25) +
                 QStringLiteral(" has finished: 2 submitted, 0 skipped, 2 found"));
    QCOMPARE(f.page->lastRunLabel()->styleSheet(), colour_sheet("GREEN"));
    // The stored start is cleared once the outcome is known; while it stood, a press sent nothing.
    QVERIFY(!read_started_run(settings().load()));
    f.site->reply(200, R"({"recordsFound":1,"recordsSubmitted":1,"recordsSkipped":0})");
    f.page->submitButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return f.page->submitButton()->isEnabled(); }, 60000));
    QCOMPARE(f.page->lastRunLabel()->text(), QStringLiteral("Last run: 1 submitted, 0 skipped, 1 found"));
    // Declared after f, so it is released before f takes the window down, whose requests may need
    // the same lock. The single call is that of the second press; the first one sent none.
    std::lock_guard lock(f.site->mu);
    QCOMPARE(f.site->function_calls, 1);
  }

  void submitNowWorksBeforeTheFirstLoad() {
    Fixture f;
    f.site->hold_first = true;
    f.site->reply(200, R"({"recordsFound":1,"recordsSubmitted":1,"recordsSkipped":0})");
    f.open();
    QVERIFY(QTest::qWaitFor([&] { return f.site->first_load.waiting() >= 1; }, 60000));
    QCOMPARE(f.page->_dwt_credentials_ok, std::nullopt);
    QVERIFY(f.page->submitButton()->isEnabled());
    // The run's report gives the button back and starts a reload, which (newer than
    // the held first load) finds no API code and disables the button again: the
    // button is seen as the report is made, and the report is what is waited for.
    auto enabled_at_report = std::make_shared<std::optional<bool>>();
    // The page is the connection's context object, so the connection ends with the page. The
    // result is shared by copy, so the handler's target lives as long as the handler does.
    QObject::connect(&companion_bus(), &CompanionBus::dwtRun, f.page, [enabled_at_report, page = f.page] {
      *enabled_at_report = page->submitButton()->isEnabled();
    });
    f.page->submitButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return enabled_at_report->has_value(); }, 60000));
    QCOMPARE(*enabled_at_report, std::optional<bool>(true));
    QCOMPARE(f.page->submitButton()->text(), QStringLiteral("\u27F3  Submit Now"));
    QCOMPARE(f.page->lastRunLabel()->text(), QStringLiteral("Last run: 1 submitted, 0 skipped, 1 found"));
    // Releases the older load only now, after the run's report, so it finishes last. The checks
    // below hold once both loads and all that follows them are done.
    f.site->first_load.open();
    QVERIFY(f.wait_loaded());
    QVERIFY(uitest::settled(*f.h->window));
    QCOMPARE(f.page->_dwt_credentials_ok, std::optional<bool>(false));
    QVERIFY(!f.page->submitButton()->isEnabled());
    // A load that finds no code may put its hint on this line only while there is no result to
    // show: here the outcome of the run has to stay.
    QCOMPARE(f.page->lastRunLabel()->text(), QStringLiteral("Last run: 1 submitted, 0 skipped, 1 found"));
  }

  void recentRunsAndTheirDates() {
    Fixture f;
    // The second row leaves out two counts, which are shown as 0, and has one error, which turns
    // its line red. Its time is 01:00 at eight hours behind UTC, so 09:00 UTC on the same day, and
    // it is listed under 4 March.
    f.site->set("tw_auto_dwt_log", Record::array({Record{{"run_at", "2025-03-05T23:59:00+00:00"},
                                                         {"records_found", 3},
                                                         {"records_submitted", 2},
                                                         {"records_skipped", 1},
                                                         {"errors", Record::array()}},
                                                  Record{{"run_at", "2025-03-04T01:00:00-08:00"},
                                                         {"records_found", 1},
                                                         {"errors", Record::array({"x"})}}}));
    f.open();
    QVERIFY(f.wait_loaded());
    QStringList lines;
    QStringList tones;
    for (auto* l : f.page->runsList()->findChildren<QLabel*>()) {
      lines << l->text();
      tones << l->property("tone").toString();
    }
    QCOMPARE(lines,
             (QStringList{u"05 Mar 2025  \u00B7  2 submitted, 1 skipped, 3 found"_s,
                          u"04 Mar 2025  \u00B7  0 submitted, 0 skipped, 1 found  \u00B7  1 error(s)"_s}));
    QCOMPARE(tones, (QStringList{u"MUTED"_s, u"RED"_s}));
    // An empty log must leave exactly one label, so the two earlier lines have to be gone and not
    // merely hidden.
    f.site->set("tw_auto_dwt_log", Record::array());
    QVERIFY(f.reload());
    lines.clear();
    for (auto* l : f.page->runsList()->findChildren<QLabel*>()) lines << l->text();
    QCOMPARE(lines, QStringList{u"No runs yet."_s});
  }

  void filtersReceiverMatchAndEditedRecords() {
    Fixture f;
    // Four notes go to the user's own site and "x" to another. "Needs attention" takes pending,
    // edited and failed notes but not the submitted "b", which leaves d, c and a, newest first: 3
    // of the 5 loaded.
    f.site->set("wtn_notes",
                Record::array({dwt_wtn("a", "pending", "2025-03-01"), dwt_wtn("b", "submitted", "2025-03-02"),
                               dwt_wtn("c", "pending_resubmission", "2025-03-03"),
                               dwt_wtn("d", "error", "2025-03-04"),
                               dwt_wtn("x", "pending", "2025-03-05", "Another Site Ltd")}));
    f.open();
    QVERIFY(f.h->wait_loaded());
    QVERIFY(f.reload());  // after the profile has arrived
    QVERIFY(f.page->statusButton("attention")->isChecked());
    QCOMPARE(f.shown_ids(), (std::vector<std::string>{"d", "c", "a"}));
    QCOMPARE(f.page->summaryLabel()->text(),
             QString::fromStdString(with_loaded_at("3 of 5 loaded record(s)", f.page->loadedAt())));
    QVERIFY(f.page->summaryLabel()->text().contains(QStringLiteral("  \u00B7  loaded ")));

    RecordTable* t = f.page->table();
    const int edited = f.row_of("c");
    // "c6" is the text of column 6, the status; the next line reads that column's colour through
    // the proxy. Columns 8 and 9 hold the readiness cell and the flag button.
    QCOMPARE(field_text(t->shownRecord(edited), "c6"), "Edited - Resubmit");
    QCOMPARE(t->proxy()->index(edited, 6).data(Qt::ForegroundRole).value<QColor>(), light_color("AMBER"));
    // No flag button on an edited or a pending record; one on a failed record.
    QVERIFY(t->actionRect(edited, 9, 0).isEmpty());
    QVERIFY(t->actionRect(f.row_of("a"), 9, 0).isEmpty());
    QVERIFY(!t->actionRect(f.row_of("d"), 9, 0).isEmpty());
    QCOMPARE(field_text(t->shownRecord(f.row_of("a")), "rd"), "\u2713  Ready");

    // Turns the receiver match off, so "x" joins the list at the top as the newest. The second
    // click puts the match back for the checks that follow.
    f.page->allMineSwitch()->click();
    QCOMPARE(f.shown_ids(), (std::vector<std::string>{"x", "d", "c", "a"}));
    f.page->allMineSwitch()->click();
    f.page->statusButton("submitted")->click();
    QCOMPARE(f.shown_ids(), std::vector<std::string>{"b"});
    QVERIFY(!t->actionRect(0, 9, 0).isEmpty());
    f.page->statusButton("")->click();
    // Every status but still only the user's own notes: four of the five, without "x".
    QCOMPARE(f.shown_ids().size(), 4u);
    // A screen reader's Toggle chooses the filter as a click does.
    QAccessible::queryAccessibleInterface(f.page->statusButton("submitted"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(f.shown_ids(), std::vector<std::string>{"b"});
    f.page->statusButton("")->click();

    f.site->set("wtn_notes", Record::array({dwt_wtn("a", "pending", "2025-03-01")}));
    QVERIFY(f.reload());
    f.page->statusButton("submitted")->click();
    QCOMPARE(t->shownCount(), 0);
    QCOMPARE(t->emptyMessage(), QStringLiteral("Nothing needs attention \u2014 everything is submitted."));
  }

  void readinessBoxAndFlagResubmit() {
    Fixture f;
    Record broken = dwt_wtn("e", "error", "2025-03-04");
    // Taking away the carrier leaves one required field missing, which gives the "ERRORS  (1" that
    // the box must show.
    broken["carrier_details"] = Record::object();
    f.site->set("wtn_notes", Record::array({dwt_wtn("a", "submitted", "2025-03-01"), broken}));
    f.open();
    QVERIFY(f.wait_loaded());
    // The default filter hides submitted notes, and "a" is one, so its row exists only with the
    // status filter off.
    f.page->statusButton("")->click();
    RecordTable* t = f.page->table();
    ScriptedPrompter prompts;

    // Keyboard: Enter on the readiness cell opens the box.
    const int row = f.row_of("e");
    t->setFocus();
    // Names a cell's action by row, column and position within the cell, the same three numbers
    // that actionRect() takes for the mouse.
    t->setKeyItem({row, 8, 0});
    QTest::keyClick(t, Qt::Key_Return);
    QCOMPARE(prompts.count("warning"), 1);
    QCOMPARE(prompts.prompts().back().title, QStringLiteral("DWT Readiness \u2014 WTN-e"));
    QVERIFY(prompts.prompts().back().text.contains(
        u"ERRORS  (1 \u2014 will fail submission)\n  \u2717  Carrier name "
        "is missing"_s));
    // A note with errors opened a warning; a complete one opens an information box, so the two
    // counts tell the cases apart.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->actionRect(f.row_of("a"), 8, 0).center());
    QCOMPARE(prompts.count("information"), 1);
    QCOMPARE(prompts.prompts().back().text,
             QStringLiteral("\u2713  This record is ready to submit to DWT.\n\nNo missing fields detected."));

    // No: nothing is sent.
    prompts.answer_yes_no(false);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->actionRect(f.row_of("a"), 9, 0).center());
    QCOMPARE(prompts.prompts().back().title, QStringLiteral("Flag for Resubmit"));
    QCOMPARE(
        prompts.prompts().back().text,
        QStringLiteral("Flag WTN-a for resubmission? It will be picked up by the next Submit Now / scheduled "
                       "auto-submit run."));
    QVERIFY(f.site->patches.empty());

    // Yes: the flag, then a reload that shows the new status.
    prompts.answer_yes_no(true);
    const int reads = f.site->dwt_reads.load();
    // Put in place before the click because the site's PATCH answer does not change the table; the
    // reload after the flag then finds the new status. The count of reads is taken first for the
    // same reason, so that reload cannot be missed.
    f.site->set("wtn_notes", Record::array({dwt_wtn("a", "pending_resubmission", "2025-03-01"), broken}));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->actionRect(f.row_of("a"), 9, 0).center());
    QVERIFY(QTest::qWaitFor([&] { return f.site->dwt_reads.load() > reads; }, 60000));
    // The read reaching the site does not mean that the table shows it yet, so the cell is polled
    // too. The row is tested first because row_of() gives -1 while the note is not shown.
    QVERIFY(QTest::qWaitFor(
        [&] {
          return f.row_of("a") >= 0 && field_text(t->shownRecord(f.row_of("a")), "c6") == "Edited - Resubmit";
        },
        60000));
    {
      std::lock_guard lock(f.site->mu);
      // Exactly one request for the two presses so far: the one answered No sent nothing. Its
      // filter must name the one note, or the flag would reach others.
      QCOMPARE(f.site->patches.size(), 1u);
      QVERIFY2(f.site->patches[0].starts_with("/rest/v1/wtn_notes?") &&
                   f.site->patches[0].find("id=eq.a") != std::string::npos,
               f.site->patches[0].c_str());
      QVERIFY(f.site->patches[0].find("pending_resubmission") != std::string::npos);
    }

    // A failed flag: the error box, no reload.
    {
      std::lock_guard lock(f.site->mu);
      f.site->fail_patch = true;
    }
    prompts.answer_yes_no(true);
    const int before = f.site->dwt_reads.load();
    // Space must work on the focused cell as Enter did above. Note "e" has failed, and failed
    // notes carry a flag button.
    t->setKeyItem({f.row_of("e"), 9, 0});
    QTest::keyClick(t, Qt::Key_Space);
    QVERIFY(QTest::qWaitFor([&] { return prompts.count("error") == 1; }, 60000));
    QCOMPARE(prompts.prompts().back().title, QStringLiteral("Error"));
    QVERIFY(prompts.prompts().back().text.startsWith(u"Failed to flag record:\n"_s));
    QVERIFY(prompts.prompts().back().text.contains(u"permission denied"_s));
    // A refused flag has changed nothing, so the page must not load again.
    QCOMPARE(f.site->dwt_reads.load(), before);
  }

  void autoSubmitSwitchStartsTheEngineAndIsStored() {
    Fixture f;
    f.open();
    QVERIFY(f.wait_loaded());
    QCOMPARE(f.page->statusLabel()->text(), QStringLiteral("\u25CF AUTO-SUBMIT OFF"));
    QCOMPARE(f.page->nextRunLabel()->text(), QString());
    // There is no engine until the switch is turned on for the first time.
    QVERIFY(!f.page->engine());

    f.page->autoSwitch()->click();
    QCOMPARE(settings().get("dwt_auto_submit_enabled"), Record(true));
    QVERIFY(
        QTest::qWaitFor([&] { return f.page->statusLabel()->text() == u"\u25CF AUTO-SUBMIT ON"_s; }, 60000));
    QCOMPARE(f.page->statusLabel()->styleSheet(), colour_sheet("GREEN"));
    // No last run: the engine runs at once, even without an API code.
    QVERIFY(QTest::qWaitFor(
        [&] {
          std::lock_guard lock(f.site->mu);
          return f.site->function_calls >= 1;
        },
        60000));
    QVERIFY(f.page->nextRunLabel()->text().startsWith(u"Next run: "_s));
    // Calls the timer's handler directly instead of waiting for its 30-second interval. It must
    // keep the text while the engine runs and, below, leave it empty once the engine is off.
    f.page->_tick_dwt_next_run();
    QVERIFY(f.page->nextRunLabel()->text().startsWith(u"Next run: "_s));

    f.page->autoSwitch()->click();
    QCOMPARE(settings().get("dwt_auto_submit_enabled"), Record(false));
    QVERIFY(
        QTest::qWaitFor([&] { return f.page->statusLabel()->text() == u"\u25CF AUTO-SUBMIT OFF"_s; }, 60000));
    f.page->_tick_dwt_next_run();
    QCOMPARE(f.page->nextRunLabel()->text(), QString());
    QCOMPARE(f.page->nextRunTimer()->interval(), 30000);
  }

  // Unopened, the page runs all the same: the saved switch starts the engine,
  // the loads and the run's report arrive. Its widgets are built when it is
  // first opened and show what they would show had it been open from the start.
  void runsUnopenedAndShowsItWhenFirstOpened() {
    struct Case {
      const char* name;
      bool auto_on, configured;
      QString status;
      const char* status_colour;
      QString banner_starts;
      bool submit_enabled;
      QString last_run;
      const char* last_run_colour;
    };
    // No reply is queued, so the run in the first case gets an empty object and reports zeros,
    // while the log row with 2 submitted shows up only under the recent runs. In the second case
    // no run takes place, and the last-run line holds the hint about the missing code instead.
    const Case cases[] = {
        {"auto on, configured", true, true, u"\u25CF AUTO-SUBMIT ON"_s, "GREEN",
         u"\u2713  DWT credentials configured"_s, true, u"Last run: 0 submitted, 0 skipped, 0 found"_s,
         "GREEN"},
        {"auto off, no code", false, false, u"\u25CF AUTO-SUBMIT OFF"_s, "MUTED",
         u"\u26A0  No Defra API Code configured"_s, false,
         QString::fromUtf8(kDwtNoCodeHint.data(), qsizetype(kDwtNoCodeHint.size())), "SUBTLE"},
    };
    for (const auto& c : cases) {
      // Both cases run inside one test slot, so the fresh settings that Qt Test gives each slot
      // have to be asked for by hand. Without this the second case would inherit what the first
      // one stored.
      init();
      settings().set("dwt_auto_submit_enabled", c.auto_on);
      Fixture f;
      f.site->set("wtn_notes", Record::array({dwt_wtn("a", "pending", "2025-03-01"),
                                              dwt_wtn("b", "submitted", "2025-03-02")}));
      f.site->set("tw_auto_dwt_log", Record::array({Record{{"run_at", "2025-03-05T12:00:00+00:00"},
                                                           {"records_found", 3},
                                                           {"records_submitted", 2},
                                                           {"records_skipped", 1},
                                                           {"errors", Record::array()}}}));
      if (c.configured) f.site->set("dwt_credentials", Record::array({Record{{"user_id", f.site->user_id}}}));
      f.build();
      // The page object exists while its widgets do not, so its accessors for them return null and
      // must not be used before show().
      QVERIFY2(f.page && !f.page->contentBuilt() && !f.page->statusLabel(), c.name);
      QCOMPARE(bool(f.page->engine()), c.auto_on);
      // The first load, and with the switch on the run and the reload after its report.
      const int loads = c.auto_on ? 2 : 1;
      // With the switch on there are two loads to wait for: the first one, and the one that
      // follows the run's report. With it off there is only the first.
      QVERIFY2(QTest::qWaitFor([&] { return f.site->dwt_reads >= loads; }, 60000), c.name);
      if (c.auto_on)
        QVERIFY(QTest::qWaitFor(
            [&] {
              std::lock_guard lock(f.site->mu);
              return f.site->function_calls >= 1;
            },
            60000));
      // Waits for all outstanding work, so the check that nothing was built covers the handling of
      // the loads and the report as well.
      QVERIFY(uitest::settled(*f.h->window));
      QVERIFY(f.page->loadedAt());
      QVERIFY2(!f.page->contentBuilt(), c.name);  // nothing builds it but opening it

      f.h->show<DwtView>("dwt");
      QVERIFY2(f.page->contentBuilt() && f.page->statusLabel(), c.name);
      QCOMPARE(f.page->autoSwitch()->isChecked(), c.auto_on);
      QTRY_COMPARE_WITH_TIMEOUT(f.page->statusLabel()->text(), c.status, 60000);
      QCOMPARE(f.page->statusLabel()->styleSheet(), colour_sheet(c.status_colour));
      QVERIFY2(f.page->bannerLabel()->text().startsWith(c.banner_starts),
               qPrintable(f.page->bannerLabel()->text()));
      QCOMPARE(f.page->submitButton()->isEnabled(), c.submit_enabled);
      QCOMPARE(f.page->submitButton()->text(), u"\u27F3  Submit Now"_s);
      QCOMPARE(f.page->lastRunLabel()->text(), c.last_run);
      QCOMPARE(f.page->lastRunLabel()->styleSheet(), colour_sheet(c.last_run_colour));
      QCOMPARE(f.page->nextRunLabel()->text().startsWith(u"Next run: "_s), c.auto_on);
      QStringList runs;
      for (auto* l : f.page->runsList()->findChildren<QLabel*>()) runs << l->text();
      QCOMPARE(runs, QStringList{u"05 Mar 2025  \u00B7  2 submitted, 1 skipped, 3 found"_s});
      // Note "a" is pending and shown; "b" is submitted and left out by the default filter, hence
      // 1 of 2. Choosing all statuses below brings the table to 2.
      QVERIFY2(f.page->summaryLabel()->text().startsWith(u"1 of 2 loaded record(s)"_s),
               qPrintable(f.page->summaryLabel()->text()));
      QCOMPARE(f.page->summaryLabel()->property("tone").toString(), u"SUBTLE"_s);
      QCOMPARE(f.page->table()->shownCount(), 1);  // needs attention: the pending one
      QVERIFY(f.page->statusButton(kDwtAttention)->isChecked());
      // Working as a page open from the start does.
      f.page->statusButton(kDwtAllStatuses)->click();
      QCOMPARE(f.page->table()->shownCount(), 2);
      if (c.auto_on) f.page->autoSwitch()->click();
    }
  }

  // The setting is written before the window is built, and the engine must be running by the time
  // open() returns, without a click.
  void theSavedSettingStartsTheEngineAtBuild() {
    settings().set("dwt_auto_submit_enabled", true);
    Fixture f;
    f.open();
    QVERIFY(f.page->autoSwitch()->isChecked());
    QVERIFY(f.page->engine() && f.page->engine()->running);
    QVERIFY(
        QTest::qWaitFor([&] { return f.page->statusLabel()->text() == u"\u25CF AUTO-SUBMIT ON"_s; }, 60000));
    f.page->autoSwitch()->click();
  }

  // A press while the scheduled run's batch call is out starts nothing, says
  // so on the last-run line and gives the button back; the scheduled run then
  // reports as usual.
  void submitNowDuringAScheduledRunSaysSoAndComesBack() {
    settings().set("dwt_auto_submit_enabled", true);  // never run: due at once
    Fixture f;
    f.site->set("dwt_credentials", Record::array({Record{{"user_id", f.site->user_id}}}));
    // Holds one batch call only. The scheduled run is due at once, so it is the one that gets
    // caught, and the wait below makes sure of that before the button is pressed.
    f.site->hold_function = true;
    f.site->reply(200, R"({"recordsFound":2,"recordsSubmitted":2,"recordsSkipped":0})");
    f.open();
    QVERIFY(f.site->function_gate.wait_for_waiters(1));
    QVERIFY(f.wait_loaded());
    QVERIFY(QTest::qWaitFor(
        [&] { return f.page->lastRunLabel()->text() == u"Submitting pending records to DWT…"_s; }, 60000));
    f.page->submitButton()->click();
    QCOMPARE(f.page->submitButton()->text(), QStringLiteral("⟳  Submitting…"));
    // The button has to come back while the scheduled call is still at the gate, which opens only
    // further down; it may not wait for that run to end.
    QVERIFY(QTest::qWaitFor([&] { return f.page->submitButton()->isEnabled(); }, 60000));
    QCOMPARE(f.page->submitButton()->text(), QStringLiteral("⟳  Submit Now"));
    QCOMPARE(f.page->lastRunLabel()->text(),
             QString::fromUtf8("A DWT run is already under way — no new run was started."));
    QCOMPARE(f.page->lastRunLabel()->styleSheet(), colour_sheet("AMBER"));
    QCOMPARE(f.page->statusLabel()->text(), QStringLiteral("● AUTO-SUBMIT ON"));
    f.site->function_gate.open();
    QVERIFY(QTest::qWaitFor(
        [&] { return f.page->lastRunLabel()->text() == u"Last run: 2 submitted, 0 skipped, 2 found"_s; },
        60000));
    {
      std::lock_guard lock(f.site->mu);
      // The press sent no call of its own, so the one queued reply went to the scheduled run and
      // its counts are those on the line.
      QCOMPARE(f.site->function_calls, 1);
    }
    f.page->autoSwitch()->click();
  }

  // Signing out while a "Submit Now" call is out: its report is dropped, the
  // page is not touched, and nothing crashes when the call ends afterwards.
  void signOutDuringASubmissionDropsItsReport() {
    // Answers yes to any question asked on signing out. It is declared before the fixture, so it
    // is still in place when the window is taken down.
    ScriptedPrompter prompts;
    prompts.answer_yes_no(true);
    Fixture f;
    f.site->set("dwt_credentials", Record::array({Record{{"user_id", f.site->user_id}}}));
    f.site->hold_function = true;
    f.site->reply(200, R"({"recordsFound":1,"recordsSubmitted":1,"recordsSkipped":0})");
    f.open();
    QVERIFY(f.wait_loaded());
    f.page->submitButton()->click();
    QVERIFY(f.site->function_gate.wait_for_waiters(1));
    QVERIFY(QTest::qWaitFor(
        [&] { return f.page->lastRunLabel()->text() == u"Submitting pending records to DWT…"_s; }, 60000));
    QSignalSpy out(f.h->window.get(), &MainWindow::signedOut);
    f.h->window->_sign_out();
    // The gate is still shut here, so signing out has to finish without waiting for the batch call
    // to return.
    QVERIFY(QTest::qWaitFor([&] { return out.count() == 1; }, 60000));
    f.site->function_gate.open();
    // Waits for the released call to end, then runs the event loop once so that any report left in
    // it would be delivered. Only after both does an unchanged page show that the report was
    // dropped.
    QVERIFY(wait_for_workers(60000));
    QCoreApplication::processEvents();
    {
      std::lock_guard lock(f.site->mu);
      QCOMPARE(f.site->function_calls, 1);
    }
    // The page keeps the texts it had when the call went out; a report that got through would have
    // replaced both.
    QCOMPARE(f.page->lastRunLabel()->text(), QStringLiteral("Submitting pending records to DWT…"));
    QCOMPARE(f.page->submitButton()->text(), QStringLiteral("⟳  Submitting…"));
    QVERIFY(f.h->window->_gui_q->closed());
  }

  void failedLoadOnTheSummaryLine() {
    Fixture f;
    // Replaces the site's whole function, so its live tables are not served here and only the
    // failing docket read matters to the test.
    f.site->backend->intercept = [](const Request& req) -> std::optional<Response> {
      if (fake::FakeBackend::path_of(req.url) == "/rest/v1/tw_dockets")
        return fake::json_response(500, Record{{"message", "database is down"}});
      return std::nullopt;
    };
    f.open();
    QVERIFY(QTest::qWaitFor(
        [&] { return f.page->summaryLabel()->text().startsWith(u"Error loading DWT records: "_s); }, 60000));
    QCOMPARE(f.page->summaryLabel()->property("tone").toString(), QStringLiteral("RED"));
    // A failed load leaves the credentials unknown and does not set them to missing.
    QCOMPARE(f.page->_dwt_credentials_ok, std::nullopt);
    QCOMPARE(f.page->table()->emptyMessage(), QStringLiteral("Click \u21BA Refresh to load DWT records."));
  }

  void everyControlHasAName() {
    Fixture f;
    f.open();
    std::vector<QWidget*> controls = {f.page->refreshButton(), f.page->submitButton(), f.page->autoSwitch(),
                                      f.page->allMineSwitch(), f.page->table()};
    // The empty value is the button for all statuses, as the filter tests use it.
    for (const char* v : {"attention", "submitted", ""}) controls.push_back(f.page->statusButton(v));
    for (QWidget* w : controls) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      QVERIFY(a);
      QVERIFY2(!a->text(QAccessible::Name).isEmpty(), w->metaObject()->className());
      // Tests the Tab bit only, so a control that takes focus by Tab and by click passes as well.
      QVERIFY(w->focusPolicy() & Qt::TabFocus);
    }
  }
};

// Supplies main() with an application object, which widgets need. The class is declared in a
// source file, so the generated .moc has to be included after it for its slots to be found.
QTEST_MAIN(DwtViewTest)
#include "dwt_view_test.moc"
