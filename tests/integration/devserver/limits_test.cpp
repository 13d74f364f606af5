// The hosted project's limits as the local backend applies them: failed sign-ins are
// capped per address and per account, a request's headers have a total deadline, and
// one caller's slow queries neither run for long nor take the whole database pool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "http_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;

int backend_port() {
  const std::string url = dt::backend_url();
  return std::stoi(url.substr(url.rfind(':') + 1));
}

// A loopback address of its own (127.x.y.z, never 127.0.0.1), so the per-address
// counts of this test meet no other test's.
std::string own_loopback_address() {
  static std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(gen)) + "." + std::to_string(part(gen)) + "." +
         std::to_string(part(gen));
}

int connect_from(const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(backend_port()));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct RawAnswer {
  int status = 0;
  std::string body;
};

// One request with Connection: close from `source`; the whole answer.
RawAnswer post_from(const std::string& source, const std::string& path, const std::string& body,
                    const dt::HeaderList& extra = {}) {
  RawAnswer a;
  const int fd = connect_from(source);
  if (fd < 0) return a;
  std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : dt::api_headers()) req += k + ": " + v + "\r\n";
  for (const auto& [k, v] : extra) req += k + ": " + v + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 60000) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(raw.substr(9, 3));
  if (const size_t at = raw.find("\r\n\r\n"); at != std::string::npos) a.body = raw.substr(at + 4);
  return a;
}

RawAnswer sign_in_from(const std::string& source, const std::string& email, const std::string& password,
                       const dt::HeaderList& extra = {}) {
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

void expect_rate_limited(const RawAnswer& a, bool new_shape) {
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

TEST_F(Limits, WrongPasswordsForOneAccountEndInTooManyRequests) {
  const dt::Account victim = dt::create_account();
  const std::string guesser = own_loopback_address();
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(sign_in_from(guesser, victim.email, "guess-" + std::to_string(i)).status, 400) << i;
  // From now on even the right password is refused, from any address, in either shape.
  expect_rate_limited(sign_in_from(guesser, victim.email, victim.password), false);
  expect_rate_limited(sign_in_from(own_loopback_address(), victim.email, victim.password,
                                   {{"X-Supabase-Api-Version", "2024-01-01"}}),
                      true);
  // Other accounts are not held up by it, not even from the guessing address.
  const dt::Account other = dt::create_account();
  EXPECT_EQ(sign_in_from(guesser, other.email, other.password).status, 200);
}

TEST_F(Limits, WrongPasswordsFromOneAddressEndInTooManyRequests) {
  const std::string guesser = own_loopback_address();
  for (int i = 0; i < 30; ++i) {
    const std::string email = "nobody-" + dt::random_hex(6) + "@example.test";
    ASSERT_EQ(sign_in_from(guesser, email, "guess").status, 400) << i;
  }
  const dt::Account someone = dt::create_account();
  expect_rate_limited(sign_in_from(guesser, someone.email, someone.password), false);
  EXPECT_EQ(sign_in_from(own_loopback_address(), someone.email, someone.password).status, 200);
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
