/*
 * Drives the client against a fake backend and a clock that the tests move by hand, so expiry,
 * refusals and outages need no network and no waiting. A Fixture gives the same clock to both
 * sides and, after sign-in, a test usually replaces answers through the backend's intercept or
 * rest hook. The backend's counters and recorded requests then show how a result came about: how
 * many refreshes, user look-ups and retries it took. The identity tests build on the same fixture,
 * and the last test covers the settings that name the backend.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include "backend/supabase_client.h"
#include "fake_backend.h"
#include "fakes.h"

using fake::FakeBackend;
using fake::FakeClock;
using fake::json_response;
using tarnwick::BackendError;
using tarnwick::ClientOptions;
using tarnwick::Record;
using tarnwick::Request;
using tarnwick::Response;
using tarnwick::SupabaseClient;

namespace {

// The client gets FakeBackend as its transport, so this address serves as the prefix that the URL
// checks expect.
constexpr const char* kBase = "http://127.0.0.1:9";
constexpr const char* kAnon = "anon-key-jwt";

// A fake clock that tells which threads have read it since watch(): a thread
// that reads it is judging its token.
class WatchedClock : public FakeClock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    {
      std::lock_guard lock(mu_);
      // insert() reports true only for a thread's first read, so a thread that reads the clock
      // many times counts once and waiters are woken only when the count grows.
      if (watching_ && readers_.insert(std::this_thread::get_id()).second) cv_.notify_all();
    }
    return FakeClock::steady_now();
  }
  // Forgets the reads made so far. Call it after sign-in and before the threads start, or a read
  // by the test's own thread would count as one of theirs.
  void watch() {
    std::lock_guard lock(mu_);
    watching_ = true;
    readers_.clear();
  }
  // True once `n` threads have read the clock; false after a generous wait.
  bool wait_for_readers(std::size_t n) const {
    // The predicate is tested before the first sleep as well, so reads that happened before this
    // call are not missed.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return readers_.size() >= n; });
  }

 private:
  // Mutable because steady_now() and wait_for_readers() are const, yet have to lock, record and
  // notify.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::set<std::thread::id> readers_;
  bool watching_ = false;
};

// Members are initialised in declaration order, so clock must stay ahead of backend, which is
// built from it. The clock can be passed in, which lets a test supply a WatchedClock and keep its
// own pointer to it.
struct Fixture {
  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<FakeBackend> backend;
  std::unique_ptr<SupabaseClient> client;
  explicit Fixture(ClientOptions o = {}, std::shared_ptr<FakeClock> c = std::make_shared<FakeClock>())
      : clock(std::move(c)), backend(std::make_shared<FakeBackend>(clock)) {
    client = std::make_unique<SupabaseClient>(kBase, kAnon, backend, o, clock);
  }
  void sign_in() { client->sign_in_with_password(backend->email, backend->password); }
  // Searches from the newest request back, because token and user requests may lie between table
  // calls. With no request on that path the result is empty, which fails a comparison with any
  // "Bearer " text.
  std::string bearer_of_last(const std::string& path) {
    auto reqs = backend->requests();
    for (auto it = reqs.rbegin(); it != reqs.rend(); ++it)
      if (FakeBackend::path_of(it->url) == path) return fake::header_of(*it, "Authorization");
    return {};
  }
};

// Without a session there is no object to read from, and value() would throw on it, so the result
// is then the empty string.
std::string access_of(SupabaseClient& c) {
  Record s = c.current_session();
  return s.is_object() ? s.value("access_token", "") : "";
}

}  // namespace

TEST(Client, SignInGivesUserAndSessionAndSendsTheKey) {
  Fixture f;
  Record r = f.client->sign_in_with_password(f.backend->email, f.backend->password);
  EXPECT_EQ(r["user"]["id"], f.backend->user_id);
  EXPECT_EQ(r["user"]["email"], f.backend->email);
  EXPECT_FALSE(r["session"].value("access_token", "").empty());
  EXPECT_FALSE(r["session"].value("refresh_token", "").empty());
  // Read before the table call below, while the newest request is still the one for the token.
  auto req = f.backend->requests().back();
  EXPECT_EQ(req.url, std::string(kBase) + "/auth/v1/token?grant_type=password");
  EXPECT_EQ(fake::header_of(req, "apikey"), kAnon);
  EXPECT_EQ(Record::parse(req.body)["email"], f.backend->email);
  EXPECT_TRUE(f.client->has_session());

  // The key identifies the installation, but a table call must be authorised with the user's own
  // token, the one that sign-in just returned.
  f.client->table("wtn_notes").select("id").execute();
  EXPECT_EQ(f.bearer_of_last("/rest/v1/wtn_notes"),
            "Bearer " + r["session"]["access_token"].get<std::string>());
}

// The error has to carry the service's text and status without echoing the password. The last
// check looks for the word "wrong", so the client's own wording must not contain it either.
TEST(Client, WrongPasswordFailsWithTheServiceMessage) {
  Fixture f;
  try {
    f.client->sign_in_with_password(f.backend->email, "wrong");
    FAIL() << "no error";
  } catch (const BackendError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("Invalid login credentials"), std::string::npos) << what;
    EXPECT_NE(what.find("400"), std::string::npos) << what;
    EXPECT_EQ(what.find("wrong"), std::string::npos) << "password in the error text";
  }
  EXPECT_FALSE(f.client->has_session());
}

// Table calls throw without a session, while the identity helpers report "nobody" through null or
// an empty optional. Both counters at zero show that the client decides this itself and sends no
// request.
TEST(Client, CallsWithoutSessionFailClearly) {
  Fixture f;
  try {
    f.client->table("wtn_notes").select("id").execute();
    FAIL() << "no error";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::NotSignedIn);
    EXPECT_NE(std::string(e.what()).find("Not authenticated"), std::string::npos);
  }
  EXPECT_EQ(f.backend->rest_calls, 0);
  EXPECT_TRUE(tarnwick::get_user(*f.client).is_null());
  EXPECT_FALSE(tarnwick::get_user_id(*f.client).has_value());
  EXPECT_FALSE(tarnwick::get_admin_id(*f.client).has_value());
  EXPECT_EQ(f.backend->user_calls, 0);
}

// The token lives 3600 s. At 3480 s it has 120 s left, more than the margin, and is used as it is;
// at 3540 s it has 60 s left and is replaced. The second call at that moment finds a token with a
// full hour, so the count stays at one.
TEST(Client, RefreshesShortlyBeforeExpiryOnceAndRotates) {
  Fixture f;
  f.sign_in();
  std::string first = access_of(*f.client);
  std::string first_refresh = f.client->current_session().value("refresh_token", "");
  f.clock->advance(3600 - 120);  // outside the 90 s margin
  f.client->table("t").select("id").execute();
  EXPECT_EQ(f.backend->refresh_calls, 0);
  f.clock->advance(60);  // 60 s left
  f.client->table("t").select("id").execute();
  f.client->table("t").select("id").execute();
  EXPECT_EQ(f.backend->refresh_calls, 1);
  std::string second = access_of(*f.client);
  EXPECT_NE(second, first);
  EXPECT_EQ(f.bearer_of_last("/rest/v1/t"), "Bearer " + second);
  // Rotation: using a refresh token ends it, so the client must have kept the new one from the
  // answer, or its next refresh would be refused.
  EXPECT_FALSE(f.backend->refresh_token_valid(first_refresh));
  EXPECT_TRUE(f.backend->refresh_token_valid(f.client->current_session().value("refresh_token", "")));
}

// With a life of 20 s the margin shrinks to 10 s. The five calls at age 0 have 20 s left and
// refresh nothing; at 11 s only 9 s are left and one refresh follows. A plain 90 s margin would
// refresh before each of these calls.
TEST(Client, MarginNeverExceedsHalfTheTokenLife) {
  Fixture f;
  f.backend->ttl = 20;  // shorter than the 90 s margin
  f.sign_in();
  for (int i = 0; i < 5; ++i) f.client->table("t").select("id").execute();
  EXPECT_EQ(f.backend->refresh_calls, 0);
  f.clock->advance(11);
  f.client->table("t").select("id").execute();
  EXPECT_EQ(f.backend->refresh_calls, 1);
}

TEST(Client, ExpiredJwtAnswerLeadsToOneRefreshAndOneRetry) {
  struct Case {
    int expired_answers;  // the server thinks the token expired although our clock does not
    bool succeeds;
  };
  // With one expired answer the retry succeeds. With five, the retry is refused too and its error
  // must reach the caller: two table requests and one refresh in both cases, never a loop.
  for (const Case c : {Case{1, true}, Case{5, false}}) {
    Fixture f;
    f.sign_in();
    // Counts down with each table request through the hook below, so the first request and its
    // retry can get different answers.
    int left = c.expired_answers;
    std::atomic<int> table_requests{0};
    f.backend->intercept = [&](const Request& r) -> std::optional<Response> {
      if (FakeBackend::path_of(r.url) != "/rest/v1/t") return std::nullopt;
      ++table_requests;
      if (left-- > 0) return json_response(401, Record{{"code", "PGRST303"}, {"message", "JWT expired"}});
      return json_response(200, Record::array({Record{{"id", 1}}}));
    };
    std::string before = access_of(*f.client);
    if (c.succeeds) {
      EXPECT_EQ(f.client->table("t").select("id").execute().size(), 1u);
      EXPECT_EQ(f.bearer_of_last("/rest/v1/t"), "Bearer " + access_of(*f.client));
    } else {
      try {
        f.client->table("t").select("id").execute();
        ADD_FAILURE() << "no error";
      } catch (const BackendError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_NE(std::string(e.what()).find("JWT expired"), std::string::npos);
      }
    }
    EXPECT_EQ(f.backend->refresh_calls, 1);
    EXPECT_EQ(table_requests, 2);
    // The refreshed pair is kept even when the retry fails, since the refresh itself succeeded and
    // used up the old refresh token.
    EXPECT_NE(access_of(*f.client), before);
  }
}

// A row-level security refusal does not depend on the token's age, so a fresh token would not
// help. One request in total also shows that the insert is not sent twice.
TEST(Client, OtherRefusalsAreNotRetried) {
  Fixture f;
  f.sign_in();
  f.backend->rest = [](const Request&) {
    return json_response(
        403, Record{{"code", "42501"}, {"message", "new row violates row-level security policy"}});
  };
  EXPECT_THROW(f.client->table("t").insert(Record{{"a", 1}}).execute(), BackendError);
  EXPECT_EQ(f.backend->refresh_calls, 0);
  EXPECT_EQ(f.backend->rest_calls, 1);
}

TEST(Client, RefusedRefreshSignsOut) {
  Fixture f;
  f.sign_in();
  f.backend->revoke_all();
  // Right at the end of the token's life there is no time left to fall back on, so the refused
  // refresh decides the outcome of the call.
  f.clock->advance(3600);
  try {
    f.client->table("t").select("id").execute();
    FAIL() << "no error";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::NotSignedIn);
    EXPECT_NE(std::string(e.what()).find("Invalid Refresh Token: Already Used"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(f.client->has_session());
  // Once the service has refused the refresh token, the client remembers that the session ended.
  // These calls fail with a message for the user and ask nothing of the service: refreshes stay at
  // one and table requests at none.
  for (int i = 0; i < 3; ++i) {
    try {
      f.client->rpc("generate_user_docket_number", Record{{"p_user_id", "x"}});
      ADD_FAILURE() << "no error";
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), BackendError::Kind::NotSignedIn);
      EXPECT_NE(std::string(e.what()).find("session has ended"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("sign in again"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(f.backend->refresh_calls, 1);
  EXPECT_EQ(f.backend->rest_calls, 0);
  // A new sign-in works again and clears the ended state.
  f.sign_in();
  EXPECT_NO_THROW(f.client->table("t").select("id").execute());
}

// Only a refusal by the service may end a session. Each case here is a refresh without a verdict,
// and signing the user out for it would lose a refresh token that is still good.
TEST(Client, UnreachableOrFailingRefreshKeepsTheSession) {
  struct Case {
    const char* name;
    std::function<Response()> failure;
  };
  const Case cases[] = {
      {"refused connection", [] { return fake::network_failure(); }},
      {"time-out",
       []() -> Response { throw BackendError(BackendError::Kind::Timeout, 0, "timeout", "did not answer"); }},
      {"503",
       [] {
         return json_response(503, Record{{"message", "Service Unavailable"}});
       }},
      {"HTML 502",
       [] {
         Response r;
         r.status = 502;
         r.body = "<html>bad gateway</html>";
         return r;
       }},
      {"HTML 200",
       [] {
         // The status says success but the body holds no token pair, so this must count as a
         // failed refresh and must not replace the session.
         Response r;
         r.status = 200;
         r.body = "<html>captive portal</html>";
         return r;
       }},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.sign_in();
    // The hook reads this flag on each request, so the test can end the outage without installing
    // another hook. Only the token path fails; table calls are answered as usual.
    std::atomic<bool> down{true};
    f.backend->intercept = [&](const Request& r) -> std::optional<Response> {
      if (down && FakeBackend::path_of(r.url) == "/auth/v1/token") return c.failure();
      return std::nullopt;
    };
    // Inside the margin: the token still works, so the call goes through with it.
    f.clock->advance(3600 - 30);
    EXPECT_NO_THROW(f.client->table("t").select("id").execute()) << c.name;
    EXPECT_TRUE(f.client->has_session()) << c.name;
    // Expired: the call cannot succeed, but the session stays.
    f.clock->advance(60);
    // By now 3630 s have passed, 30 s beyond the token's life, so a working refresh is the only
    // way for the call to succeed.
    EXPECT_THROW(f.client->table("t").select("id").execute(), BackendError) << c.name;
    EXPECT_TRUE(f.client->has_session()) << c.name;
    // Back up: the next call refreshes and succeeds.
    down = false;
    EXPECT_NO_THROW(f.client->table("t").select("id").execute()) << c.name;
    EXPECT_TRUE(f.client->has_session()) << c.name;
  }
}

TEST(Client, ManyThreadsNoticingTogetherRefreshOnce) {
  constexpr int kThreads = 16;
  for (bool expired : {false, true}) {
    // Kept under its own type, because the fixture holds it as a plain FakeClock and watch() and
    // wait_for_readers() would be out of reach.
    auto clock = std::make_shared<WatchedClock>();
    Fixture f(ClientOptions{}, clock);
    f.sign_in();
    // The refresh answers only once every thread has judged the old token
    // (read the clock while it was still the session's), so all of them
    // notice the expiry together, whatever the scheduler does.
    std::atomic<bool> all_noticed{false};
    f.backend->intercept = [&](const Request& r) -> std::optional<Response> {
      // Runs on the thread that does the refresh, which has read the clock too and is one of the
      // 16 readers. If the client kept the others from judging the token during a refresh, this
      // would wait out its limit and store false.
      if (FakeBackend::path_of(r.url) == "/auth/v1/token") all_noticed = clock->wait_for_readers(kThreads);
      return std::nullopt;
    };
    // 3601 s is past the token's life, so all threads depend on the refresh. With 30 s left the
    // old token still works, and a thread may go on with it.
    f.clock->advance(expired ? 3601 : 3600 - 30);
    clock->watch();
    std::barrier start(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        // The repeats check that later calls settle on the new token: 16 threads with 20 calls
        // each still share one refresh.
        for (int k = 0; k < 20; ++k) {
          try {
            f.client->table("t").select("id").execute();
          } catch (...) {
            ++failures;
          }
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(all_noticed) << (expired ? "expired" : "in margin");
    EXPECT_EQ(failures, 0) << (expired ? "expired" : "in margin");
    EXPECT_EQ(f.backend->refresh_calls, 1) << (expired ? "expired" : "in margin");
    EXPECT_TRUE(f.client->has_session());
  }
}

// Here the clock stands still, so only the service's answers tell of the expiry. A thread may get
// its 401 after another thread has already refreshed; it must then see that the session's token
// has changed and retry with that one instead of refreshing again.
TEST(Client, ConcurrentRejectionsRefreshOnce) {
  Fixture f;
  f.sign_in();
  // Every table call with the first token is refused as expired; after one
  // refresh every thread must retry with the new one.
  const std::string first = access_of(*f.client);
  f.backend->intercept = [&](const Request& r) -> std::optional<Response> {
    // The refusal depends on the token and not on a count, so it holds for however many threads
    // sent the first token and ends with the new one.
    if (FakeBackend::path_of(r.url) == "/rest/v1/t" &&
        fake::header_of(r, "Authorization") == "Bearer " + first)
      return json_response(401, Record{{"code", "PGRST303"}, {"message", "JWT expired"}});
    return std::nullopt;
  };
  constexpr int kThreads = 12;
  std::barrier start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      try {
        f.client->table("t").select("id").execute();
      } catch (...) {
        ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(f.backend->refresh_calls, 1);
}

TEST(Client, SetSessionFromStoredTokens) {
  struct Case {
    const char* name;
    std::int64_t age;  // seconds since the tokens were issued
    bool revoke;
    bool ok;
    int refreshes, user_calls;
  };
  // The age decides the path. At 10 s the token looks good and is checked with one user request;
  // at 4000 s, past 3600, the client goes straight to a refresh and needs no user request. A valid
  // token of an ended session is refused at that check, and no refresh is tried.
  const Case cases[] = {
      {"valid", 10, false, true, 0, 1},
      {"expired but refreshable", 4000, false, true, 1, 0},
      {"expired and revoked", 4000, true, false, 1, 0},
      {"valid token of an ended session", 10, true, false, 0, 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Issues a pair without signing the client in, as if the tokens had been stored by an earlier
    // run.
    Record issued = f.backend->issue();
    if (c.revoke) f.backend->revoke_all();
    f.clock->advance(c.age);
    if (c.ok) {
      Record user = f.client->set_session(issued["access_token"], issued["refresh_token"]);
      EXPECT_EQ(user["id"], f.backend->user_id) << c.name;
      EXPECT_TRUE(f.client->has_session()) << c.name;
      EXPECT_NO_THROW(f.client->table("t").select("id").execute()) << c.name;
    } else {
      EXPECT_THROW(f.client->set_session(issued["access_token"], issued["refresh_token"]), BackendError)
          << c.name;
      EXPECT_FALSE(f.client->has_session()) << c.name;
    }
    EXPECT_EQ(f.backend->refresh_calls, c.refreshes) << c.name;
    EXPECT_EQ(f.backend->user_calls, c.user_calls) << c.name;
  }
  Fixture f;
  // Both tokens are required: an empty one on either side is an error.
  EXPECT_THROW(f.client->set_session("", "x"), BackendError);
  EXPECT_THROW(f.client->set_session("x", ""), BackendError);
}

TEST(Client, SetSessionRefreshesOnceWhenTheServiceRejectsTheAccessToken) {
  auto answer = [](int status, const char* code, const char* message) {
    // Copies the status and the two pointers into the returned function. The pointers refer to
    // string literals, so they stay valid for as long as the cases use them.
    return [=] { return json_response(status, Record{{"code", code}, {"message", message}}); };
  };
  struct Case {
    const char* name;
    std::function<Response()> user_answer;  // /user's answer for the stored access token
    bool refresh_refused;
    bool ok;
    int refreshes;
  };
  // A bad or expired token is worth one refresh, whether it is reported as 403 bad_jwt or as 401
  // PGRST303. An ended session or a failing service is not, so those cases expect no refresh at
  // all.
  const Case cases[] = {
      {"403 expired by the service's clock",
       answer(403, "bad_jwt",
              "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired"),
       false, true, 1},
      {"403 signature not readable",
       answer(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token signature is invalid"),
       false, true, 1},
      {"401 JWT expired", answer(401, "PGRST303", "JWT expired"), false, true, 1},
      {"expired and the refresh refused",
       answer(403, "bad_jwt",
              "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired"),
       true, false, 1},
      {"session ended on the service",
       answer(403, "session_not_found", "Session from session_id claim in JWT does not exist"), false, false,
       0},
      {"service failing", answer(500, "unexpected_failure", "Internal Server Error"), false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Record issued = f.backend->issue();
    const std::string stored_access = issued["access_token"];
    if (c.refresh_refused) f.backend->revoke_all();
    f.clock->advance(10);  // our clock: almost an hour left
    std::atomic<int> stored_user_calls{0};
    f.backend->intercept = [&](const Request& r) -> std::optional<Response> {
      // Matches the stored token only. After a refresh the new token gets the backend's normal
      // answer, and the count of one below shows that the rejected token is not tried again.
      if (FakeBackend::path_of(r.url) == "/auth/v1/user" &&
          fake::header_of(r, "Authorization") == "Bearer " + stored_access) {
        ++stored_user_calls;
        return c.user_answer();
      }
      return std::nullopt;
    };
    if (c.ok) {
      Record user = f.client->set_session(stored_access, issued["refresh_token"]);
      EXPECT_EQ(user["id"], f.backend->user_id);
      EXPECT_NE(access_of(*f.client), stored_access);
      // The stored refresh token must be spent, which proves that the new pair came from it.
      EXPECT_FALSE(f.backend->refresh_token_valid(issued["refresh_token"]));
      EXPECT_NO_THROW(f.client->table("t").select("id").execute());
      EXPECT_EQ(f.bearer_of_last("/rest/v1/t"), "Bearer " + access_of(*f.client));
    } else {
      EXPECT_THROW(f.client->set_session(stored_access, issued["refresh_token"]), BackendError);
      // A failed attempt must leave nothing behind, neither the stored pair nor half of a new one.
      EXPECT_FALSE(f.client->has_session());
    }
    EXPECT_EQ(stored_user_calls, 1);
    EXPECT_EQ(f.backend->refresh_calls, c.refreshes);
  }
}

TEST(Client, ListenerGetsEveryRefreshedPairInOrderWithTheTokenItReplaced) {
  Fixture f;
  f.sign_in();
  const std::string first = f.client->current_session().value("refresh_token", "");
  std::vector<std::string> seen, previous;
  // Installed after sign-in, so the first pair it sees comes from the first refresh and the token
  // replaced is the one from sign-in.
  f.client->set_session_listener([&](const Record& s, const std::string& prev) {
    seen.push_back(s.value("refresh_token", ""));
    previous.push_back(prev);
  });
  // Each step leaves the current token 10 s, inside the margin, so each call causes one refresh.
  // The explicit refresh after the loop makes the fourth.
  for (int i = 0; i < 3; ++i) {
    f.clock->advance(3600 - 10);
    f.client->table("t").select("id").execute();
  }
  Record s = f.client->refresh_session();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back(), s.value("refresh_token", ""));
  EXPECT_EQ(previous.front(), first);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_NE(seen[i], seen[i - 1]);
    // Every pair names its predecessor, which lets a listener that stores tokens tell whether its
    // stored one is the one replaced.
    EXPECT_EQ(previous[i], seen[i - 1]);
  }
  EXPECT_TRUE(f.backend->refresh_token_valid(seen.back()));
  // A new sign-in starts a chain of its own, not a refresh.
  f.sign_in();
  EXPECT_EQ(seen.size(), 4u);
  f.client->refresh_session();
  ASSERT_EQ(previous.size(), 5u);
  // The token replaced is the one from the second sign-in, so it must differ from seen[3], the
  // last of the first chain.
  EXPECT_NE(previous.back(), seen[3]);
}

TEST(Client, SignOut) {
  Fixture f;
  f.sign_in();
  // Read beforehand, since the session is gone after sign-out and the logout request must carry
  // the token of the session it ends.
  std::string bearer = "Bearer " + access_of(*f.client);
  f.client->sign_out();
  EXPECT_FALSE(f.client->has_session());
  EXPECT_EQ(f.backend->logout_calls, 1);
  auto reqs = f.backend->requests();
  EXPECT_EQ(reqs.back().url, std::string(kBase) + "/auth/v1/logout?scope=global");
  EXPECT_EQ(fake::header_of(reqs.back(), "Authorization"), bearer);
  EXPECT_NO_THROW(f.client->sign_out());  // nothing to end
  EXPECT_EQ(f.backend->logout_calls, 1);

  // Without network the session stays, so sign-out can be tried again.
  f.sign_in();
  f.backend->intercept = [](const Request& r) -> std::optional<Response> {
    if (FakeBackend::path_of(r.url) == "/auth/v1/logout") return fake::network_failure();
    return std::nullopt;
  };
  EXPECT_THROW(f.client->sign_out(), BackendError);
  EXPECT_TRUE(f.client->has_session());
  f.backend->intercept = nullptr;
  f.client->sign_out();
  EXPECT_FALSE(f.client->has_session());
}

TEST(Client, RpcSendsNamedParameters) {
  Fixture f;
  f.sign_in();
  f.backend->rest = [](const Request& r) {
    EXPECT_EQ(r.method, "POST");
    // Compared as parsed JSON, so key order and spacing do not matter. The comma and quotes must
    // arrive unchanged: parameters travel in the body and need no query quoting.
    EXPECT_EQ(Record::parse(r.body), (Record{{"p_user_id", "u1"}, {"p_prefix_text", "AB, \"C\""}}));
    return json_response(200, "WTN-AB-0001");
  };
  EXPECT_EQ(f.client->rpc("generate_unique_note_number",
                          Record{{"p_user_id", "u1"}, {"p_prefix_text", "AB, \"C\""}}),
            "WTN-AB-0001");
  EXPECT_EQ(f.backend->requests().back().url,
            std::string(kBase) + "/rest/v1/rpc/generate_unique_note_number");
  // A function without a result answers 204 and an empty body, which must become null and not a
  // parse error.
  f.backend->rest = [](const Request&) {
    Response r;
    r.status = 204;
    return r;
  };
  EXPECT_TRUE(f.client->rpc("increment_template_usage", Record{{"p_template_id", "t"}}).is_null());
}

TEST(Identity, AdminIdAndItsFallbacks) {
  struct Case {
    const char* name;
    std::function<Response()> profile;
    bool expect_own;
    std::string admin;
  };
  // Only a filled primary_admin_id names another account. Null, empty, no row and no answer all
  // fall back to the user's own id, so this look-up cannot tell an outage from an owner;
  // resolve_account() can.
  const Case cases[] = {
      {"seat user",
       [] {
         return json_response(200, Record{{"primary_admin_id", "owner-uuid"}});
       },
       false, "owner-uuid"},
      {"owner with null",
       [] {
         return json_response(200, Record{{"primary_admin_id", nullptr}});
       },
       true, ""},
      {"owner with empty",
       [] {
         return json_response(200, Record{{"primary_admin_id", ""}});
       },
       true, ""},
      {"no profile row",
       [] {
         return json_response(406, Record{{"code", "PGRST116"},
                                          {"message", "Cannot coerce the result to a single JSON object"}});
       },
       true, ""},
      {"network", [] { return fake::network_failure(); }, true, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.sign_in();
    f.backend->rest = [&](const Request& r) {
      EXPECT_EQ(FakeBackend::path_of(r.url), "/rest/v1/a_tw_profiles");
      EXPECT_NE(r.url.find("id=eq." + f.backend->user_id), std::string::npos);
      // This media type asks PostgREST for a single object instead of an array, which is why a
      // missing row shows up as a 406 error.
      EXPECT_EQ(fake::header_of(r, "Accept"), "application/vnd.pgrst.object+json");
      return c.profile();
    };
    EXPECT_EQ(tarnwick::get_user_id(*f.client), f.backend->user_id) << c.name;
    EXPECT_EQ(tarnwick::get_admin_id(*f.client), c.expect_own ? f.backend->user_id : c.admin) << c.name;
  }
}

TEST(Identity, NothingIsCached) {
  Fixture f;
  f.sign_in();
  for (int i = 0; i < 3; ++i) {
    tarnwick::get_user_id(*f.client);
    tarnwick::get_admin_id(*f.client);
  }
  // Each round makes two user requests, one per helper, as the admin look-up finds the user for
  // itself, and one profile request: 3 * 2 = 6 and 3.
  EXPECT_EQ(f.backend->user_calls, 6);
  EXPECT_EQ(f.backend->rest_calls, 3);
  // A failing user lookup gives null, and admin id null with it.
  f.backend->intercept = [](const Request& r) -> std::optional<Response> {
    if (FakeBackend::path_of(r.url) == "/auth/v1/user") return fake::network_failure();
    return std::nullopt;
  };
  EXPECT_TRUE(tarnwick::get_user(*f.client).is_null());
  EXPECT_FALSE(tarnwick::get_admin_id(*f.client).has_value());
}

TEST(Identity, ResolveAccountTellsAnOutageFromAnAccountWithoutOwner) {
  using Status = tarnwick::AccountIds::Status;
  // Also serves as the profile answer where the user look-up fails. In the ended-session case it
  // would mean an outage, so the expected NotSignedIn shows that the user's answer decides.
  const auto gateway = [] { return json_response(503, Record{{"message", "Service Unavailable"}}); };
  const auto ok_user = [] { return std::optional<Response>(); };
  struct Case {
    const char* name;
    std::function<std::optional<Response>()> user;  // the /user answer; none: the normal one
    std::function<Response()> profile;
    Status status;
    std::string admin;  // "own" for the user's own id
  };
  const Case cases[] = {
      {"seat user", ok_user,
       [] {
         return json_response(200, Record{{"primary_admin_id", "owner-uuid"}});
       },
       Status::Ok, "owner-uuid"},
      {"owner with null", ok_user,
       [] {
         return json_response(200, Record{{"primary_admin_id", nullptr}});
       },
       Status::Ok, "own"},
      {"owner with white space", ok_user,
       [] {
         // A space and a no-break space: the id has to be trimmed beyond ASCII before it is tested
         // for being empty.
         return json_response(200, Record{{"primary_admin_id", " \u00a0"}});
       },
       Status::Ok, "own"},
      {"no profile row", ok_user,
       [] {
         return json_response(406, Record{{"code", "PGRST116"}, {"message", "Cannot coerce the result"}});
       },
       Status::Ok, "own"},
      {"profile refused", ok_user,
       [] {
         // A refusal is still an answer from the service, so it resolves to the user's own id.
         // Only a missing answer or a 5xx status counts as an outage.
         return json_response(403, Record{{"code", "42501"}, {"message", "permission denied"}});
       },
       Status::Ok, "own"},
      {"profile: no answer", ok_user, [] { return fake::network_failure(); }, Status::Outage, ""},
      {"profile: gateway", ok_user, gateway, Status::Outage, ""},
      {"profile: server error", ok_user,
       [] {
         return json_response(500, Record{{"message", "internal"}});
       },
       Status::Outage, ""},
      {"user: no answer", [] { return std::optional<Response>(fake::network_failure()); }, gateway,
       Status::Outage, ""},
      {"user: gateway", [] { return std::optional<Response>(json_response(502, Record::object())); }, gateway,
       Status::Outage, ""},
      {"user: session ended",
       [] {
         return std::optional<Response>(
             json_response(403, Record{{"code", "session_not_found"}, {"message", "Session not found"}}));
       },
       gateway, Status::NotSignedIn, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.sign_in();
    // Set after sign-in. An empty optional from the case lets the backend answer /user normally.
    f.backend->intercept = [&](const Request& r) -> std::optional<Response> {
      if (FakeBackend::path_of(r.url) == "/auth/v1/user") return c.user();
      return std::nullopt;
    };
    f.backend->rest = [&](const Request&) { return c.profile(); };
    const auto ids = tarnwick::resolve_account(*f.client);
    EXPECT_EQ(ids.status, c.status) << ids.reason;
    if (c.status == Status::Ok) {
      EXPECT_EQ(ids.user_id, f.backend->user_id);
      EXPECT_EQ(ids.admin_id, c.admin == "own" ? f.backend->user_id : c.admin);
    } else {
      // No id may be handed out on failure: a caller that took the user's own id during an outage
      // could work on the wrong account.
      EXPECT_TRUE(ids.admin_id.empty());
      EXPECT_FALSE(ids.reason.empty());
    }
    // The display-only look-up keeps its documented fallback.
    if (c.status == Status::Outage && c.name[0] == 'p') {
      // The test on the first letter selects the "profile: ..." outages, where the user id is
      // known and can be the fallback. The names matter here: a renamed case would drop out of
      // this check.
      EXPECT_EQ(tarnwick::get_admin_id(*f.client), f.backend->user_id);
    }
  }
  Fixture signed_out;
  EXPECT_EQ(tarnwick::resolve_account(*signed_out.client).status, Status::NotSignedIn);
}

TEST(Client, ASlowListenerHoldsUpNoThreadThatNeedsAToken) {
  Fixture f;
  f.sign_in();
  fake::Latch in_listener, release;
  std::atomic<int> calls{0};
  f.client->set_session_listener([&](const Record&, const std::string&) {
    // Only the first call blocks. The refresh at the end of the test runs on this thread and must
    // pass through.
    if (++calls == 1) {
      in_listener.open();
      release.wait();  // a keyring that takes its time
    }
  });
  f.clock->advance(3600 + 5);  // expired: every call must have a fresh token first
  std::thread refresher([&] { f.client->table("t").select("id").execute(); });
  // From here on the refresh is done and its thread sits inside the listener, which is the moment
  // the second thread has to get past.
  ASSERT_TRUE(in_listener.wait());
  // Another thread whose token had expired gets the refreshed one and goes on.
  fake::Latch other_done;
  std::thread other([&] {
    f.client->table("t").select("id").execute();
    other_done.open();
  });
  // The wait is bounded and its result only stored, so the listener is released and both threads
  // are joined even if the second one was held up.
  const bool went_on = other_done.wait(std::chrono::seconds(30));
  release.open();
  refresher.join();
  other.join();
  EXPECT_TRUE(went_on);
  EXPECT_EQ(f.backend->refresh_calls, 1);
  // A later refresh reaches the listener after the earlier one, never before.
  f.client->refresh_session();
  EXPECT_EQ(calls.load(), 2);
}

TEST(Installation, SettingsFromEnvironmentOrFile) {
  // The process id keeps test runs that happen at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("tw-install-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto json = dir / "backend.json";
  { std::ofstream(json) << R"({"supabase_url": "https://abc.supabase.co/", "supabase_anon_key": " key "})"; }
  // Values passed in win over the file when both are given. Plain http is accepted here for a
  // loopback address.
  auto s = tarnwick::load_installation_settings(std::string("http://127.0.0.1:5"), std::string("k"), json);
  EXPECT_EQ(s.url, "http://127.0.0.1:5");
  EXPECT_EQ(s.anon_key, "k");
  // With the address missing, both values come from the file: the key is "key" and not the "k"
  // passed in. The trailing slash and the spaces around the key are removed.
  s = tarnwick::load_installation_settings(std::nullopt, std::string("k"), json);
  EXPECT_EQ(s.url, "https://abc.supabase.co");
  EXPECT_EQ(s.anon_key, "key");
  EXPECT_THROW(tarnwick::load_installation_settings(std::nullopt, std::nullopt, dir / "missing.json"),
               BackendError);
  // Plain http to any other host is refused, even with both values given, since the key and tokens
  // would travel unencrypted.
  EXPECT_THROW(
      tarnwick::load_installation_settings(std::string("http://abc.supabase.co"), std::string("k"), json),
      BackendError);
  { std::ofstream(json) << R"({"supabase_url": "https://abc.supabase.co"})"; }
  try {
    tarnwick::load_installation_settings(std::nullopt, std::nullopt, json);
    ADD_FAILURE();
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::Config);
    // The message must name the missing field, so that whoever edits the file knows what to add.
    EXPECT_NE(std::string(e.what()).find("supabase_anon_key"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}
