// bench_devserver: latency and throughput of the devserver on loopback.
//
//   source "$TARNWICK_BACKEND_DIR/backend.env"
//   bench_devserver [--inserts N] [--selects N] [--seconds S] [--max-clients N]
//
// Each client is one libcurl handle on one kept-alive connection, as the program's
// client uses it. The account and its rows are made for the run and removed after.

#include <curl/curl.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Backend {
  std::string url, anon, db, fault_secret;
};

size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

size_t header_line(char* p, size_t size, size_t n, void* out) {
  std::string line(p, size * n);
  if (line.rfind("Content-Range:", 0) == 0 || line.rfind("content-range:", 0) == 0)
    *static_cast<std::string*>(out) = line.substr(14);
  return size * n;
}

// One kept-alive connection.
class Client {
 public:
  Client(const Backend& b, const std::string& token) : b_(b) {
    h_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, ("apikey: " + b.anon).c_str());
    headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token).c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    with_rep_ = curl_slist_append(nullptr, ("apikey: " + b.anon).c_str());
    with_rep_ = curl_slist_append(with_rep_, ("Authorization: Bearer " + token).c_str());
    with_rep_ = curl_slist_append(with_rep_, "Content-Type: application/json");
    with_rep_ = curl_slist_append(with_rep_, "Prefer: return=representation");
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, header_line);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &range_);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(h_, CURLOPT_TCP_NODELAY, 1L);
  }
  ~Client() {
    curl_slist_free_all(headers_);
    curl_slist_free_all(with_rep_);
    curl_easy_cleanup(h_);
  }
  long get(const std::string& path) {
    curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    return perform(path);
  }
  long post(const std::string& path, const std::string& body, bool representation) {
    curl_easy_setopt(h_, CURLOPT_POST, 1L);
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, representation ? with_rep_ : headers_);
    return perform(path);
  }
  const std::string& body() const { return body_; }
  const std::string& content_range() const { return range_; }

 private:
  long perform(const std::string& path) {
    body_.clear();
    range_.clear();
    curl_easy_setopt(h_, CURLOPT_URL, (b_.url + path).c_str());
    const CURLcode rc = curl_easy_perform(h_);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  const Backend& b_;
  CURL* h_;
  curl_slist* headers_ = nullptr;
  curl_slist* with_rep_ = nullptr;
  std::string body_, range_;
};

PGconn* db_connect(const Backend& b) {
  PGconn* c = PQconnectdb(b.db.c_str());
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(std::string("database: ") + PQerrorMessage(c));
  return c;
}

std::string sql1(PGconn* c, const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> v;
  for (const auto& p : params) v.push_back(p.c_str());
  PGresult* r =
      PQexecParams(c, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
  const auto st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    std::string m = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error("SQL: " + m);
  }
  std::string out = (st == PGRES_TUPLES_OK && PQntuples(r) > 0) ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return out;
}

struct Stats {
  double median, p90, p99, mean;
};
Stats summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  double sum = 0;
  for (double m : ms) sum += m;
  return {at(0.5), at(0.9), at(0.99), sum / ms.size()};
}

long long admin_connections(const Backend& b) {
  if (b.fault_secret.empty()) return -1;
  CURL* h = curl_easy_init();
  std::string body, range;
  curl_slist* hs = curl_slist_append(nullptr, ("X-Fault-Secret: " + b.fault_secret).c_str());
  curl_easy_setopt(h, CURLOPT_URL, (b.url + "/__admin/stats").c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(hs);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) return -1;
  try {
    return json::parse(body).at("connections_accepted").get<long long>();
  } catch (const std::exception&) {
    return -1;
  }
}

int arg_int(int argc, char** argv, const char* name, int dflt) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
  return dflt;
}

}  // namespace

int main(int argc, char** argv) {
  Backend b{env("TARNWICK_SUPABASE_URL"), env("TARNWICK_SUPABASE_ANON_KEY"), env("TARNWICK_DB_URL"),
            env("TARNWICK_FAULT_SECRET")};
  if (b.url.empty() || b.anon.empty() || b.db.empty()) {
    std::fprintf(stderr, "bench_devserver: start the local backend and source its backend.env first\n");
    return 2;
  }
  const int inserts = arg_int(argc, argv, "--inserts", 2000);
  const int selects = arg_int(argc, argv, "--selects", 300);
  const int seconds = arg_int(argc, argv, "--seconds", 3);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int max_clients = arg_int(argc, argv, "--max-clients", static_cast<int>(2 * cores));
  curl_global_init(CURL_GLOBAL_DEFAULT);

  PGconn* db = db_connect(b);
  char rnd[17];
  std::snprintf(rnd, sizeof rnd, "%016llx",
                static_cast<unsigned long long>(std::random_device{}()) << 20 ^
                    static_cast<unsigned long long>(Clock::now().time_since_epoch().count()));
  const std::string email = std::string("bench-") + rnd + "@bench.tarnwick.local";
  const std::string password = std::string("pw-") + rnd;
  const std::string uid = sql1(db,
                               "insert into auth.users (email, encrypted_password) values ($1, "
                               "extensions.crypt($2, extensions.gen_salt('bf', 4))) returning id::text",
                               {email, password});
  int status = 0;
  try {
    sql1(db, "insert into public.a_tw_profiles (id, company_name) values ($1::uuid, 'Bench Ltd')", {uid});
    sql1(db,
         "insert into public.wtn_pick_list_customers_v2 (user_id, business_name, address, postcode, roles) "
         "select $1::uuid, 'Customer ' || lpad(g::text, 4, '0'), g || ' Long Street, Some Town', 'AB1 2CD', "
         "'[\"Waste Producer\", \"Waste Carrier\"]'::jsonb from generate_series(1, 1000) g",
         {uid});
    std::string token;
    {
      CURL* h = curl_easy_init();
      std::string body;
      const std::string req = json{{"email", email}, {"password", password}}.dump();
      curl_slist* hs = curl_slist_append(nullptr, ("apikey: " + b.anon).c_str());
      hs = curl_slist_append(hs, "Content-Type: application/json");
      curl_easy_setopt(h, CURLOPT_URL, (b.url + "/auth/v1/token?grant_type=password").c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.c_str());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
      curl_easy_perform(h);
      curl_slist_free_all(hs);
      curl_easy_cleanup(h);
      token = json::parse(body).at("access_token").get<std::string>();
    }
    const std::string customers = "/rest/v1/wtn_pick_list_customers_v2";
    const std::string one_row_sql_id = sql1(
        db, "select id::text from public.wtn_pick_list_customers_v2 where user_id = $1::uuid limit 1", {uid});

    std::printf("bench_devserver: %s, %u cores (std::thread::hardware_concurrency)\n", b.url.c_str(), cores);

    // 1. One-row insert with return=representation, sequential, one connection.
    {
      Client c(b, token);
      const std::string row = json{
          {"user_id", uid},
          {"business_name", "Inserted"},
          {"postcode", "ZZ1 1ZZ"},
          {"roles",
           {"Waste Receiver"}}}.dump();
      for (int i = 0; i < 50; ++i) c.post(customers, row, true);  // warm-up
      const long long conn_before = admin_connections(b);
      std::vector<double> ms;
      for (int i = 0; i < inserts; ++i) {
        const auto t0 = Clock::now();
        const long st = c.post(customers, row, true);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (st != 201) throw std::runtime_error("insert answered " + std::to_string(st) + ": " + c.body());
      }
      const long long conn_after = admin_connections(b);
      const Stats s = summarise(ms);
      std::printf("insert one row, return=representation: median %.3f ms, p90 %.3f ms, p99 %.3f ms (n=%d)\n",
                  s.median, s.p90, s.p99, inserts);
      if (conn_before >= 0)
        std::printf("  connections accepted during the run: %lld (one client, kept alive)\n",
                    conn_after - conn_before - 1);
      sql1(db,
           "delete from public.wtn_pick_list_customers_v2 where user_id = $1::uuid and business_name = "
           "'Inserted'",
           {uid});
    }

    // 2. A 1000-row select.
    {
      Client c(b, token);
      const std::string path = customers + "?select=*&user_id=eq." + uid + "&order=business_name&limit=1000";
      for (int i = 0; i < 10; ++i) c.get(path);
      std::vector<double> ms;
      size_t bytes = 0;
      for (int i = 0; i < selects; ++i) {
        const auto t0 = Clock::now();
        const long st = c.get(path);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (st != 200 || c.content_range().find("0-999/") == std::string::npos)
          throw std::runtime_error("select answered " + std::to_string(st) + " range " + c.content_range());
        bytes = c.body().size();
      }
      const Stats s = summarise(ms);
      std::printf("select 1000 rows (%zu bytes): median %.3f ms, p90 %.3f ms, p99 %.3f ms (n=%d)\n", bytes,
                  s.median, s.p90, s.p99, selects);
    }

    // 3. Throughput of one-row selects against the number of concurrent clients.
    std::printf("throughput, one-row select by id, %d s per step:\n", seconds);
    std::vector<int> steps;
    for (int n = 1; n < max_clients; n *= 2) steps.push_back(n);
    if (std::find(steps.begin(), steps.end(), static_cast<int>(cores)) == steps.end() &&
        static_cast<int>(cores) <= max_clients)
      steps.push_back(static_cast<int>(cores));
    steps.push_back(max_clients);
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    const std::string path = customers + "?select=id,business_name&id=eq." + one_row_sql_id;
    for (int n : steps) {
      std::atomic<long long> done{0};
      std::atomic<bool> failed{false};
      std::atomic<bool> stop{false};
      std::vector<std::thread> threads;
      for (int t = 0; t < n; ++t)
        threads.emplace_back([&] {
          try {
            Client c(b, token);
            c.get(path);
            while (!stop.load(std::memory_order_relaxed)) {
              if (c.get(path) != 200) failed = true;
              done.fetch_add(1, std::memory_order_relaxed);
            }
          } catch (const std::exception&) {
            failed = true;
          }
        });
      const long long start = done.load();
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const long long count = done.load() - start;
      const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
      stop = true;
      for (auto& th : threads) th.join();
      std::printf("  %3d client(s): %8.0f requests/s%s\n", n, count / secs,
                  failed ? "  (some requests failed)" : "");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_devserver: %s\n", e.what());
    status = 1;
  }
  sql1(db, "delete from public.wtn_pick_list_customers_v2 where user_id = $1::uuid", {uid});
  sql1(db, "delete from auth.users where id = $1::uuid", {uid});
  PQfinish(db);
  curl_global_cleanup();
  return status;
}
