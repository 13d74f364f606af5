// Client-side cost of a table call on loopback: 1,000 sequential one-row
// selects through SupabaseClient. Two measures of what the client adds on top
// of the server: (a) the CPU time of the calling thread per call (everything
// the client does, libcurl and its system calls included; waiting for the
// server costs none), and (b) the wall time of the call outside the HTTP
// exchange (query building, session check, headers, JSON). Also checks through
// the devserver's stats that all calls shared one connection.
//
// Run against a started local backend:
//   set -a; . "$TARNWICK_BACKEND_DIR/backend.env"; set +a
//   build/dev/bench/client/bench_client [calls]
// Needs TARNWICK_SUPABASE_URL, TARNWICK_SUPABASE_ANON_KEY, TARNWICK_DEMO_EMAIL,
// TARNWICK_DEMO_PASSWORD; TARNWICK_FAULT_SECRET for the connection count.
// Exits 1 when either mean is 0.2 ms or more, or the timed calls needed a new
// connection (one is allowed: the stats call's own, when the server let it idle out).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "backend/supabase_client.h"

using namespace tarnwick;
using SteadyClock = std::chrono::steady_clock;

namespace {

class TimedTransport : public Transport {
 public:
  explicit TimedTransport(std::shared_ptr<Transport> inner) : inner_(std::move(inner)) {}
  Response perform(const Request& req) override {
    auto t0 = SteadyClock::now();
    Response r = inner_->perform(req);
    last_ = SteadyClock::now() - t0;
    return r;
  }
  SteadyClock::duration last() const { return last_; }

 private:
  std::shared_ptr<Transport> inner_;
  SteadyClock::duration last_{};
};

std::string env_or_die(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "bench_client: %s is not set (source the backend's backend.env)\n", name);
    std::exit(2);
  }
  return v;
}

Record stats(Transport& t, const std::string& base, const std::string& secret) {
  Request r;
  r.url = base + "/__admin/stats";
  r.header("X-Fault-Secret", secret);
  Response resp = t.perform(r);
  if (!resp.ok()) return nullptr;
  return Record::parse(resp.body, nullptr, false);
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const std::string url = env_or_die("TARNWICK_SUPABASE_URL");
  const std::string key = env_or_die("TARNWICK_SUPABASE_ANON_KEY");
  const std::string email = env_or_die("TARNWICK_DEMO_EMAIL");
  const std::string password = env_or_die("TARNWICK_DEMO_PASSWORD");
  const char* secret = std::getenv("TARNWICK_FAULT_SECRET");

  auto timed = std::make_shared<TimedTransport>(std::make_shared<CurlTransport>());
  SupabaseClient client(url, key, timed);
  client.sign_in_with_password(email, password);

  auto one_row = [&client] {
    return client.table("wtn_ref_ewc_codes").select("code, description").limit(1).execute();
  };
  for (int i = 0; i < 50; ++i) one_row();  // warm: connection, server caches

  CurlTransport admin;  // its own connection, so stats calls do not count against the client's
  Record before = secret ? stats(admin, url, secret) : Record();

  std::vector<double> total, http, client_side, cpu;
  total.reserve(calls);
  auto start = SteadyClock::now();
  for (int i = 0; i < calls; ++i) {
    double c0 = thread_cpu_ms();
    auto t0 = SteadyClock::now();
    Record rows = one_row();
    auto d = SteadyClock::now() - t0;
    cpu.push_back(thread_cpu_ms() - c0);
    if (rows.size() != 1) {
      std::fprintf(stderr, "bench_client: expected one row, got %zu\n", rows.size());
      return 2;
    }
    total.push_back(ms(d));
    http.push_back(ms(timed->last()));
    client_side.push_back(ms(d - timed->last()));
  }
  double wall = ms(SteadyClock::now() - start);

  Record after = secret ? stats(admin, url, secret) : Record();
  long long conns = -1;
  if (before.is_object() && after.is_object())
    conns = after.value("connections_accepted", 0LL) - before.value("connections_accepted", 0LL);

  auto mean = [](const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / v.size();
  };
  std::printf("calls: %d, wall %.1f ms\n", calls, wall);
  std::printf("per call, whole:        mean %.4f ms  median %.4f  p95 %.4f\n", mean(total), pct(total, 0.5),
              pct(total, 0.95));
  std::printf("per call, HTTP exchange: mean %.4f ms  median %.4f  p95 %.4f\n", mean(http), pct(http, 0.5),
              pct(http, 0.95));
  std::printf(
      "per call, client CPU (thread, libcurl included): mean %.4f ms  median %.4f  p95 %.4f  (target < 0.2 "
      "ms)\n",
      mean(cpu), pct(cpu, 0.5), pct(cpu, 0.95));
  std::printf("per call, outside the HTTP exchange: mean %.4f ms  median %.4f  p95 %.4f  (target < 0.2 ms)\n",
              mean(client_side), pct(client_side, 0.5), pct(client_side, 0.95));
  if (conns >= 0)
    std::printf("new connections accepted by the server during the timed calls: %lld\n", conns);
  else
    std::printf("connection count not checked (TARNWICK_FAULT_SECRET unset or stats unavailable)\n");

  bool ok = mean(cpu) < 0.2 && mean(client_side) < 0.2 && (conns < 0 || conns <= 1);
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
