// The DWT engine over the in-memory backend: which account a run submits
// for, when it does not start, and that two runs never overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>

#include "dwt/engine.h"
#include "dwt/interrupted_run.h"
#include "dwt/run_report.h"
#include "engine_recorder.h"
#include "fake_backend.h"
#include "fakes.h"
#include "settings/settings.h"
#include "util/thread_owner.h"

namespace {

namespace fs = std::filesystem;
using fake::FakeBackend;
using fake::json_response;
using tarnwick::DwtSubmitEngine;
using tarnwick::Record;
using tarnwick::Request;
using tarnwick::Response;

struct World {
  std::shared_ptr<fake::FakeClock> clock = std::make_shared<fake::FakeClock>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(clock);
  std::shared_ptr<tarnwick::SupabaseClient> client;
  fs::path home;
  std::shared_ptr<tarnwick::SettingsStore> store;
  std::function<Response()> profile = [] {
    return json_response(200, Record{{"primary_admin_id", nullptr}});
  };
  std::function<Response(const Request&)> function = [](const Request&) {
    return json_response(200, Record{{"success", true}});
  };
  // The account's run log, newest first.
  std::function<Response()> run_log = [] { return json_response(200, Record::array()); };
  std::mutex mu;
  std::vector<std::string> submitted_for;  // guarded by mu
  std::vector<Record> replies;             // guarded by mu
  // The engine's clocks, when a test sets them (guarded by mu).
  bool fixed_clock = false;
  tarnwick::UtcTime utc_now{};
  tarnwick::LocalTime local_now{};
  fake::Recorder rec;
  std::atomic<int> starts{0}, done{0};

  World() {
    std::random_device rd;
    home = fs::temp_directory_path() / ("tw-dwt-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(home);
    store = std::make_shared<tarnwick::SettingsStore>(home);
    client = std::make_shared<tarnwick::SupabaseClient>("http://127.0.0.1:9", "anon", backend,
                                                        tarnwick::ClientOptions{}, clock);
    client->sign_in_with_password(backend->email, backend->password);
    backend->rest = [this](const Request& r) {
      return FakeBackend::path_of(r.url) == "/rest/v1/tw_auto_dwt_log" ? run_log() : profile();
    };
    backend->intercept = [this](const Request& r) -> std::optional<Response> {
      if (FakeBackend::path_of(r.url) != "/functions/v1/auto-dwt-submitter") return std::nullopt;
      {
        std::lock_guard lock(mu);
        submitted_for.push_back(Record::parse(r.body).value("forceUserId", ""));
      }
      return function(r);
    };
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  std::unique_ptr<DwtSubmitEngine> engine() {
    tarnwick::DwtEngineOptions opt;
    opt.client = client;
    opt.store = store;
    opt.check_interval = std::chrono::milliseconds(5);
    if (fixed_clock) {
      opt.utc_now = [this] { return copy(utc_now); };
      opt.local_now = [this] { return copy(local_now); };
    }
    return std::make_unique<DwtSubmitEngine>(
        [this] { ++starts; },
        [this](const Record& r) {
          {
            std::lock_guard lock(mu);
            replies.push_back(r);
          }
          ++done;
        },
        [this](const std::string& m) { rec.on_error(m); },
        [this](bool connected, const std::string& m) { rec.on_status(connected, m); }, opt);
  }
  template <class T>
  T copy(const T& v) {
    std::lock_guard lock(mu);
    return v;
  }
  void set_clock(const char* utc, const char* local) {
    std::lock_guard lock(mu);
    fixed_clock = true;
    utc_now = *tarnwick::parse_iso_utc(utc);
    local_now = *tarnwick::parse_iso_local(local);
  }
  // A run an earlier start of the program left under way: 14:05 local, 13:05 UTC.
  void left_unfinished(const std::string& admin) {
    store->set(tarnwick::kDwtRunStartedKey,
               tarnwick::started_run_record({*tarnwick::parse_iso_utc("2025-03-05T13:05:00+00:00"),
                                             *tarnwick::parse_iso_local("2025-03-05T14:05:00"), admin,
                                             "an-earlier-process"}));
  }
  // A scheduled run whose call hangs, stopped while it hangs.
  void stop_during_a_hanging_call() {
    auto in_call = std::make_shared<fake::Latch>();
    function = [in_call](const Request& r) {
      in_call->open();
      return fake::hang_until_cancelled(r);
    };
    store->set("dwt_auto_submit_enabled", true);
    auto e = engine();
    e->start();
    ASSERT_TRUE(in_call->wait());
    e->stop();
    e.reset();  // joins: the call ended when stop cancelled it
  }
  std::string last_line() {
    const auto r = copy(replies);
    return r.empty() ? std::string() : tarnwick::dwt_run_done_line(r.back()).text;
  }
};

TEST(DwtEngineAccount, ARunSubmitsForTheAccountItCanConfirmAndOtherwiseDoesNotStart) {
  struct Case {
    const char* name;
    std::function<Response()> profile;
    std::string submits_for;  // "own": the user's id; "": no call
    const char* error;        // part of the run error, or null
  };
  const Case cases[] = {
      {"seat user",
       [] {
         return json_response(200, Record{{"primary_admin_id", "owner-1"}});
       },
       "owner-1", nullptr},
      {"owner",
       [] {
         return json_response(200, Record{{"primary_admin_id", nullptr}});
       },
       "own", nullptr},
      {"no profile row",
       [] {
         return json_response(406, Record{{"code", "PGRST116"}});
       },
       "own", nullptr},
      {"profile unreachable", [] { return fake::network_failure(); }, "", "could not be confirmed"},
      {"profile 504", [] { return json_response(504, Record::object()); }, "", "will be tried again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.profile = c.profile;
    // The engine is a temporary, destroyed at the end of this statement, before the results are
    // read.
    w.engine()->run_once();
    const auto calls = w.copy(w.submitted_for);
    const auto errors = w.rec.errors();
    if (c.submits_for.empty()) {
      EXPECT_TRUE(calls.empty());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
      EXPECT_EQ(w.store->get("last_dwt_run_at"), "");  // not a run: due again at the next check
    } else {
      // "own" is resolved here because the user id belongs to the backend built for this case.
      EXPECT_EQ(calls, std::vector<std::string>{c.submits_for == "own" ? w.backend->user_id : c.submits_for});
      EXPECT_TRUE(errors.empty()) << errors.front();
      EXPECT_NE(w.store->get("last_dwt_run_at"), "");
    }
  }
}

TEST(DwtEngineAccount, SignedOutTheRunSaysSoAndCallsNothing) {
  World w;
  w.client->forget_session();
  w.engine()->run_once();
  EXPECT_TRUE(w.copy(w.submitted_for).empty());
  EXPECT_EQ(w.rec.errors(), std::vector<std::string>{"Not signed in — please log in again."});
}

TEST(DwtEngineOverlap, RunOnceDuringALoopRunStartsNothingAndTheLoopSkipsDuringAManualRun) {
  World w;
  fake::Latch in_call, release;
  w.function = [&](const Request&) {
    in_call.open();
    release.wait();
    return json_response(200, Record{{"success", true}});
  };
  w.store->set("dwt_auto_submit_enabled", true);
  w.store->set("dwt_interval_hours", 1);
  auto engine = w.engine();
  // A manual run under way: the loop's checks (every 5 ms, all due) start nothing.
  std::thread manual([&] { engine->run_once(); });
  ASSERT_TRUE(in_call.wait());
  engine->start();
  // And a second manual run says a run is under way.
  engine->run_once();
  EXPECT_EQ(w.rec.statuses().back().message, DwtSubmitEngine::kRunUnderWayText);
  EXPECT_EQ(w.starts.load(), 1);
  release.open();
  manual.join();
  // The manual run moved the schedule: nothing more is due for an hour.
  ASSERT_TRUE(fake::eventually([&] { return w.done.load() == 1; }));
  EXPECT_EQ(w.copy(w.submitted_for).size(), 1u);
  engine.reset();
  EXPECT_EQ(tarnwick::program_threads().live(), 0);
}

TEST(DwtEngineCancel, StopEndsAHangingCallWithoutAReport) {
  World w;
  w.stop_during_a_hanging_call();
  EXPECT_EQ(tarnwick::program_threads().live(), 0);
  EXPECT_EQ(w.done.load(), 0);
  EXPECT_TRUE(w.rec.errors().empty());
  EXPECT_NE(w.store->get("last_dwt_run_at"), "");  // the call went out: it counts for the schedule
}

TEST(DwtEngineRestart, ARunLeftUnderWayIsWaitedOutNotRepeated) {
  const std::string wait_text =
      "A DWT run started at 14:05 may still be running — waiting until 14:10 before the next run.";
  World w;
  w.left_unfinished(w.backend->user_id);
  w.set_clock("2025-03-05T13:07:00+00:00", "2025-03-05T14:07:00");
  auto engine = w.engine();
  // "Submit Now" two minutes after the start: nothing is sent, the page is told why.
  engine->run_once();
  EXPECT_TRUE(w.copy(w.submitted_for).empty());
  EXPECT_EQ(w.last_line(), wait_text);
  EXPECT_EQ(w.store->get("last_dwt_run_at"), "");
  // The scheduled run, due at once, waits as well.
  w.store->set("dwt_auto_submit_enabled", true);
  engine->start();
  ASSERT_TRUE(fake::eventually([&] { return w.done.load() >= 3; }));
  engine->stop();
  engine.reset();
  EXPECT_TRUE(w.copy(w.submitted_for).empty());
  EXPECT_EQ(w.last_line(), wait_text);

  // Once the call's time-out has passed, runs go on: one call, and the record
  // is gone after it returned.
  w.set_clock("2025-03-05T13:10:00+00:00", "2025-03-05T14:10:00");
  std::optional<bool> recorded_during_call;
  w.function = [&](const Request&) {
    // Written (to the file, not only the cache) before the call was sent.
    tarnwick::SettingsStore on_disk(w.home);
    const auto run = tarnwick::read_started_run(on_disk.load());
    recorded_during_call = run && run->process == tarnwick::dwt_process_token() &&
                           run->at == *tarnwick::parse_iso_utc("2025-03-05T13:10:00Z");
    return json_response(200, Record{{"success", true}, {"recordsSubmitted", 1}, {"recordsFound", 1}});
  };
  w.engine()->run_once();
  EXPECT_EQ(w.copy(w.submitted_for).size(), 1u);
  EXPECT_EQ(recorded_during_call, true);
  EXPECT_FALSE(tarnwick::read_started_run(tarnwick::SettingsStore(w.home).load()));
  EXPECT_EQ(w.last_line(), "Last run: 1 submitted, 0 skipped, 1 found");
  EXPECT_EQ(w.store->get("last_dwt_run_at"), "2025-03-05T14:10:00");
}

TEST(DwtEngineRestart, TheOutcomeOfTheRunLeftUnderWayIsShownAndCountsAsTheRun) {
  World w;
  w.left_unfinished(w.backend->user_id);
  w.set_clock("2025-03-05T13:07:00+00:00", "2025-03-05T14:07:00");
  w.run_log = [] {
    return json_response(200, Record::array({Record{{"run_at", "2025-03-05T13:05:01.2+00:00"},
                                                    {"records_found", 3},
                                                    {"records_submitted", 3},
                                                    {"records_skipped", 0},
                                                    {"errors", Record::array()}}}));
  };
  w.engine()->run_once();
  EXPECT_TRUE(w.copy(w.submitted_for).empty());
  EXPECT_EQ(w.last_line(), "The DWT run started at 14:05 has finished: 3 submitted, 0 skipped, 3 found");
  EXPECT_FALSE(tarnwick::read_started_run(w.store->load()));
  EXPECT_EQ(w.store->get("last_dwt_run_at"), "2025-03-05T14:05:00");
  // Settled: the next press sends a batch.
  w.engine()->run_once();
  EXPECT_EQ(w.copy(w.submitted_for).size(), 1u);
}

TEST(DwtEngineRestart, AnotherAccountsRunOrACancelledOneOfThisProcess) {
  {
    SCOPED_TRACE("another account's run does not hold this one back");
    World w;
    w.left_unfinished("someone-else");
    w.set_clock("2025-03-05T13:07:00+00:00", "2025-03-05T14:07:00");
    w.engine()->run_once();
    EXPECT_EQ(w.copy(w.submitted_for).size(), 1u);
  }
  {
    SCOPED_TRACE("a call cancelled by a stop is waited out by the next run, even in this process");
    World w;
    w.set_clock("2025-03-05T13:05:00+00:00", "2025-03-05T14:05:00");
    w.stop_during_a_hanging_call();
    w.function = [](const Request&) { return json_response(200, Record{{"success", true}}); };
    w.set_clock("2025-03-05T13:06:00+00:00", "2025-03-05T14:06:00");
    w.engine()->run_once();
    EXPECT_EQ(w.copy(w.submitted_for).size(), 1u);
    EXPECT_EQ(w.last_line(),
              "A DWT run started at 14:05 may still be running — waiting until 14:10 before the next run.");
  }
}

// Stopping during a run, each way the program does it, without destroying the
// engine: the loop's call is cancelled, the loop thread ends (the owner joins
// it), no further run starts and nothing is reported as failed.
TEST(DwtEngineCancel, StoppingDuringALoopRunEndsTheLoop) {
  enum class Way { stop, shutdown, owner_cancel };
  for (const Way way : {Way::stop, Way::shutdown, Way::owner_cancel}) {
    World w;
    auto in_call = std::make_shared<fake::Latch>();
    std::atomic<int> calls{0};
    w.function = [in_call, &calls](const Request& r) {
      ++calls;
      in_call->open();
      return fake::hang_until_cancelled(r);
    };
    w.store->set("dwt_auto_submit_enabled", true);
    ASSERT_TRUE(tarnwick::program_threads().join_all(std::chrono::seconds(60)));
    auto e = w.engine();
    e->start();
    ASSERT_TRUE(in_call->wait());
    if (way == Way::stop) e->stop();
    if (way == Way::shutdown) e->shutdown();
    if (way == Way::owner_cancel) tarnwick::program_threads().cancel_all();
    ASSERT_TRUE(tarnwick::program_threads().join_all(std::chrono::seconds(60))) << int(way);
    EXPECT_EQ(tarnwick::program_threads().live(), 0);
    EXPECT_FALSE(e->running.load());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(w.done.load(), 0);
    EXPECT_TRUE(w.rec.errors().empty());
  }
}

// Submit Now on a worker, shut down while its call hangs: the run ends and
// reports nothing; the engine can still be destroyed afterwards.
TEST(DwtEngineCancel, ShutdownEndsARunOnceOnAWorker) {
  World w;
  auto in_call = std::make_shared<fake::Latch>();
  w.function = [in_call](const Request& r) {
    in_call->open();
    return fake::hang_until_cancelled(r);
  };
  auto e = w.engine();
  auto* engine = e.get();
  auto ticket = tarnwick::program_threads().spawn([engine] { engine->run_once(); });
  ASSERT_TRUE(in_call->wait());
  e->shutdown();
  ASSERT_TRUE(ticket->ended.wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(w.done.load(), 0);
  EXPECT_TRUE(w.rec.errors().empty());
  e.reset();
  EXPECT_TRUE(tarnwick::program_threads().join_all(std::chrono::seconds(60)));
  EXPECT_EQ(tarnwick::program_threads().live(), 0);
}

}  // namespace
