// The folder watch engine over the in-memory backend: the account it stages
// under is asked at every pass, and a profile that cannot be read is an
// outage that leaves the files for a later pass, never a guess.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine_recorder.h"
#include "fake_backend.h"
#include "fake_tables.h"
#include "fakes.h"
#include "folder_watch/engine.h"
#include "temp_files.h"
#include "util/thread_owner.h"

namespace {

namespace fs = std::filesystem;
using fake::FakeBackend;
using fake::json_response;
using tarnwick::Record;
using tarnwick::Request;
using tarnwick::Response;

using fake::names_in;
using fake::TempDir;
using fake::write_file;

// A signed-in client, the tables behind it, a watched folder and a recorder for the engine's
// callbacks. The table handler and the callbacks hold a pointer to this object, so it must stay
// where it was built and outlive the engines it makes; the tests do this by declaring the engine
// after it.
struct World {
  std::shared_ptr<fake::FakeClock> clock = std::make_shared<fake::FakeClock>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(clock);
  std::shared_ptr<tarnwick::SupabaseClient> client;
  fake::FakeTables tables;
  TempDir dir;
  fake::Recorder rec;

  World() {
    client = std::make_shared<tarnwick::SupabaseClient>("http://127.0.0.1:9", "anon", backend,
                                                        tarnwick::ClientOptions{}, clock);
    // Gives the client its user, whose id the staged rows must carry.
    client->sign_in_with_password(backend->email, backend->password);
    backend->rest = [this](const Request& r) { return tables.handle(r); };
  }
  std::unique_ptr<tarnwick::FolderWatchEngine> engine(double interval = 60) {
    tarnwick::FolderWatchOptions opt;
    opt.client = client;
    // With no settling time a pass takes a file that was written just before it.
    opt.settle_time = std::chrono::milliseconds(0);
    // Columns are counted from zero: the line "A,T1,10" is company A, ticket T1, net weight 10.
    Record config{{"watch_folder", dir.path().string()},
                  {"col_map", Record{{"company_name", 0}, {"ticket_id", 1}, {"net_weight", 2}}},
                  {"poll_interval_seconds", interval}};
    return std::make_unique<tarnwick::FolderWatchEngine>(
        config, [this](const Record& e) { rec.on_sync(e); },
        [this](const std::string& m) { rec.on_error(m); },
        [this](bool connected, const std::string& m) { rec.on_status(connected, m); }, opt);
  }
};

// Staging requests hang until cancelled; `hanging` opens at the first, `posts` counts them.
void hang_staging(World& w, fake::Latch& hanging, std::atomic<int>* posts = nullptr) {
  w.backend->intercept = [&hanging, posts](const Request& r) -> std::optional<Response> {
    if (r.method == "POST" && FakeBackend::path_of(r.url) == "/rest/v1/wtn_import_staging") {
      if (posts) ++*posts;
      hanging.open();
      return fake::hang_until_cancelled(r);
    }
    return std::nullopt;
  };
}

TEST(FolderWatchAccount, EachPassStagesUnderTheAccountItCanConfirm) {
  const auto unavailable = [] { return json_response(503, Record{{"message", "Service Unavailable"}}); };
  struct Case {
    const char* name;
    std::function<Response()> profile;
    bool staged;
    std::string admin;  // "own": the user's id
  };
  // What counts is whether the look-up was answered. An empty admin id or a missing row is an
  // answer and means the user's own account; a network failure or a 503 is none, so nothing may be
  // staged.
  const Case cases[] = {
      {"seat user",
       [] {
         return json_response(200, Record{{"primary_admin_id", "owner-1"}});
       },
       true, "owner-1"},
      {"owner",
       [] {
         return json_response(200, Record{{"primary_admin_id", ""}});
       },
       true, "own"},
      {"no profile row",
       [] {
         return json_response(406, Record{{"code", "PGRST116"}, {"message", "0 rows"}});
       },
       true, "own"},
      {"profile unreachable", [] { return fake::network_failure(); }, false, ""},
      {"profile 503", unavailable, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per case, so neither files nor staged rows carry over.
    World w;
    w.tables.profile = c.profile;
    write_file(w.dir.path() / "a.csv", "A,T1,10\nA,T2,20\n");
    w.engine()->run_once();
    const auto staged = w.tables.staged();
    if (c.staged) {
      ASSERT_EQ(staged.size(), 2u);
      // The user's id is known only once the backend exists, so the table says "own" and it is
      // filled in here.
      const std::string admin = c.admin == "own" ? w.backend->user_id : c.admin;
      for (const auto& row : staged) {
        EXPECT_EQ(row["primary_admin_id"], admin);
        EXPECT_EQ(row["user_id"], w.backend->user_id);
      }
      EXPECT_TRUE(names_in(w.dir.path()).empty());
    } else {
      EXPECT_TRUE(staged.empty());
      // Counts requests, not rows: an insert that was sent and refused would also be wrong.
      EXPECT_EQ(w.tables.insert_requests(), 0);
      // Nothing read, nothing moved; the status says why and that it will be tried again.
      EXPECT_EQ(names_in(w.dir.path()), std::vector<std::string>{"a.csv"});
      const auto statuses = w.rec.statuses();
      ASSERT_FALSE(statuses.empty());
      const std::string& last = statuses.back().message;
      EXPECT_NE(last.find("could not be confirmed"), std::string::npos) << last;
      EXPECT_NE(last.find("tried again"), std::string::npos) << last;
    }
  }
}

TEST(FolderWatchAccount, APollerAsksAgainAtTheNextPassAfterAnOutage) {
  World w;
  // Atomic because the poller's thread counts up while the test's thread reads.
  std::atomic<int> profile_reads{0};
  // The first look-up meets a blip; later ones find a seat user.
  w.tables.profile = [&] {
    if (++profile_reads == 1) return json_response(503, Record{{"message", "Service Unavailable"}});
    return json_response(200, Record{{"primary_admin_id", "owner-1"}});
  };
  write_file(w.dir.path() / "a.csv", "A,T1,10\n");
  // A pause of 10 ms between passes brings the second look-up quickly.
  auto engine = w.engine(0.01);
  engine->start();
  ASSERT_TRUE(fake::eventually([&] { return w.tables.staged().size() == 1; }));
  engine->stop();
  // The recorder and the counter are read after the poller has ended, so no late pass can change
  // them.
  ASSERT_TRUE(fake::eventually([&] { return !engine->running.load(); }));
  const auto errors = w.rec.errors();
  ASSERT_FALSE(errors.empty());
  // The outage was reported before the pass that succeeded, so it is the first error.
  EXPECT_NE(errors.front().find("could not be confirmed"), std::string::npos) << errors.front();
  EXPECT_EQ(w.tables.staged()[0]["primary_admin_id"], "owner-1");
  // Once per pass: more than the one read at the start.
  EXPECT_GE(profile_reads.load(), 2);
}

TEST(FolderWatchCancel, DestroyingTheEngineEndsAHangingRequestAndJoins) {
  World w;
  fake::Latch hanging;
  hang_staging(w, hanging);
  write_file(w.dir.path() / "a.csv", "A,T1,10\n");
  ASSERT_EQ(tarnwick::program_threads().live(), 0);
  auto engine = w.engine();
  engine->start();
  ASSERT_TRUE(hanging.wait());
  engine.reset();
  EXPECT_EQ(tarnwick::program_threads().live(), 0);
  EXPECT_TRUE(w.rec.errors().empty());  // a cancelled request is no failure
  EXPECT_EQ(names_in(w.dir.path()), std::vector<std::string>{"a.csv"});
}

// Stopping during a pass, each way the program does it: the pass's request in
// flight is cancelled, the loop ends without the engine being destroyed (its
// thread is joined by the owner), no further pass starts and the file stays.
TEST(FolderWatchCancel, StoppingDuringAPassEndsTheLoop) {
  enum class Way { stop, shutdown, owner_cancel };
  for (const Way way : {Way::stop, Way::shutdown, Way::owner_cancel}) {
    World w;
    fake::Latch hanging;
    std::atomic<int> posts{0};
    hang_staging(w, hanging, &posts);
    write_file(w.dir.path() / "a.csv", "A,T1,10\n");
    ASSERT_TRUE(tarnwick::program_threads().join_all(std::chrono::seconds(60)));
    auto engine = w.engine(0.001);
    engine->start();
    ASSERT_TRUE(hanging.wait());
    if (way == Way::stop) engine->stop();
    if (way == Way::shutdown) engine->shutdown();
    if (way == Way::owner_cancel) tarnwick::program_threads().cancel_all();
    ASSERT_TRUE(tarnwick::program_threads().join_all(std::chrono::seconds(60))) << int(way);
    EXPECT_EQ(tarnwick::program_threads().live(), 0);
    EXPECT_FALSE(engine->running.load());
    EXPECT_EQ(posts.load(), 1);
    EXPECT_TRUE(w.rec.errors().empty());  // a cancelled request is no failure
    if (way != Way::shutdown) {
      ASSERT_FALSE(w.rec.statuses().empty());
      EXPECT_EQ(w.rec.statuses().back().message, "Stopped");
    }
    EXPECT_EQ(names_in(w.dir.path()), std::vector<std::string>{"a.csv"});
  }
}

// A single pass on a worker, shut down (sign-out, close) while its request
// hangs: run_once returns and nothing is reported after the shutdown.
TEST(FolderWatchCancel, ShutdownEndsARunOnceOnAnotherThread) {
  World w;
  fake::Latch hanging;
  hang_staging(w, hanging);
  write_file(w.dir.path() / "a.csv", "A,T1,10\n");
  auto engine = w.engine();
  auto* e = engine.get();
  auto ticket = tarnwick::program_threads().spawn([e] { e->run_once(); });
  ASSERT_TRUE(hanging.wait());
  const auto statuses_before = w.rec.statuses().size();
  engine->shutdown();
  ASSERT_TRUE(ticket->ended.wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(w.rec.statuses().size(), statuses_before);
  EXPECT_TRUE(w.rec.errors().empty());
  EXPECT_EQ(names_in(w.dir.path()), std::vector<std::string>{"a.csv"});
  EXPECT_TRUE(tarnwick::program_threads().join_all(std::chrono::seconds(60)));
}

}  // namespace
