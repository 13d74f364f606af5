// DwtSubmitEngine against the local backend, with its own settings store and clock.
#include <gtest/gtest.h>

#include <atomic>

#include "backend/dwt_trigger.h"
#include "dwt/engine.h"
#include "dwt/interrupted_run.h"
#include "dwt/run_report.h"
#include "dwt/schedule.h"
#include "engine_test_support.h"
#include "settings/settings.h"
#include "util/thread_owner.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;
using tarnwick::DwtEngineOptions;
using tarnwick::DwtSubmitEngine;
using tarnwick::LocalTime;
using tarnwick::SettingsStore;
namespace tt = tarnwick::testing;

// The moment each test clock starts from. The non-zero microseconds make the stored stamp show its
// full form, 2025-03-05T14:07:09.123456, which the tests compare as text.
LocalTime base_time() {
  using namespace std::chrono;
  return LocalTime(local_days{year{2025} / 3 / 5} + hours{14} + minutes{7} + seconds{9} +
                   microseconds{123456});
}

// A clock the test moves; counts every reading (one per schedule check, one
// per finished run).
struct TestClock {
  // Atomic because the engine's thread reads the clock while the test moves it.
  std::atomic<long long> offset_us{0};
  std::atomic<long long> step_us{0};  // added after every reading
  std::atomic<int> readings{0};
  LocalTime now() {
    ++readings;
    // fetch_add returns the value from before the addition, so the first reading is always
    // unshifted. With a step of 24 hours the readings are 5 March, 6 March, 7 March and so on.
    return base_time() + std::chrono::microseconds(offset_us.fetch_add(step_us.load()));
  }
};

// Collects everything the engine reports so that a test can wait for it and check it. The engine
// is declared last and so destroyed first, while the mutex, lists, store and clock its callbacks
// use still exist; keep it last. The callbacks hold the harness's address, so it must not be
// moved.
struct DwtHarness {
  std::mutex mu;
  std::condition_variable cv;
  int starts = 0;
  std::vector<Record> done;
  std::vector<std::string> errors;
  std::vector<std::pair<bool, std::string>> statuses;
  std::function<void()> on_start_hook;

  TempDir home;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(home.path());
  TestClock clock;
  std::unique_ptr<DwtSubmitEngine> engine;

  // Client, store and clock are set here whatever the passed options hold; the other options go
  // through as given.
  explicit DwtHarness(std::shared_ptr<tarnwick::SupabaseClient> client, DwtEngineOptions opt = {}) {
    opt.client = std::move(client);
    opt.store = store;
    opt.local_now = [this] { return clock.now(); };
    // A zero interval is taken as unset. At 20 ms a test sees ten checks of the schedule in
    // roughly a fifth of a second.
    if (opt.check_interval.count() == 0) opt.check_interval = 20ms;
    engine = std::make_unique<DwtSubmitEngine>(
        [this] {
          record([&] { ++starts; });
          // Called outside the lock, so a hook may itself use the harness's locking methods.
          if (on_start_hook) on_start_hook();
        },
        [this](const Record& r) { record([&] { done.push_back(r); }); },
        [this](const std::string& m) { record([&] { errors.push_back(m); }); },
        [this](bool on, const std::string& m) { record([&] { statuses.emplace_back(on, m); }); },
        std::move(opt));
  }
  // Every callback changes the lists through here. The lock is released before the notify, so a
  // woken waiter can take it straight away.
  template <class F>
  void record(F f) {
    {
      std::lock_guard lock(mu);
      f();
    }
    cv.notify_all();
  }
  // The predicate runs with mu held, so it must read the members directly; calling start_count()
  // inside it would lock the same mutex twice. Returns false if the condition still does not hold
  // at the time-out.
  template <class P>
  bool wait(P pred, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, pred);
  }
  int start_count() {
    std::lock_guard lock(mu);
    return starts;
  }
  std::string last_run() { return store->get("last_dwt_run_at").get<std::string>(); }
};

class DwtEngineIT : public ::testing::Test {
 protected:
  void SetUp() override { TARNWICK_REQUIRE_BACKEND(); }
};

TEST_F(DwtEngineIT, RunOnceCallsTheFunctionWhateverTheSwitchAndRecordsTheRun) {
  auto me = signed_in_owner();
  tt::sql_exec("insert into public.dwt_credentials (user_id, api_code) values ($1::uuid, 'TEST-CODE')",
               {me.account.user_id});
  DwtHarness h(me.client);
  // The switch governs the scheduled loop only; a run asked for directly goes ahead.
  h.store->set("dwt_auto_submit_enabled", false);
  h.engine->run_once();
  // run_once returns only after the run has been reported, so the lists can be read here without
  // waiting or locking.
  ASSERT_EQ(h.starts, 1);
  ASSERT_TRUE(h.errors.empty()) << h.errors.front();
  ASSERT_EQ(h.done.size(), 1u);
  // The function's own reply, handed on as it came.
  EXPECT_EQ(h.done[0].value("success", false), true) << h.done[0].dump();
  EXPECT_FALSE(h.done[0].contains("error")) << h.done[0].dump();
  // The clock stands still in this test, so the stamp is exactly the base time.
  EXPECT_EQ(h.last_run(), "2025-03-05T14:07:09.123456");
  // Written through to the file: a new store over the same home reads it.
  SettingsStore again(h.home.path());
  EXPECT_EQ(again.get("last_dwt_run_at"), "2025-03-05T14:07:09.123456");
  // Status messages about the scheduler come from start and stop; a single run sends none and
  // leaves the running flag off.
  EXPECT_TRUE(h.statuses.empty());
  EXPECT_FALSE(h.engine->running.load());
}

TEST_F(DwtEngineIT, WithoutAnAdminIdTheRunReportsAndRecordsNothing) {
  // This client never signs in, so there is no account id to run the batch for.
  auto client = std::make_shared<tarnwick::SupabaseClient>(tt::backend_url(), tt::anon_key());
  DwtHarness h(client);
  h.engine->run_once();
  // The start is announced before the sign-in is checked, so the caller sees one start followed by
  // one error.
  EXPECT_EQ(h.starts, 1);
  EXPECT_EQ(h.errors, std::vector<std::string>{"Not signed in — please log in again."});
  EXPECT_TRUE(h.done.empty());
  EXPECT_EQ(h.last_run(), "");
  // Not even an empty settings file may appear, since a run that was never sent must not move the
  // schedule.
  EXPECT_FALSE(std::filesystem::exists(h.store->file_path()));
}

TEST_F(DwtEngineIT, TheLoopRunsAtItsFirstCheckThenOnlyWhenDue) {
  auto me = signed_in_owner();
  DwtHarness h(me.client);
  h.store->set("dwt_auto_submit_enabled", true);
  h.store->set("dwt_interval_hours", 1);
  h.engine->start();
  EXPECT_TRUE(h.engine->running.load());
  // The new store has no last run, so the very first check finds one due without the clock moving.
  ASSERT_TRUE(h.wait([&] { return h.done.size() == 1; }));
  // Many checks later, with the clock still, nothing more is due.
  const int readings = h.clock.readings.load();
  ASSERT_TRUE(eventually([&] { return h.clock.readings.load() >= readings + 10; }));
  EXPECT_EQ(h.start_count(), 1);
  // An hour on, the next check runs.
  h.clock.offset_us += std::chrono::microseconds(1h).count();
  ASSERT_TRUE(h.wait([&] { return h.done.size() == 2; }));
  h.engine->stop();
  EXPECT_FALSE(h.engine->running.load());
  std::lock_guard lock(h.mu);
  EXPECT_EQ(h.statuses,
            (std::vector<std::pair<bool, std::string>>{{true, "DWT auto-submit scheduler running"},
                                                       {false, "DWT auto-submit scheduler stopped"}}));
  EXPECT_TRUE(h.errors.empty());
}

TEST_F(DwtEngineIT, WithAutoSubmitOffTheLoopNeverRuns) {
  auto me = signed_in_owner();
  DwtHarness h(me.client);
  h.store->set("dwt_auto_submit_enabled", false);
  // By the tenth reading the clock is nine days on, so only the switch can be holding the runs
  // back.
  h.clock.step_us = std::chrono::microseconds(24h).count();  // however late it gets
  h.engine->start();
  ASSERT_TRUE(eventually([&] { return h.clock.readings.load() >= 10; }));
  h.engine->stop();
  EXPECT_EQ(h.start_count(), 0);
  EXPECT_EQ(h.last_run(), "");
}

// The function call of this account hangs (the backend would answer after a
// minute); `sending` opens as the call goes out.
std::shared_ptr<tarnwick::SupabaseClient> hanging_function(const tt::Account& account, fake::Latch& sending,
                                                           int hang_ms = 60000) {
  // The rule is limited to this account and this path, so sign-in and other accounts' calls are
  // answered as usual.
  tt::FaultRule f;
  f.user_id = account.user_id;
  f.path_prefix = "/functions/v1/auto-dwt-submitter";
  f.action = "hang";
  f.hang_ms = hang_ms;
  tt::add_fault(f);
  // The latch is held by reference and must outlive the client, which is why the tests declare it
  // before the harness.
  return spied_client_for(account, [&sending](const tarnwick::Request& req) {
    if (req.url.find("/functions/v1/auto-dwt-submitter") != std::string::npos) sending.open();
  });
}

TEST_F(DwtEngineIT, StopDuringARunEndsItsCallWithoutAReportAndNoFurtherRunStarts) {
  TARNWICK_REQUIRE_FAULTS();
  const auto account = tt::create_account();
  fake::Latch sending;
  DwtHarness h(hanging_function(account, sending));
  h.store->set("dwt_auto_submit_enabled", true);
  h.store->set("dwt_interval_hours", 1);
  h.engine->start();
  // Waiting for the call to go out puts the stop in the middle of the run; otherwise it might come
  // before anything was sent.
  ASSERT_TRUE(sending.wait());
  h.engine->stop();
  // The cancelled call is no failure and no reply; having been sent, it moves the schedule.
  ASSERT_TRUE(eventually([&] { return !h.last_run().empty(); }));
  // Destroying the engine joins its threads. Only after that are the thread count and the absence
  // of further callbacks final.
  h.engine.reset();
  EXPECT_EQ(tarnwick::program_threads().live(), 0);  // joined: the call ended at once
  std::lock_guard lock(h.mu);
  EXPECT_EQ(h.starts, 1);
  EXPECT_TRUE(h.done.empty()) << h.done.front().dump();
  EXPECT_TRUE(h.errors.empty()) << h.errors.front();
  EXPECT_EQ(h.statuses.back(), std::make_pair(false, std::string("DWT auto-submit scheduler stopped")));
}

TEST_F(DwtEngineIT, RunOnceDuringAScheduledRunStartsNothingAndSaysSo) {
  TARNWICK_REQUIRE_FAULTS();
  const auto account = tt::create_account();
  fake::Latch sending;
  // Three seconds is long enough for run_once to meet the scheduled run and short enough for the
  // reply to arrive within the harness's wait.
  DwtHarness h(hanging_function(account, sending, 3000));
  h.store->set("dwt_auto_submit_enabled", true);
  h.store->set("dwt_interval_hours", 1);
  h.engine->start();
  ASSERT_TRUE(sending.wait());
  // Submit Now during the scheduled run: said so, nothing started.
  h.engine->run_once();
  {
    std::lock_guard lock(h.mu);
    EXPECT_EQ(h.starts, 1);
    // The refusal arrives as a status with the flag still true, because the loop itself goes on.
    // No second start and no error is reported.
    EXPECT_EQ(h.statuses.back(), std::make_pair(true, std::string(DwtSubmitEngine::kRunUnderWayText)));
  }
  // The run's reply (the hang ends in a gateway time-out) arrives once; many
  // checks later, the schedule having moved, nothing more has run.
  ASSERT_TRUE(h.wait([&] { return h.done.size() == 1; }));
  const int readings = h.clock.readings.load();
  ASSERT_TRUE(eventually([&] { return h.clock.readings.load() >= readings + 10; }));
  EXPECT_EQ(h.start_count(), 1);
  h.engine->stop();
}

TEST_F(DwtEngineIT, FailedAndUnreadableRepliesStillCountAsRuns) {
  TARNWICK_REQUIRE_FAULTS();
  auto me = signed_in_owner();
  struct Case {
    const char* action;
    int status;
    const char* key;
  };
  // A server error is handed on under "error" and a 200 whose body is not JSON under "raw". Both
  // go to the done callback rather than the error one.
  for (const Case c : {Case{"status", 500, "error"}, Case{"not_json", 200, "raw"}}) {
    SCOPED_TRACE(c.action);
    tt::FaultRule f;
    f.user_id = me.account.user_id;
    f.path_prefix = "/functions/v1/auto-dwt-submitter";
    f.action = c.action;
    f.status = c.status;
    tt::add_fault(f);
    // A new harness for each case brings an empty store, so the stamp checked below cannot be left
    // over from the case before.
    DwtHarness h(me.client);
    h.engine->run_once();
    ASSERT_EQ(h.done.size(), 1u);
    EXPECT_TRUE(h.done[0].contains(c.key)) << h.done[0].dump();
    EXPECT_EQ(h.last_run(), "2025-03-05T14:07:09.123456");
    EXPECT_TRUE(h.errors.empty());
  }
}

TEST_F(DwtEngineIT, ASettingsFileThatCannotBeWrittenIsARunError) {
  auto me = signed_in_owner();
  DwtHarness h(me.client);
  // Settings live in .tarnwick/settings.json under the home folder. With a plain file in the
  // folder's place, recording the run fails, and that failure must reach the error callback
  // instead of a done report.
  write_file(h.home.path() / ".tarnwick", "a file where the folder should be");
  h.engine->run_once();
  EXPECT_TRUE(h.done.empty());
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_FALSE(h.errors[0].empty());
}

TEST_F(DwtEngineIT, AStopAndAStartDuringARunSendNoSecondBatch) {
  TARNWICK_REQUIRE_FAULTS();
  const auto account = tt::create_account();
  fake::Latch sending;
  // Counts requests as they leave the client, next to the engine's own count of starts, so a
  // second batch would show even if no start were reported.
  std::atomic<int> calls{0};
  tt::FaultRule f;
  f.user_id = account.user_id;
  f.path_prefix = "/functions/v1/auto-dwt-submitter";
  f.action = "hang";
  f.hang_ms = 60000;
  tt::add_fault(f);
  auto client = spied_client_for(account, [&](const tarnwick::Request& req) {
    if (req.url.find("/functions/v1/auto-dwt-submitter") == std::string::npos) return;
    ++calls;
    sending.open();
  });
  DwtHarness h(client);
  h.store->set("dwt_auto_submit_enabled", true);
  h.store->set("dwt_interval_hours", 1);
  h.engine->start();
  ASSERT_TRUE(sending.wait());
  // Restarting at once leaves the new loop with a run that was sent but never answered. If that
  // run did not count, the loop's first check would find another one due.
  h.engine->stop();
  h.engine->start();
  // The new loop checks many times; the first run's call counts for the schedule.
  const int readings = h.clock.readings.load();
  ASSERT_TRUE(eventually([&] { return h.clock.readings.load() >= readings + 10; }));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(h.start_count(), 1);
  h.engine->stop();
}

TEST_F(DwtEngineIT, DestroyedDuringARunItEndsTheCallJoinsAndDeliversNothingMore) {
  TARNWICK_REQUIRE_FAULTS();
  const auto account = tt::create_account();
  fake::Latch sending;
  auto h = std::make_unique<DwtHarness>(hanging_function(account, sending));
  h->store->set("dwt_auto_submit_enabled", true);
  auto store = h->store;
  h->engine->start();
  ASSERT_TRUE(sending.wait());
  // Taken before the engine goes, to show that destruction is silent, unlike stop(), which reports
  // that the scheduler has stopped.
  const size_t statuses_then = h->statuses.size();
  h->engine.reset();
  EXPECT_EQ(tarnwick::program_threads().live(), 0);
  std::lock_guard lock(h->mu);
  EXPECT_TRUE(h->done.empty());
  EXPECT_TRUE(h->errors.empty());
  EXPECT_EQ(h->statuses.size(), statuses_then);
  // The call had already been sent, so it counts for the schedule even though its reply was never
  // delivered.
  EXPECT_FALSE(store->get("last_dwt_run_at").get<std::string>().empty());
}

// Points the process-wide store at a folder for one test and back again at
// the end, before that folder is removed.
class ProcessSettingsAt {
 public:
  // Works back to the home folder from the file path: home/.tarnwick/settings.json loses its file
  // name, then the folder .tarnwick.
  explicit ProcessSettingsAt(const fs::path& home)
      : old_home_(tarnwick::settings().file_path().parent_path().parent_path()) {
    tarnwick::settings().reset_home(home);
  }
  ~ProcessSettingsAt() { tarnwick::settings().reset_home(old_home_); }
  // A copy would put the old home back a second time when destroyed, possibly while another test
  // folder was in use.
  ProcessSettingsAt(const ProcessSettingsAt&) = delete;
  ProcessSettingsAt& operator=(const ProcessSettingsAt&) = delete;

 private:
  fs::path old_home_;
};

TEST(ProcessSettingsAt, PointsTheProcessStoreAtAFolderAndBack) {
  const fs::path before = tarnwick::settings().file_path();
  {
    TempDir home;
    ProcessSettingsAt at(home.path());
    EXPECT_EQ(tarnwick::settings().file_path(), home.path() / ".tarnwick" / "settings.json");
  }
  EXPECT_EQ(tarnwick::settings().file_path(), before);
}

TEST_F(DwtEngineIT, TheClassLevelScheduleReadsTheProcessSettings) {
  TempDir home;
  // Declared after the folder so that it is destroyed first and the process store never points at
  // a removed folder.
  ProcessSettingsAt at(home.path());
  auto& s = tarnwick::settings();
  s.set("dwt_auto_submit_enabled", false);
  s.set("dwt_schedule_mode", "hourly");
  s.set("dwt_interval_hours", 2);
  s.set("last_dwt_run_at", "2025-03-05T10:00:00");
  using namespace std::chrono;
  // Last run at 10:00 plus two hours gives 12:00. The due time is worked out even while the switch
  // is off.
  EXPECT_EQ(DwtSubmitEngine::next_run_due_at(), LocalTime(local_days{year{2025} / 3 / 5} + hours{12}));
  // The due time is long past by the real clock, so this answer comes from the switch alone.
  EXPECT_FALSE(DwtSubmitEngine::is_due());
  s.set("dwt_auto_submit_enabled", true);
  EXPECT_TRUE(DwtSubmitEngine::is_due());  // that afternoon has long gone
  // With the last run stamped as now, the next is two hours away and nothing is due, although the
  // switch is on.
  s.set("last_dwt_run_at", tarnwick::_fmt_last_run(tarnwick::now_local()));
  EXPECT_FALSE(DwtSubmitEngine::is_due());
}

// The program was killed while its run's call was out: the next start sends no
// second batch while the function may still work on the first, and shows the
// first one's outcome once the function has logged it.
TEST_F(DwtEngineIT, ARunLeftUnderWayByAnEarlierStartIsWaitedOutAndItsLoggedOutcomeShown) {
  auto me = signed_in_owner();
  tt::sql_exec("insert into public.dwt_credentials (user_id, api_code) values ($1::uuid, 'TEST-CODE')",
               {me.account.user_id});
  // The function logs one row per batch, so this count tells how many batches really ran, whatever
  // the engine reports.
  const auto log_rows = [&] {
    return tt::sql_exec("select count(*) as n from public.tw_auto_dwt_log where admin_id = $1::uuid",
                        {me.account.user_id})[0]["n"]
        .get<std::string>();
  };
  DwtHarness h(me.client);
  // The record a killed program leaves behind: started 30 seconds ago in real UTC time, 14:05:09
  // by the test clock (14:07:09 less two minutes), for this account, under the id of a different
  // program start.
  const tarnwick::StartedDwtRun earlier{tarnwick::now_utc() - 30s, base_time() - 2min, me.account.user_id,
                                        "an-earlier-start"};
  h.store->set(tarnwick::kDwtRunStartedKey, tarnwick::started_run_record(earlier));

  h.engine->run_once();
  ASSERT_TRUE(h.errors.empty()) << h.errors.front();
  ASSERT_EQ(h.done.size(), 1u);
  // The notice comes through the done callback, not as an error. The wait ends five minutes after
  // the recorded start: 14:05 becomes 14:10.
  EXPECT_EQ(
      tarnwick::dwt_run_done_line(h.done[0]).text,
      "A DWT run started at 14:05 may still be running \u2014 waiting until 14:10 before the next run.");
  EXPECT_EQ(log_rows(), "0");
  EXPECT_EQ(h.last_run(), "");

  // The earlier start's call reaches its end in the function, which logs it.
  const Record earlier_reply = tarnwick::invoke_auto_dwt_submitter(*me.client, me.account.user_id);
  ASSERT_FALSE(earlier_reply.contains("error")) << earlier_reply.dump();
  h.engine->run_once();
  ASSERT_EQ(h.done.size(), 2u);
  EXPECT_EQ(tarnwick::dwt_run_done_line(h.done[1]).text,
            "The DWT run started at 14:05 has finished: 0 submitted, 0 skipped, 0 found");
  EXPECT_EQ(log_rows(), "1");  // no second batch
  // Once the outcome has been shown the record is gone, so it cannot hold back later runs or be
  // reported twice.
  EXPECT_FALSE(tarnwick::read_started_run(h.store->load()));
  // The schedule moves to the earlier run's own start, 14:05:09, and not to 14:07:09, when its
  // outcome was found.
  EXPECT_EQ(h.last_run(), "2025-03-05T14:05:09.123456");

  // Settled: the next run is a batch of its own.
  h.engine->run_once();
  ASSERT_EQ(h.done.size(), 3u);
  EXPECT_EQ(log_rows(), "2");
  EXPECT_TRUE(h.done[2].value("success", false)) << h.done[2].dump();
}

}  // namespace
