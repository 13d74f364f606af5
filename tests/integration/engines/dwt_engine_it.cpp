// DwtSubmitEngine against the local backend, with its own settings store and clock.
#include <gtest/gtest.h>

#include <atomic>

#include "dwt/engine.h"
#include "dwt/schedule.h"
#include "engine_test_support.h"
#include "settings/settings.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;
using tarnwick::DwtEngineOptions;
using tarnwick::DwtSubmitEngine;
using tarnwick::LocalTime;
using tarnwick::SettingsStore;
namespace tt = tarnwick::testing;

LocalTime base_time() {
  using namespace std::chrono;
  return LocalTime(local_days{year{2025} / 3 / 5} + hours{14} + minutes{7} + seconds{9} +
                   microseconds{123456});
}

// A clock the test moves; counts every reading (one per schedule check, one
// per finished run).
struct TestClock {
  std::atomic<long long> offset_us{0};
  std::atomic<long long> step_us{0};  // added after every reading
  std::atomic<int> readings{0};
  LocalTime now() {
    ++readings;
    return base_time() + std::chrono::microseconds(offset_us.fetch_add(step_us.load()));
  }
};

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

  explicit DwtHarness(std::shared_ptr<tarnwick::SupabaseClient> client, DwtEngineOptions opt = {}) {
    opt.client = std::move(client);
    opt.store = store;
    opt.local_now = [this] { return clock.now(); };
    if (opt.check_interval.count() == 0) opt.check_interval = 20ms;
    engine = std::make_unique<DwtSubmitEngine>(
        [this] {
          record([&] { ++starts; });
          if (on_start_hook) on_start_hook();
        },
        [this](const Record& r) { record([&] { done.push_back(r); }); },
        [this](const std::string& m) { record([&] { errors.push_back(m); }); },
        [this](bool on, const std::string& m) { record([&] { statuses.emplace_back(on, m); }); },
        std::move(opt));
  }
  template <class F>
  void record(F f) {
    {
      std::lock_guard lock(mu);
      f();
    }
    cv.notify_all();
  }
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
  h.store->set("dwt_auto_submit_enabled", false);
  h.engine->run_once();
  ASSERT_EQ(h.starts, 1);
  ASSERT_TRUE(h.errors.empty()) << h.errors.front();
  ASSERT_EQ(h.done.size(), 1u);
  // The function's own reply, handed on as it came.
  EXPECT_EQ(h.done[0].value("success", false), true) << h.done[0].dump();
  EXPECT_FALSE(h.done[0].contains("error")) << h.done[0].dump();
  EXPECT_EQ(h.last_run(), "2025-03-05T14:07:09.123456");
  // Written through to the file: a new store over the same home reads it.
  SettingsStore again(h.home.path());
  EXPECT_EQ(again.get("last_dwt_run_at"), "2025-03-05T14:07:09.123456");
  EXPECT_TRUE(h.statuses.empty());
  EXPECT_FALSE(h.engine->running.load());
}

TEST_F(DwtEngineIT, WithoutAnAdminIdTheRunReportsAndRecordsNothing) {
  auto client = std::make_shared<tarnwick::SupabaseClient>(tt::backend_url(), tt::anon_key());
  DwtHarness h(client);
  h.engine->run_once();
  EXPECT_EQ(h.starts, 1);
  EXPECT_EQ(h.errors, std::vector<std::string>{"Not signed in — please log in again."});
  EXPECT_TRUE(h.done.empty());
  EXPECT_EQ(h.last_run(), "");
  EXPECT_FALSE(std::filesystem::exists(h.store->file_path()));
}

TEST_F(DwtEngineIT, TheLoopRunsAtItsFirstCheckThenOnlyWhenDue) {
  auto me = signed_in_owner();
  DwtHarness h(me.client);
  h.store->set("dwt_auto_submit_enabled", true);
  h.store->set("dwt_interval_hours", 1);
  h.engine->start();
  EXPECT_TRUE(h.engine->running.load());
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
  h.clock.step_us = std::chrono::microseconds(24h).count();  // however late it gets
  h.engine->start();
  ASSERT_TRUE(eventually([&] { return h.clock.readings.load() >= 10; }));
  h.engine->stop();
  EXPECT_EQ(h.start_count(), 0);
  EXPECT_EQ(h.last_run(), "");
}

TEST_F(DwtEngineIT, StopDuringARunLetsItFinishAndNoFurtherRunStarts) {
  TARNWICK_REQUIRE_FAULTS();
  auto me = signed_in_owner();
  tt::FaultRule f;
  f.user_id = me.account.user_id;
  f.path_prefix = "/functions/v1/auto-dwt-submitter";
  f.action = "hang";
  f.hang_ms = 1500;
  tt::add_fault(f);
  DwtHarness h(me.client);
  h.store->set("dwt_auto_submit_enabled", true);
  h.clock.step_us = std::chrono::microseconds(2h).count();  // every check would be due
  h.on_start_hook = [&] { h.engine->stop(); };
  h.engine->start();
  ASSERT_TRUE(h.wait([&] { return h.done.size() == 1; }));
  EXPECT_FALSE(h.last_run().empty());
  // Checks come every 20 ms; a loop that went on would start another run well within this.
  EXPECT_FALSE(eventually([&] { return h.start_count() > 1; }, 1s));
  std::lock_guard lock(h.mu);
  EXPECT_EQ(h.statuses.back(), std::make_pair(false, std::string("DWT auto-submit scheduler stopped")));
}

TEST_F(DwtEngineIT, ARestartAfterAStopDuringARunLoopsOnlyOnTheNewThread) {
  TARNWICK_REQUIRE_FAULTS();
  auto me = signed_in_owner();
  tt::FaultRule f;
  f.user_id = me.account.user_id;
  f.path_prefix = "/functions/v1/auto-dwt-submitter";
  f.action = "hang";
  f.hang_ms = 1500;
  tt::add_fault(f);
  DwtHarness h(me.client);
  h.store->set("dwt_auto_submit_enabled", true);
  h.store->set("dwt_interval_hours", 1);
  std::mutex ids_mu;
  std::vector<std::thread::id> run_threads;
  h.on_start_hook = [&] {
    bool first;
    {
      std::lock_guard lock(ids_mu);
      run_threads.push_back(std::this_thread::get_id());
      first = run_threads.size() == 1;
    }
    if (first) {
      h.engine->stop();
      h.engine->start();  // while this thread is still inside its run
    }
  };
  h.engine->start();
  // The old thread's run and the new thread's first run both return.
  ASSERT_TRUE(h.wait([&] { return h.done.size() == 2; }));
  // An hour on, a run is due again: only the new thread may take it.
  h.clock.offset_us += std::chrono::microseconds(2h).count();
  ASSERT_TRUE(h.wait([&] { return h.done.size() == 3; }));
  const int readings = h.clock.readings.load();
  ASSERT_TRUE(eventually([&] { return h.clock.readings.load() >= readings + 10; }));
  EXPECT_EQ(h.start_count(), 3);
  {
    std::lock_guard lock(ids_mu);
    ASSERT_EQ(run_threads.size(), 3u);
    EXPECT_NE(run_threads[0], run_threads[1]);
    EXPECT_EQ(run_threads[1], run_threads[2]);
  }
  EXPECT_TRUE(h.engine->running.load());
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
  for (const Case c : {Case{"status", 500, "error"}, Case{"not_json", 200, "raw"}}) {
    SCOPED_TRACE(c.action);
    tt::FaultRule f;
    f.user_id = me.account.user_id;
    f.path_prefix = "/functions/v1/auto-dwt-submitter";
    f.action = c.action;
    f.status = c.status;
    tt::add_fault(f);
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
  write_file(h.home.path() / ".tarnwick", "a file where the folder should be");
  h.engine->run_once();
  EXPECT_TRUE(h.done.empty());
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_FALSE(h.errors[0].empty());
}

TEST_F(DwtEngineIT, DestroyedDuringARunItDeliversNothingMore) {
  TARNWICK_REQUIRE_FAULTS();
  auto me = signed_in_owner();
  tt::FaultRule f;
  f.user_id = me.account.user_id;
  f.path_prefix = "/functions/v1/auto-dwt-submitter";
  f.action = "hang";
  f.hang_ms = 1500;
  tt::add_fault(f);
  DwtEngineOptions opt;
  opt.destroy_grace = 50ms;
  auto h = std::make_unique<DwtHarness>(me.client, opt);
  h->store->set("dwt_auto_submit_enabled", true);
  auto store = h->store;
  h->engine->start();
  ASSERT_TRUE(h->wait([&] { return h->starts == 1; }));
  h->engine.reset();  // the run is still waiting for its answer
  const size_t done_then = h->done.size();
  const size_t statuses_then = h->statuses.size();
  // The abandoned run still records itself through the store it holds.
  ASSERT_TRUE(eventually([&] { return !store->get("last_dwt_run_at").get<std::string>().empty(); }));
  EXPECT_EQ(done_then, 0u);
  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->done.size(), 0u);
  EXPECT_TRUE(h->errors.empty());
  EXPECT_EQ(h->statuses.size(), statuses_then);
}

// Points the process-wide store at a folder for one test and back again at
// the end, before that folder is removed.
class ProcessSettingsAt {
 public:
  explicit ProcessSettingsAt(const fs::path& home)
      : old_home_(tarnwick::settings().file_path().parent_path().parent_path()) {
    tarnwick::settings().reset_home(home);
  }
  ~ProcessSettingsAt() { tarnwick::settings().reset_home(old_home_); }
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
  ProcessSettingsAt at(home.path());
  auto& s = tarnwick::settings();
  s.set("dwt_auto_submit_enabled", false);
  s.set("dwt_schedule_mode", "hourly");
  s.set("dwt_interval_hours", 2);
  s.set("last_dwt_run_at", "2025-03-05T10:00:00");
  using namespace std::chrono;
  EXPECT_EQ(DwtSubmitEngine::next_run_due_at(), LocalTime(local_days{year{2025} / 3 / 5} + hours{12}));
  EXPECT_FALSE(DwtSubmitEngine::is_due());
  s.set("dwt_auto_submit_enabled", true);
  EXPECT_TRUE(DwtSubmitEngine::is_due());  // that afternoon has long gone
  s.set("last_dwt_run_at", tarnwick::_fmt_last_run(tarnwick::now_local()));
  EXPECT_FALSE(DwtSubmitEngine::is_due());
}

}  // namespace
