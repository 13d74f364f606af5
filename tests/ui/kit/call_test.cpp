// Page::call and Caller, for pages and dialogs: results only for a living caller and
// only for the newest call of a site, failures once, boxes opened from a
// result, and the shared data reaching every page.
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "backend/backend_error.h"
#include "ui/caller.h"
#include "ui/dialogs/staged_record_edit.h"
#include "ui/engine_relay.h"
#include "ui/main_window/page.h"
#include "ui/main_window/pick_list_views.h"
#include "ui/theme/theme.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;
using tarnwick::uitest::fake_site;
using tarnwick::uitest::Gate;
using tarnwick::uitest::ScriptedPrompter;
using Shell = tarnwick::uitest::MainWindowHarness;

namespace {

// Records what reaches a page: changes counts the notifications, and customers keeps the size of
// the last list handed over. It starts at -1 so that "not told yet" can be told from "told of an
// empty list".
class ProbePage : public Page {
 public:
  explicit ProbePage(MainWindow& win) : Page(win, QStringLiteral("probe")) {}
  void sharedDataChanged(const SharedData& shared) override {
    ++changes;
    customers = int(shared.customers.size());
  }
  int changes = 0;
  int customers = -1;
};

// A dialog that is not a page, with a caller of its own.
class ProbeDialog : public QDialog {
 public:
  // The caller is built with the dialog itself as well as the window, so its results end with the
  // dialog although the window lives on.
  explicit ProbeDialog(MainWindow& win) : QDialog(&win), calls(this, win) {}
  Caller calls;
};

bool is_customers(const Request& r) {
  return fake::FakeBackend::path_of(r.url) == "/rest/v1/wtn_pick_list_customers_v2";
}

using tarnwick::uitest::settled;

}  // namespace

// Qt Test runs the private slots as tests, with initTestCase once before them and a _data slot
// ahead of its namesake to fill the rows. The test bodies build their own Shell, so call counts
// and the queue start afresh. The usual pattern is to hold the work at a Gate, wait until the
// worker stands there, act on the page or window, open the gate, and let things settle before
// checking.
class CallTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { apply_theme(*qApp); }
  void staleResultIsDroppedNewestShown();
  void sitesAreIndependent();
  void resultForADestroyedPageIsDropped();
  void resultForADestroyedDialogIsDropped();
  void failureIsShownOnce_data();
  void failureIsShownOnce();
  void voidWorkAndMoveOnlyResults();
  void boxFromAResultHoldsLaterTasks();
  void signOutDropsResultsOfPages();
  void overlappingLoadsLaterStartWins();
  void everyPageIsToldOfSharedData();
  void orderedOutcomesComeInTheOrderOfStarting_data();
  void orderedOutcomesComeInTheOrderOfStarting();
  void cancelAllDropsOrderedOutcomesAndLaterOnesStillCome();
  void progressComesBeforeTheOutcomeAndStopsWithThePage();
  void signOutEndsLoadsInFlightButLetsOrderedWorkFinish();
  void relayRunsEngineReportsOnTheGuiThreadInOrderUntilCut();
  void aSaveThatWentThroughIsKeptWhenALaterOneFails();
};

// Turns the order of finishing round against the order of starting: call 1 is held at the gate
// while call 2 of the same site runs through, so 2 is shown first and the 1 that comes afterwards
// has to be dropped.
void CallTest::staleResultIsDroppedNewestShown() {
  Shell s(fake_site());
  ProbePage page(*s.window);
  Gate first;
  QList<int> shown;
  // QFAIL returns from this lambda and not from the test, so a failure is recorded here while the
  // test body runs on to its own next check.
  auto fail = [&](const QString& e) { QFAIL(qPrintable(e)); };
  page.call(
      QStringLiteral("load"),
      [&] {
        first.wait();
        return 1;
      },
      [&](int v) { shown << v; }, fail);
  // The first work must be running before the second call starts, or the test would not show a
  // result that is overtaken in flight.
  QVERIFY(first.wait_for_waiters(1));
  page.call(
      QStringLiteral("load"), [] { return 2; }, [&](int v) { shown << v; }, fail);
  QTRY_COMPARE_WITH_TIMEOUT(shown, QList<int>{2}, 30000);
  // The older call finishes last: its result is not shown over the newer one.
  first.open();
  // A missing result cannot be waited for: shown already equals {2}, so a check made at once would
  // pass before the old result had a chance to arrive.
  QVERIFY(settled(*s.window));
  QCOMPARE(shown, QList<int>{2});
  // One result was dropped out of two starts; started counts the calls of the site whether or not
  // their results were shown.
  QCOMPARE(page.calls().stale_dropped(), 1);
  QCOMPARE(page.calls().started(QStringLiteral("load")), std::uint64_t(2));
}

// Newest-only is judged by site name. Both calls come from one page, but starting "b" while "a" is
// held does not make "a" stale, so both are shown and nothing is counted as dropped.
void CallTest::sitesAreIndependent() {
  Shell s(fake_site());
  ProbePage page(*s.window);
  Gate slow;
  QStringList shown;
  auto fail = [&](const QString& e) { QFAIL(qPrintable(e)); };
  page.call(
      QStringLiteral("a"),
      [&] {
        slow.wait();
        return QStringLiteral("a");
      },
      [&](const QString& v) { shown << v; }, fail);
  page.call(
      QStringLiteral("b"), [] { return QStringLiteral("b"); }, [&](const QString& v) { shown << v; }, fail);
  QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{u"b"_s}, 30000);
  slow.open();
  // Results of call() on different sites come in the order of finishing, here b before a, unlike
  // those of ordered().
  QTRY_COMPARE_WITH_TIMEOUT(shown, (QStringList{u"b"_s, u"a"_s}), 30000);
  QCOMPARE(page.calls().stale_dropped(), 0);
}

// One call returns a value and the other throws, so both kinds of handler are put to the test;
// either of them running would raise handled above 0.
void CallTest::resultForADestroyedPageIsDropped() {
  Shell s(fake_site());
  auto* page = new ProbePage(*s.window);
  Gate gate;
  std::atomic<int> handled{0};
  page->call(
      QStringLiteral("load"),
      [&] {
        gate.wait();
        return Record::array({1, 2, 3});
      },
      [&](const Record&) { ++handled; }, [&](const QString&) { ++handled; });
  page->call(
      QStringLiteral("save"),
      [&]() -> int {
        // The return type is written out because a lambda that just throws would be deduced as
        // returning void, which does not fit the handler taking an int.
        gate.wait();
        throw std::runtime_error("late failure");
      },
      [&](int) { ++handled; }, [&](const QString&) { ++handled; });
  // Both workers have to be inside their work before the page goes, or the delete would not fall
  // in the middle of a call.
  QVERIFY(gate.wait_for_waiters(2));
  delete page;  // closed while both calls were out
  gate.open();
  QVERIFY(settled(*s.window));
  QCOMPARE(handled.load(), 0);
  QVERIFY(s.window->isVisible());  // and the window goes on
}

void CallTest::resultForADestroyedDialogIsDropped() {
  Shell s(fake_site());
  QPointer<ProbeDialog> dlg = new ProbeDialog(*s.window);
  Gate gate;
  int handled = 0;
  dlg->calls.call(
      QStringLiteral("save"),
      [&] {
        gate.wait();
        return 7;
      },
      [&](int) { ++handled; }, [&](const QString&) { ++handled; });
  QVERIFY(gate.wait_for_waiters(1));
  // Deleting the dialog takes it out of the window's children, so the window will not delete it a
  // second time.
  delete dlg.data();
  gate.open();
  QVERIFY(settled(*s.window));
  QCOMPARE(handled, 0);
  // A living dialog gets its result.
  ProbeDialog alive(*s.window);
  // The value is assigned and not counted, so the 7 below shows that the result itself came
  // through and not merely that a handler ran.
  alive.calls.call(
      QStringLiteral("save"), [] { return 7; }, [&](int v) { handled = v; }, [&](const QString&) {});
  QTRY_COMPARE_WITH_TIMEOUT(handled, 7, 30000);
}

// For kinds 0 and 1 the text is what the work throws. The thrown 42 carries no text, so in the
// third row "Unknown error" has to come from the calling code.
void CallTest::failureIsShownOnce_data() {
  QTest::addColumn<int>("kind");  // 0 BackendError, 1 std::runtime_error, 2 not an exception
  QTest::addColumn<QString>("text");
  QTest::newRow("backend error") << 0 << "duplicate key value violates unique constraint";
  QTest::newRow("runtime error") << 1 << "Could not reach the backend: Connection refused";
  QTest::newRow("not an exception") << 2 << "Unknown error";
}

void CallTest::failureIsShownOnce() {
  QFETCH(int, kind);
  QFETCH(QString, text);
  ScriptedPrompter prompter;
  Shell s(fake_site());
  ProbePage page(*s.window);
  // The work captures this copy by value, so the worker thread shares no string with the test
  // body.
  const std::string t = text.toStdString();
  int done = 0;
  page.call(
      QStringLiteral("save"),
      [kind, t]() -> Record {
        if (kind == 0) throw BackendError(BackendError::Kind::Http, 409, "23505", t);
        if (kind == 1) throw std::runtime_error(t);
        throw 42;
      },
      [&](const Record&) { ++done; },
      [&page](const QString& e) { show_error(&page, QStringLiteral("Save Failed"), e); });
  QTRY_COMPARE_WITH_TIMEOUT(prompter.count("error"), 1, 30000);
  // The wait above ends at the first box. Settling and counting again is what would catch a second
  // box for the same failure.
  QVERIFY(settled(*s.window));
  QCOMPARE(prompter.count("error"), 1);
  QCOMPARE(done, 0);
  const auto& p = prompter.prompts().back();
  QCOMPARE(p.title, QStringLiteral("Save Failed"));
  // Just the start is compared, which leaves room for further text after the message.
  QVERIFY2(p.text.startsWith(text), qPrintable(p.text));
}

// Covers the two result shapes that need care: work returning nothing, whose handler takes no
// argument, and a result that cannot be copied. The unique_ptr has to be moved all the way from
// the worker to the handler, so a step that needs a copyable result would stop this test from
// compiling.
void CallTest::voidWorkAndMoveOnlyResults() {
  Shell s(fake_site());
  ProbePage page(*s.window);
  int done = 0;
  page.call(
      QStringLiteral("delete"), [] {}, [&] { ++done; }, [](const QString&) {});
  std::unique_ptr<int> got;
  page.call(
      QStringLiteral("take"), [] { return std::make_unique<int>(5); },
      [&](std::unique_ptr<int> v) { got = std::move(v); }, [](const QString&) {});
  QTRY_COMPARE_WITH_TIMEOUT(done, 1, 30000);
  QTRY_VERIFY_WITH_TIMEOUT(got != nullptr, 30000);
  QCOMPARE(*got, 5);
}

// A box that stays open while the event loop runs, as a modal box does.
class LingeringPrompter : public ScriptedPrompter {
 public:
  // Runs inside error(), which does not return until it has finished; that is how the box is made
  // to stay open.
  std::function<void()> while_open;
  void error(QWidget* parent, const QString& title, const QString& text) override {
    // The prompt is recorded first, so it is already in the script while while_open runs.
    ScriptedPrompter::error(parent, title, text);
    if (while_open) while_open();
  }
};

// The throw leads to the failure handler, then show_error, the prompter and while_open, all inside
// one task of the window's queue. Until that task returns, the queue must not start another, or a
// second result could run on top of an open box.
void CallTest::boxFromAResultHoldsLaterTasks() {
  LingeringPrompter prompter;
  Shell s(fake_site());
  // The start-up load is waited for so that its own results do not mix with the tasks watched
  // here.
  QVERIFY(s.wait_loaded());
  ProbePage page(*s.window);
  std::shared_ptr<GuiQueue> queue = s.window->_gui_q;
  QStringList order;
  // Starts as true so that the test fails if while_open does not get as far as setting it.
  bool later_ran_while_open = true;
  prompter.while_open = [&] {
    order << QStringLiteral("box");
    // A result that arrives while the box is open, and the loop the box runs.
    queue->put(s.window->guard(), [&] { order << QStringLiteral("later"); });
    // A drain from inside the box (as another drain would be) is refused...
    const int refused = queue->refused();
    // A nested drain runs nothing and returns 0, and the refusal shows up as one more in
    // refused().
    QCOMPARE(queue->drain(), 0);
    QCOMPARE(queue->refused(), refused + 1);
    // ...and the box's own loop, open for a few drain intervals, runs nothing of the queue.
    QEventLoop loop;
    // Three intervals give the window's regular drain several chances to run "later" too early; a
    // shorter wait could pass without one having come round.
    QTimer::singleShot(3 * MainWindow::kGuiQueueIntervalMs, &loop, &QEventLoop::quit);
    loop.exec();
    later_ran_while_open = order.contains(QStringLiteral("later"));
    order << QStringLiteral("box closed");
  };
  page.call(
      QStringLiteral("load"), []() -> int { throw std::runtime_error("no network"); }, [](int) {},
      [&page](const QString& e) { show_error(&page, QStringLiteral("Data Load Error"), e); });
  // The third entry can come only after the box has closed and its task has returned, so this wait
  // also shows that the held task is kept and not lost.
  QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 30000);
  QVERIFY(!later_ran_while_open);
  QCOMPARE(order, (QStringList{u"box"_s, u"box closed"_s, u"later"_s}));
}

void CallTest::signOutDropsResultsOfPages() {
  ScriptedPrompter prompter;
  // The scripted yes lets the sign-out go ahead when it asks.
  prompter.answer_yes_no(true);
  Shell s(fake_site());
  ProbePage page(*s.window);
  Gate gate;
  int handled = 0;
  page.call(
      QStringLiteral("load"),
      [&] {
        gate.wait();
        return 1;
      },
      [&](int) { ++handled; }, [&](const QString&) { ++handled; });
  QVERIFY(gate.wait_for_waiters(1));
  // The spy has to be in place before the sign-out, or a signal sent straight away would be
  // missed.
  QSignalSpy out(s.window.get(), &MainWindow::signedOut);
  s.window->_sign_out();
  // The signal arrives while the work is still held at the gate, so signing out does not wait for
  // running work.
  QTRY_COMPARE_WITH_TIMEOUT(out.count(), 1, 30000);
  gate.open();
  QVERIFY(wait_for_workers(60000));
  QVERIFY(s.window->_gui_q->closed());  // refused at the door, never queued
  // Gives events already posted a chance to run, so that the zero below means the outcome was
  // dropped and not just late.
  QCoreApplication::processEvents();
  QCOMPARE(handled, 0);
  // A call after sign-out does not even start its work.
  std::atomic<bool> worked{false};
  page.call(
      QStringLiteral("late"), [&] { worked = true; }, [&] { ++handled; }, [&](const QString&) { ++handled; });
  QVERIFY(wait_for_workers(60000));
  QVERIFY(!worked.load());
  QCOMPARE(handled, 0);
}

void CallTest::overlappingLoadsLaterStartWins() {
  ScriptedPrompter prompter;
  auto site = fake_site();
  Gate first;
  // Numbers the customer requests alone, from worker threads. Number 1 belongs to the load the
  // window starts with, which is why the intercept has to be set before the Shell is built.
  std::atomic<int> reads{0};
  site->backend->intercept = [&](const Request& r) -> std::optional<Response> {
    // With nullopt the request is not answered here, so the other tables load from the fake site
    // as usual and are not held at the gate.
    if (!is_customers(r)) return std::nullopt;
    const int n = ++reads;
    if (n == 1) {
      first.wait();  // the first load finishes last
      return fake::json_response(200, Record::array({Record{{"id", "old"}}}));
    }
    return fake::json_response(200, Record::array({Record{{"id", "new1"}}, Record{{"id", "new2"}}}));
  };
  Shell s(site);  // starts the first load
  QVERIFY(first.wait_for_waiters(1));
  s.window->_load_data();
  // The count reaches 1 while the start-up load is still held, so the load that completed is the
  // second one.
  QTRY_COMPARE_WITH_TIMEOUT(s.loads, 1, 30000);
  // The old answer has one customer and the new one two, so the size tells which load is being
  // shown.
  QCOMPARE(s.window->shared().customers.size(), size_t(2));
  first.open();
  QVERIFY(settled(*s.window));
  // Still 1 after the first load has finished: the overtaken load neither replaces the data nor
  // counts as a completed load.
  QCOMPARE(s.loads, 1);
  QCOMPARE(field_text(s.window->shared().customers[0], "id"), std::string("new1"));
  QCOMPARE(int(prompter.prompts().size()), 0);
}

void CallTest::everyPageIsToldOfSharedData() {
  auto site = fake_site();
  // Set before the Shell is built, as the window reads its tables while starting.
  site->tables["wtn_pick_list_customers_v2"] = Record::array({Record{{"id", "c1"}}, Record{{"id", "c2"}}});
  Shell s(site);
  QVERIFY(s.wait_loaded());
  // A page told directly, and the pages the window built. The pick-list pages are
  // built when first asked for, and told of the data held then (their first rebuild).
  for (const char* key : {"vehicles", "customers", "wastes"})
    QCOMPARE(qobject_cast<PickListView*>(s.window->_views.at(key))->rebuilds(), 1);
  ProbePage probe(*s.window);
  // Sends the data already held round again, with no new load; the window's pages go from one
  // rebuild to two.
  s.window->_populate_list_tabs();
  QCOMPARE(probe.changes, 0);  // not one of the window's pages
  for (const char* key : {"vehicles", "customers", "wastes"})
    QCOMPARE(qobject_cast<PickListView*>(s.window->_views.at(key))->rebuilds(), 2);
  // A page of the window, shown, as a page's own test starts.
  auto* customers = s.show<CustomersView>("customers");
  QVERIFY(customers);
  QCOMPARE(s.window->contentArea()->currentWidget(), customers);
  // Takes the probe's customers from -1 to 2, the rows c1 and c2 loaded above.
  probe.sharedDataChanged(s.window->shared());
  QCOMPARE(probe.customers, 2);
}

// In these rows the first call is held and the second is free to finish. In the first row call 2
// fails at once while call 1 is still at the gate, yet the expected list has "1 ok" before "2
// failed: refused".
void CallTest::orderedOutcomesComeInTheOrderOfStarting_data() {
  QTest::addColumn<bool>("first_fails");
  QTest::addColumn<bool>("second_fails");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("save ok, later save fails")
      << false << true << QStringList{u"1 ok"_s, u"2 failed: refused"_s};
  QTest::newRow("save fails, later save ok")
      << true << false << QStringList{u"1 failed: refused"_s, u"2 ok"_s};
  QTest::newRow("both fail") << true << true << QStringList{u"1 failed: refused"_s, u"2 failed: refused"_s};
  QTest::newRow("both ok") << false << false << QStringList{u"1 ok"_s, u"2 ok"_s};
}

void CallTest::orderedOutcomesComeInTheOrderOfStarting() {
  QFETCH(bool, first_fails);
  QFETCH(bool, second_fails);
  QFETCH(QStringList, expected);
  Shell s(fake_site());
  ProbePage page(*s.window);
  Gate first;
  QStringList shown;
  // A null gate means the call is not held. The number is captured by value because the handlers
  // run after start has returned.
  auto start = [&](int n, bool fails, Gate* gate) {
    page.ordered(
        [n, fails, gate]() -> int {
          if (gate) gate->wait();
          if (fails) throw std::runtime_error("refused");
          return n;
        },
        [&shown](int v) { shown << QStringLiteral("%1 ok").arg(v); },
        [&shown, n](const QString& e) { shown << QStringLiteral("%1 failed: %2").arg(n).arg(e); });
  };
  start(1, first_fails, &first);
  QVERIFY(first.wait_for_waiters(1));
  start(2, second_fails, nullptr);
  // The later call has finished and waits for the earlier one's outcome.
  QTRY_COMPARE_WITH_TIMEOUT(page.calls().ordered_pending(), 2, 30000);
  // Only the held worker is left (so the other's outcome was posted), and the queue is drained.
  QTRY_VERIFY_WITH_TIMEOUT(active_workers() == 1 && s.window->_gui_q->pending() == 0, 30000);
  // Call 2 is done but its outcome is being kept back; ordered_pending counts calls whose outcome
  // has not been given yet, finished or not.
  QCOMPARE(shown, QStringList{});
  first.open();
  QTRY_COMPARE_WITH_TIMEOUT(shown, expected, 30000);
  QVERIFY(settled(*s.window));
  QCOMPARE(shown, expected);
  QCOMPARE(page.calls().ordered_pending(), 0);
  // With ordered() a later start does not make an earlier call stale, so both outcomes are given
  // and nothing is dropped.
  QCOMPARE(page.calls().stale_dropped(), 0);
}

// Ordered outcomes wait for those before them, so cancelling has to clear the line as well as
// silence the handlers.
void CallTest::cancelAllDropsOrderedOutcomesAndLaterOnesStillCome() {
  Shell s(fake_site());
  ProbePage page(*s.window);
  Gate gate;
  QStringList shown;
  for (int n : {1, 2})
    page.ordered(
        [&gate, n] {
          gate.wait();
          return n;
        },
        [&shown](int v) { shown << QString::number(v); }, [&shown](const QString& e) { shown << e; });
  QVERIFY(gate.wait_for_waiters(2));
  page.calls().cancel_all();
  // The count falls to 0 at once, although both workers are still standing at the gate.
  QCOMPARE(page.calls().ordered_pending(), 0);
  gate.open();
  QVERIFY(settled(*s.window));
  QCOMPARE(shown, QStringList{});
  // If the two cancelled calls still held their places, this one would wait for outcomes that are
  // not coming and 3 would not be shown.
  page.ordered([] { return 3; }, [&shown](int v) { shown << QString::number(v); },
               [&shown](const QString& e) { shown << e; });
  QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{u"3"_s}, 30000);
}

void CallTest::progressComesBeforeTheOutcomeAndStopsWithThePage() {
  Shell s(fake_site());
  auto* page = new ProbePage(*s.window);
  QStringList seen;
  // The work reports from its worker; the reports and the outcome share one order, so "done 3" may
  // not overtake "3/3".
  page->calls().ordered(
      [](const Progress& progress) {
        for (int i = 1; i <= 3; ++i) progress(i, 3);
        return 3;
      },
      [&seen](int done, int total) { seen << QStringLiteral("%1/%2").arg(done).arg(total); },
      [&seen](int n) { seen << QStringLiteral("done %1").arg(n); }, [&seen](const QString& e) { seen << e; });
  QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList{u"1/3"_s, u"2/3"_s, u"3/3"_s, u"done 3"_s}), 30000);
  // A page closed while its work still reports hears nothing more.
  Gate gate;
  // Counts the worker's own steps. Without it, seen staying at 5 could also mean that the second
  // report was not made at all.
  std::atomic<int> reported{0};
  page->calls().call(
      QStringLiteral("load"),
      [&](const Progress& progress) {
        progress(1, 2);
        ++reported;
        gate.wait();
        progress(2, 2);
        ++reported;
        return 0;
      },
      [&seen](int done, int total) { seen << QStringLiteral("load %1/%2").arg(done).arg(total); },
      [&seen](int) { seen << QStringLiteral("load done"); }, [&seen](const QString& e) { seen << e; });
  // Four entries from the first call and "load 1/2" make five.
  QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 5, 30000);
  QCOMPARE(seen.last(), QStringLiteral("load 1/2"));
  delete page;
  gate.open();
  QVERIFY(settled(*s.window));
  // Both reports returned to the worker, so reporting to a page that is gone neither throws nor
  // stops the work.
  QCOMPARE(reported.load(), 2);
  QCOMPARE(seen.size(), 5);
}

// The two kinds of call part ways at sign-out: work started with call() sees its cancel flag set,
// while work started with ordered() may be halfway through a write and runs to its end without the
// flag.
void CallTest::signOutEndsLoadsInFlightButLetsOrderedWorkFinish() {
  ScriptedPrompter prompter;
  prompter.answer_yes_no(true);
  Shell s(fake_site());
  ProbePage page(*s.window);
  std::atomic<bool> load_cut{false}, write_cut{false}, write_finished{false};
  int handled = 0;
  // Work that waits for its flag, as a transfer does.
  auto wait_cut = [](std::atomic<bool>& cut) {
    // Looks at the flag every 10 ms for up to 6000 turns, about a minute, so the worker ends even
    // if no cancel comes.
    for (int i = 0; i < 6000 && !CancelScope::cancelled(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Reads the flag again, so running out of turns is recorded as not cut.
    cut = CancelScope::cancelled();
  };
  page.call(
      QStringLiteral("load"), [&] { wait_cut(load_cut); }, [&] { ++handled; },
      [&](const QString&) { ++handled; });
  Gate write_gate;
  page.ordered(
      [&] {
        write_gate.wait();
        write_cut = CancelScope::cancelled();
        write_finished = true;
      },
      [&] { ++handled; }, [&](const QString&) { ++handled; });
  QVERIFY(write_gate.wait_for_waiters(1));
  QSignalSpy out(s.window.get(), &MainWindow::signedOut);
  s.window->_sign_out();
  QTRY_COMPARE_WITH_TIMEOUT(out.count(), 1, 30000);
  // The load ends by its flag while the write is still held, so neither waits for the other.
  QTRY_VERIFY_WITH_TIMEOUT(load_cut.load(), 30000);
  write_gate.open();
  QVERIFY(wait_for_workers(60000));
  QCoreApplication::processEvents();
  QVERIFY(write_finished.load());
  QVERIFY(!write_cut.load());
  // The write finished, but its outcome is dropped like the load's: sign-out spares the work and
  // not its handlers.
  QCOMPARE(handled, 0);
}

void CallTest::relayRunsEngineReportsOnTheGuiThreadInOrderUntilCut() {
  Shell s(fake_site());
  // Held by pointer so that the relay can be destroyed while the engine's copy of the entry is
  // still alive.
  auto relay = std::make_unique<EngineRelay>(*s.window);
  QStringList seen;
  bool off_gui_thread = false;
  auto entry = relay->bind([&](const Record& r, const std::string& m) {
    // Collected with |= so that one report on the wrong thread is enough to fail the check at the
    // end.
    off_gui_thread |= QThread::currentThread() != qApp->thread();
    seen << QString::fromStdString(field_text(r, "id") + ":" + m);
  });
  std::function<void(const Record&, const std::string&)> as_engine_holds = entry;
  std::thread engine([as_engine_holds] {
    for (int i = 0; i < 50; ++i) as_engine_holds(Record{{"id", std::to_string(i)}}, "m");
  });
  // The GUI thread is blocked here until all 50 reports are made, so the entry must post and
  // return. An entry that waited for the GUI thread would hang the test.
  engine.join();
  QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 50, 30000);
  for (int i = 0; i < 50; ++i) QCOMPARE(seen[i], QStringLiteral("%1:m").arg(i));
  QVERIFY(!off_gui_thread);
  // Reports put before the cut and run after it are dropped, as are later ones.
  as_engine_holds(Record{{"id", "late"}}, "m");
  // No turn of the event loop comes between the "late" report and the cut, so that report is still
  // waiting when the relay is cut.
  relay->cut();
  std::thread([as_engine_holds] { as_engine_holds(Record{{"id", "later"}}, "m"); }).join();
  // From here the entry outlives its relay, and the queued report has to be dropped without
  // touching it.
  relay.reset();
  QVERIFY(settled(*s.window));
  QCOMPARE(seen.size(), 50);
}

void CallTest::aSaveThatWentThroughIsKeptWhenALaterOneFails() {
  ScriptedPrompter prompter;
  auto site = fake_site();
  Gate first;
  std::atomic<int> patches{0};
  // The first PATCH is held and then succeeds, and later ones fail at once, so the failure is
  // known before the success. Other requests are not answered here.
  site->backend->intercept = [&](const Request& r) -> std::optional<Response> {
    if (r.method != "PATCH" || fake::FakeBackend::path_of(r.url) != "/rest/v1/wtn_import_staging")
      return std::nullopt;
    if (++patches == 1) {
      first.wait();  // the first save answers last, and went through
      return fake::json_response(200, Record::array({Record{{"id", "r1"}}}));
    }
    return fake::json_response(500, Record{{"message", "the second save was refused"}});
  };
  Shell s(site);
  int saved = 0;
  QStringList order;
  const Record row = {{"id", "r1"},
                      {"mapped_data", {{"ticket_id", "T1"}, {"company_name", "Acme"}, {"net_weight", 1000}}}};
  QPointer<StagedRecordEdit> dlg = open_staged_record_edit(*s.window, row, [&] {
    ++saved;
    order << QStringLiteral("saved");
  });
  QVERIFY(dlg);
  QTest::mouseClick(dlg->saveButton(), Qt::LeftButton);
  // Makes sure the first click's request is number 1; with both clicks under way together the held
  // answer could go to the second save.
  QVERIFY(first.wait_for_waiters(1));
  QTest::mouseClick(dlg->saveButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(dlg->calls().ordered_pending(), 2, 30000);
  // Both requests are sent, the held worker is the last one running and the queue is empty, so the
  // failure has already been delivered and is being kept back.
  QTRY_VERIFY_WITH_TIMEOUT(patches.load() == 2 && active_workers() == 1 && s.window->_gui_q->pending() == 0,
                           30000);
  QCOMPARE(saved, 0);  // the failure waits for the save before it
  QCOMPARE(prompter.count("error"), 0);
  first.open();
  QTRY_COMPARE_WITH_TIMEOUT(prompter.count("error"), 1, 30000);
  // The earlier save had been reported by the time the error box appeared, so the failure did not
  // swallow it.
  QCOMPARE(saved, 1);
  QCOMPARE(prompter.prompts().back().title, QStringLiteral("Error"));
  QVERIFY(prompter.prompts().back().text.contains(QStringLiteral("the second save was refused")));
  QVERIFY(settled(*s.window));
  QCOMPARE(saved, 1);
}

// CallTest is declared in a .cpp, so the moc output included after this line is what supplies the
// code for its Q_OBJECT.
QTEST_MAIN(CallTest)
#include "call_test.moc"
