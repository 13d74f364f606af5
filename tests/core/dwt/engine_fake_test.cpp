// The DWT engine over the in-memory backend: which account a run submits
// for, when it does not start, and that two runs never overlap.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "dwt/engine.h"
#include "engine_recorder.h"
#include "fake_backend.h"
#include "fakes.h"
#include "settings/settings.h"
#include "util/background_threads.h"

namespace {

namespace fs = std::filesystem;
using fake::FakeBackend;
using fake::json_response;
using tarnwick::DwtSubmitEngine;
using tarnwick::Record;
using tarnwick::Request;
using tarnwick::Response;

// Everything one test needs, wired over in-memory fakes: a signed-in client, a settings store in
// its own temp directory, and replies a test can swap through profile and function. The hooks and
// the engine's callbacks hold this, so a World must stay where it was built and outlive its
// engines; tests that keep an engine declare it after the World, so it is destroyed first.
struct World {
  std::shared_ptr<fake::FakeClock> clock = std::make_shared<fake::FakeClock>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(clock);
  std::shared_ptr<tarnwick::SupabaseClient> client;
  fs::path home;
  std::shared_ptr<tarnwick::SettingsStore> store;
  // With a null primary_admin_id the run submits for the signed-in user's own id.
  std::function<Response()> profile = [] {
    return json_response(200, Record{{"primary_admin_id", nullptr}});
  };
  std::function<Response(const Request&)> function = [](const Request&) {
    return json_response(200, Record{{"success", true}});
  };
  std::mutex mu;
  std::vector<std::string> submitted_for;  // guarded by mu
  fake::Recorder rec;
  std::atomic<int> starts{0}, done{0};

  World() {
    std::random_device rd;
    home = fs::temp_directory_path() / ("tw-dwt-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(home);
    store = std::make_shared<tarnwick::SettingsStore>(home);
    client = std::make_shared<tarnwick::SupabaseClient>("http://127.0.0.1:9", "anon", backend,
                                                        tarnwick::ClientOptions{}, clock);
    // Signing in comes before the two hooks are installed, so neither has a part in it.
    client->sign_in_with_password(backend->email, backend->password);
    backend->rest = [this](const Request&) { return profile(); };
    backend->intercept = [this](const Request& r) -> std::optional<Response> {
      if (FakeBackend::path_of(r.url) != "/functions/v1/auto-dwt-submitter") return std::nullopt;
      {
        // The lock covers the push alone: function may block on a latch, and a copy() made
        // meanwhile would wait with it.
        std::lock_guard lock(mu);
        // A body without forceUserId is recorded as an empty string, so a call that names no
        // account still counts as a call.
        submitted_for.push_back(Record::parse(r.body).value("forceUserId", ""));
      }
      return function(r);
    };
  }
  ~World() {
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  std::unique_ptr<DwtSubmitEngine> engine() {
    tarnwick::DwtEngineOptions opt;
    opt.client = client;
    opt.store = store;
    opt.check_interval = std::chrono::milliseconds(5);
    return std::make_unique<DwtSubmitEngine>(
        [this] { ++starts; }, [this](const Record&) { ++done; },
        [this](const std::string& m) { rec.on_error(m); },
        [this](bool connected, const std::string& m) { rec.on_status(connected, m); }, opt);
  }
  // Takes its argument by reference so that the read itself happens under mu; a by-value parameter
  // would copy the vector before the lock is held.
  template <class T>
  T copy(const T& v) {
    std::lock_guard lock(mu);
    return v;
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
  // The submit call blocks between these two: in_call tells the test that the call is out, release
  // lets it return. One run is thus held open while the test tries to start others.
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
  // The refused run returns with a status instead of waiting its turn; if it waited, the test
  // would hang, as release is still closed.
  EXPECT_EQ(w.rec.statuses().back().message, DwtSubmitEngine::kRunUnderWayText);
  // This is the first run's start: neither the loop nor the second call got as far as the start
  // callback.
  EXPECT_EQ(w.starts.load(), 1);
  release.open();
  manual.join();
  // The manual run moved the schedule: nothing more is due for an hour.
  ASSERT_TRUE(fake::eventually([&] { return w.done.load() == 1; }));
  EXPECT_EQ(w.copy(w.submitted_for).size(), 1u);
  engine.reset();
  EXPECT_EQ(tarnwick::background_threads(), 0);
}

TEST(DwtEngineCancel, StopEndsAHangingCallWithoutAReport) {
  World w;
  fake::Latch in_call;
  w.function = [&](const Request& r) {
    in_call.open();
    return fake::hang_until_cancelled(r);
  };
  w.store->set("dwt_auto_submit_enabled", true);
  auto engine = w.engine();
  // The fresh store holds no last run, so the loop finds one due without a manual call.
  engine->start();
  ASSERT_TRUE(in_call.wait());
  engine->stop();
  engine.reset();  // joins: the call ended when stop cancelled it
  EXPECT_EQ(tarnwick::background_threads(), 0);
  // A cancelled call is neither a finished run nor an error, so both callbacks stay silent.
  EXPECT_EQ(w.done.load(), 0);
  EXPECT_TRUE(w.rec.errors().empty());
  EXPECT_NE(w.store->get("last_dwt_run_at"), "");  // the call went out: it counts for the schedule
}

}  // namespace
