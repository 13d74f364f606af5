// The hosted project's limits as the local backend applies them: failed sign-ins are
// capped per address and slowed per account, a request's headers have a total deadline,
// requests a role may not make never run, and one caller's slow queries neither run for
// long nor take the whole database pool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "db.h"
#include "http_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;

dt::HttpResponse sign_in_from(const std::string& source, const std::string& email,
                              const std::string& password, const dt::HeaderList& extra = {}) {
  return post_from(source, "/auth/v1/token?grant_type=password",
                   json{{"email", email}, {"password", password}}.dump(), extra);
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNWICK_REQUIRE_BACKEND();
    const int probe = connect_from(own_loopback_address());
    if (probe < 0) GTEST_SKIP() << "no loopback addresses besides 127.0.0.1";
    ::close(probe);
  }
};

void expect_rate_limited(const dt::HttpResponse& a, bool new_shape) {
  EXPECT_EQ(a.status, 429) << a.body;
  const json b = json::parse(a.body.empty() ? "{}" : a.body);
  if (new_shape) {
    EXPECT_EQ(b.value("code", json()), "over_request_rate_limit") << a.body;
    EXPECT_EQ(b.value("message", ""), "Request rate limit reached");
  } else {
    EXPECT_EQ(b.value("code", json()), 429) << a.body;
    EXPECT_EQ(b.value("error_code", ""), "over_request_rate_limit");
    EXPECT_EQ(b.value("msg", ""), "Request rate limit reached");
  }
}

// What the account's slow-down holds against it now: failed or still checking attempts.
size_t account_attempts(const std::string& user_id) {
  const dt::HttpResponse r = dt::http_request("GET", "/__admin/sign-in-attempts?user_id=" + user_id, "",
                                              {{"X-Fault-Secret", dt::fault_secret()}});
  if (r.status != 200) ADD_FAILURE() << "HTTP " << r.status << " " << r.body << r.error;
  return body_json(r).value("attempts", size_t{0});
}

std::string user_of_session(const dt::HttpResponse& a) {
  const json b = json::parse(a.body.empty() ? "{}" : a.body);
  return b.contains("user") ? b["user"].value("id", "") : "";
}

// Ten wrong passwords from one address slow the account down but never lock it: more
// guesses are still checked (later), and its owner signs in from elsewhere.
TEST_F(Limits, WrongPasswordsForOneAccountNeverLockItsOwnerOut) {
  const dt::Account victim = dt::create_account();
  const std::string guesser = own_loopback_address();
  for (int i = 0; i < 11; ++i)
    ASSERT_EQ(sign_in_from(guesser, victim.email, "guess-" + std::to_string(i)).status, 400) << i;
  EXPECT_EQ(account_attempts(victim.user_id), 11u);
  for (const bool new_shape : {false, true}) {
    dt::HeaderList h;
    if (new_shape) h.emplace_back("X-Supabase-Api-Version", "2024-01-01");
    const dt::HttpResponse a = sign_in_from(own_loopback_address(), victim.email, victim.password, h);
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(user_of_session(a), victim.user_id);
  }
  // The right password is not held against the account.
  EXPECT_EQ(account_attempts(victim.user_id), 11u);
}

// The account is the user the e-mail resolves to, folded as the database folds it: the
// Kelvin sign and the dotted capital I are spellings of the same address.
TEST_F(Limits, SpellingsOfOneAddressCountAsOneAccount) {
  const dt::Account victim = dt::create_account();  // "t-…@test.tarnwick.local": an i and a k
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = victim.email;
    const size_t at = s.find(from);
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  std::string upper = victim.email;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> spellings = {
      victim.email,
      upper,
      replaced("k", "\u212A"),  // KELVIN SIGN
      replaced("i", "\u0130"),  // LATIN CAPITAL LETTER I WITH DOT ABOVE
      replaced("tarnwick", "TARNW\u0130C\u212A"),
  };
  const std::string guesser = own_loopback_address();
  for (const auto& spelling : spellings)
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(sign_in_from(guesser, spelling, "guess-" + std::to_string(i)).status, 400) << spelling;
  EXPECT_EQ(account_attempts(victim.user_id), 2 * spellings.size());
  const dt::HttpResponse a = sign_in_from(own_loopback_address(), spellings[2], victim.password);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(user_of_session(a), victim.user_id);
}

// Parallel wrong guesses from one address: each is reserved before its password is
// checked, so no more are checked than the address's cap, and the rest get 429 at once.
TEST_F(Limits, ParallelGuessesAreCheckedNoMoreThanTheCap) {
  constexpr int kGuesses = 150, kAddressCap = 30;
  const dt::Account victim = dt::create_account();
  const std::string guesser = own_loopback_address();
  std::vector<int> statuses(kGuesses, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kGuesses; ++i)
    threads.emplace_back([&, i] { statuses[i] = sign_in_from(guesser, victim.email, "burst").status; });
  for (auto& t : threads) t.join();
  int checked = 0, refused = 0;
  for (int st : statuses) {
    checked += st == 400;
    refused += st == 429;
  }
  EXPECT_EQ(checked + refused, kGuesses);
  EXPECT_LE(checked, kAddressCap);
  EXPECT_GE(checked, 1);
  EXPECT_EQ(account_attempts(victim.user_id), static_cast<size_t>(checked));
  expect_rate_limited(sign_in_from(guesser, victim.email, victim.password), false);
  EXPECT_EQ(sign_in_from(own_loopback_address(), victim.email, victim.password).status, 200);
}

TEST_F(Limits, WrongPasswordsFromOneAddressEndInTooManyRequests) {
  const std::string guesser = own_loopback_address();
  for (int i = 0; i < 30; ++i) {
    const std::string email = "nobody-" + dt::random_hex(6) + "@example.test";
    ASSERT_EQ(sign_in_from(guesser, email, "guess").status, 400) << i;
  }
  const dt::Account someone = dt::create_account();
  expect_rate_limited(sign_in_from(guesser, someone.email, someone.password), false);
  expect_rate_limited(
      sign_in_from(guesser, someone.email, someone.password, {{"X-Supabase-Api-Version", "2024-01-01"}}),
      true);
  EXPECT_EQ(sign_in_from(own_loopback_address(), someone.email, someone.password).status, 200);
}

// Begins a transaction that holds `table` (if any) in access exclusive mode. A lock
// request that has to wait stands in the queue before every later statement on the
// table, other tests' too: waiting out a long reader (the slow-query test's, up to the
// statement time-out) would hold them up past their own time-outs. So each try gives
// up after a moment and the next one starts afresh.
void begin_holding(devserver::Conn& c, const std::string& table) {
  const auto until = Clock::now() + std::chrono::seconds(120);
  for (;;) {
    c.exec("begin");
    if (table.empty()) return;
    c.exec("set local lock_timeout = '50ms'");
    try {
      c.exec("lock table public." + table + " in access exclusive mode");
      return;
    } catch (const devserver::PgError& e) {
      c.exec("rollback");
      if (e.sqlstate != "55P03" || Clock::now() > until) throw;
    }
  }
}

// A request the caller's role may not make is refused before any statement runs, in
// the database's words: with the anon key alone, a costly pattern on a table anon may
// not read is never run. Each table is locked meanwhile, so any statement on it would
// wait out its time-out (504) instead of being refused.
TEST_F(Limits, RequestsTheRoleMayNotMakeAreRefusedBeforeTheyRun) {
  const User owner = new_owner();
  const std::string pattern = enc(R"(^(.*)(.*)(.*)(.*)(.*)\5\4\3\2\1$)");
  struct Case {
    std::string method, path, token, body, locked;
    int status;
    std::string message;
  } cases[] = {
      {"GET", "/rest/v1/wtn_pick_list_customers_v2?select=id&business_name=match." + pattern, "", "",
       "wtn_pick_list_customers_v2", 401, "permission denied for table wtn_pick_list_customers_v2"},
      {"GET", "/rest/v1/wtn_notes?select=id&note_number=imatch." + pattern, "", "", "wtn_notes", 401,
       "permission denied for table wtn_notes"},
      {"DELETE", "/rest/v1/wtn_ref_ewc_codes?code=match." + pattern, owner.token, "", "wtn_ref_ewc_codes",
       403, "permission denied for table wtn_ref_ewc_codes"},
      {"POST", "/rest/v1/rpc/generate_unique_note_number", "",
       json{{"p_user_id", owner.id()}, {"p_prefix_text", "WTN"}}.dump(), "", 401,
       "permission denied for function generate_unique_note_number"},
  };
  for (const Case& c : cases) {
    devserver::Conn lock(dt::db_url());
    begin_holding(lock, c.locked);
    const dt::HttpResponse r =
        api(c.method, c.path, c.token, c.body,
            c.body.empty() ? dt::HeaderList{} : dt::HeaderList{{"Content-Type", "application/json"}});
    lock.exec("rollback");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body << r.error;
    const json b = body_json(r);
    EXPECT_EQ(b.value("code", ""), "42501") << r.body;
    EXPECT_EQ(b.value("message", ""), c.message) << r.body;
  }
}

// Clients that send a header line every second and never finish are answered and
// closed at the header deadline, while everyone else is served meanwhile.
TEST_F(Limits, SlowHeadersAreCutOffAtTheDeadline) {
  constexpr int kSlow = 50;
  std::vector<int> fds;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = connect_from(own_loopback_address());
    ASSERT_GE(fd, 0);
    const std::string start = "GET /rest/v1/wtn_ref_ewc_codes HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::atomic<int> open{kSlow};
  std::thread slow([&] {
    std::vector<bool> closed(fds.size(), false);
    const auto give_up = Clock::now() + std::chrono::seconds(90);
    auto next_line = Clock::now();
    while (open.load() > 0 && Clock::now() < give_up) {
      if (Clock::now() >= next_line) {
        for (size_t i = 0; i < fds.size(); ++i)
          if (!closed[i]) ::send(fds[i], "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
        next_line += std::chrono::seconds(1);
      }
      std::vector<pollfd> ps;
      for (size_t i = 0; i < fds.size(); ++i)
        if (!closed[i]) ps.push_back(pollfd{fds[i], POLLIN, 0});
      // Waiting for the server's answers, a line a second at most.
      ::poll(ps.data(), ps.size(), 200);
      for (const auto& p : ps) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[1024];
        if (::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
        for (size_t i = 0; i < fds.size(); ++i)
          if (fds[i] == p.fd && !closed[i]) {
            closed[i] = true;
            --open;
          }
      }
    }
    done = true;
  });
  const User reader = new_owner();
  const auto r = api("GET", "/rest/v1/wtn_ref_ewc_codes?select=code&limit=1", reader.token);
  EXPECT_EQ(r.status, 200) << r.error;
  const int open_when_served = open.load();
  slow.join();
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(open.load(), 0) << "slow clients still connected after 90 s";
  EXPECT_GT(open_when_served, 0) << "served only after the slow clients were gone";
}

// Forty requests of one account with a pattern that backtracks for minutes: each ends
// at the statement time-out, and they never hold the whole pool, so another account's
// plain read is answered while they run.
TEST_F(Limits, OneCallersSlowQueriesLeaveTheOthersServed) {
  const User attacker = new_owner(), victim = new_owner();
  dt::sql_exec(
      "insert into public.wtn_pick_list_customers_v2 (user_id, business_name) "
      "values ($1::uuid, repeat('a', 300) || 'b')",
      {attacker.id()});
  insert(victim, "wtn_pick_list_customers_v2",
         json{{"user_id", victim.id()}, {"business_name", "Plain Ltd"}});
  const std::string slow_path = "/rest/v1/wtn_pick_list_customers_v2?select=id&business_name=match." +
                                enc(R"(^(.*)(.*)(.*)(.*)\4\3\2\1$)");

  constexpr int kSlow = 40;
  std::atomic<int> finished{0};
  std::vector<int> statuses(kSlow, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSlow; ++i)
    threads.emplace_back([&, i] {
      statuses[i] = dt::http_request("GET", slow_path, "", dt::api_headers(attacker.token), 120000).status;
      ++finished;
    });
  // Wait until the database is busy with them.
  const auto busy = [] {
    return std::stoi(dt::sql_exec("select count(*)::text as n from pg_stat_activity "
                                  "where state = 'active' and query like '%business_name%~%'")
                         .at(0)["n"]
                         .get<std::string>());
  };
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (busy() < 2 && Clock::now() < until) std::this_thread::yield();
  const auto r = api("GET", "/rest/v1/wtn_pick_list_customers_v2?select=business_name", victim.token);
  const int finished_when_served = finished.load();
  for (auto& t : threads) t.join();

  EXPECT_EQ(r.status, 200) << r.body << r.error;
  EXPECT_EQ(body_json(r), json::parse(R"([{"business_name":"Plain Ltd"}])"));
  EXPECT_EQ(finished_when_served, 0) << "the read waited for the slow queries";
  for (int i = 0; i < kSlow; ++i) EXPECT_EQ(statuses[i], 504) << i;
}

}  // namespace
