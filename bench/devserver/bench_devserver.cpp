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

#include "bench_support.h"

namespace {

using namespace bench;

// Asks the server how many connections it has accepted so far. Without the secret, or when the
// request or the parsing fails, the answer is -1, which callers take as "not available". Each call
// uses its own handle and so opens a connection of its own, which the caller has to subtract.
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
  // CURLE_OK says only that a response arrived. An HTTP error page passes this test and ends in
  // the catch below, because it lacks the field or is not JSON.
  if (rc != CURLE_OK) return -1;
  try {
    return json::parse(body).at("connections_accepted").get<long long>();
  } catch (const std::exception&) {
    return -1;
  }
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
  // Twice the core count by default, so the throughput steps go beyond one client per core.
  const int max_clients = arg_int(argc, argv, "--max-clients", static_cast<int>(2 * cores));
  // Done while the process has a single thread, because libcurl's global set-up is not guaranteed
  // to be thread-safe in every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  PGconn* db = db_connect(b);
  // Sixteen hexadecimal digits and the terminating NUL.
  char rnd[17];
  // The shift binds tighter than the XOR: the random value is moved up 20 bits and the clock fills
  // in below it. Two runs thus get different e-mail addresses.
  std::snprintf(rnd, sizeof rnd, "%016llx",
                static_cast<unsigned long long>(std::random_device{}()) << 20 ^
                    static_cast<unsigned long long>(Clock::now().time_since_epoch().count()));
  const std::string email = std::string("bench-") + rnd + "@bench.tarnwick.local";
  const std::string password = std::string("pw-") + rnd;
  // The 4 is the lowest bcrypt cost that gen_salt accepts, which keeps the password check at
  // sign-in cheap.
  const std::string uid = sql1(db,
                               "insert into auth.users (email, encrypted_password) values ($1, "
                               "extensions.crypt($2, extensions.gen_salt('bf', 4))) returning id::text",
                               {email, password});
  // Once the account exists, errors are caught and turned into a status, so that control reaches
  // the deletes at the end.
  int status = 0;
  try {
    sql1(db, "insert into public.a_tw_profiles (id, company_name) values ($1::uuid, 'Bench Ltd')", {uid});
    // Exactly 1000 rows, because the select below insists on a full thousand. Padding to four
    // digits makes text order equal numeric order, from "Customer 0001" to "Customer 1000".
    sql1(db,
         "insert into public.wtn_pick_list_customers_v2 (user_id, business_name, address, postcode, roles) "
         "select $1::uuid, 'Customer ' || lpad(g::text, 4, '0'), g || ' Long Street, Some Town', 'AB1 2CD', "
         "'[\"Waste Producer\", \"Waste Carrier\"]'::jsonb from generate_series(1, 1000) g",
         {uid});
    const std::string token = sign_in_token(b, email, password);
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
      // The first of these opens the connection, so the timed loop does not pay for the handshake.
      // The rows carry the same name as the timed ones and go in the same delete.
      for (int i = 0; i < 50; ++i) c.post(customers, row, true);  // warm-up
      // Read after the warm-up, so the connection of c is already in the count.
      const long long conn_before = admin_connections(b);
      std::vector<double> ms;
      for (int i = 0; i < inserts; ++i) {
        const auto t0 = Clock::now();
        // The post returns once the whole body has arrived, so the sample covers the returned row
        // as well. The status is tested after the clock has been read.
        const long st = c.post(customers, row, true);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (st != 201) throw std::runtime_error("insert answered " + std::to_string(st) + ": " + c.body());
      }
      const long long conn_after = admin_connections(b);
      const Stats s = summarise(ms);
      std::printf("insert one row, return=representation: median %.3f ms, p90 %.3f ms, p99 %.3f ms (n=%d)\n",
                  s.median, s.p90, s.p99, inserts);
      // The second stats request adds one connection itself, hence the -1. With 120 before and 121
      // after this prints 0, meaning that the timed inserts opened no new connection.
      if (conn_before >= 0)
        std::printf("  connections accepted during the run: %lld (one client, kept alive)\n",
                    conn_after - conn_before - 1);
      // Removes the warm-up and timed rows, so the next section starts from the 1000 generated
      // ones.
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
        // The range proves that all 1000 rows came back; a shorter answer would be quicker and
        // would flatter the result. find is used because the stored header value still has its
        // leading space and line end.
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
    // Powers of two below the maximum, then the core count if it fits, then the maximum itself.
    // With 6 cores and a maximum of 12 the steps become 1, 2, 4, 6, 8, 12.
    std::vector<int> steps;
    for (int n = 1; n < max_clients; n *= 2) steps.push_back(n);
    if (std::find(steps.begin(), steps.end(), static_cast<int>(cores)) == steps.end() &&
        static_cast<int>(cores) <= max_clients)
      steps.push_back(static_cast<int>(cores));
    steps.push_back(max_clients);
    std::sort(steps.begin(), steps.end());
    // The maximum may equal the core count already added; unique drops such a repeat, but only
    // after the sort has put equal values side by side.
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    const std::string path = customers + "?select=id,business_name&id=eq." + one_row_sql_id;
    for (int n : steps) {
      // The counters live for one step. The threads hold references to them, so they must be
      // joined before the loop body ends.
      std::atomic<long long> done{0};
      std::atomic<bool> failed{false};
      std::atomic<bool> stop{false};
      std::vector<std::thread> threads;
      for (int t = 0; t < n; ++t)
        threads.emplace_back([&] {
          // An exception leaving a thread function would end the process, so it becomes a flag
          // here. Each thread builds its own Client, as a libcurl easy handle must not be used by
          // two threads at once.
          try {
            Client c(b, token);
            c.get(path);
            while (!stop.load(std::memory_order_relaxed)) {
              // An answer other than 200 still counts as a request; the flag marks the printed
              // rate as doubtful.
              if (c.get(path) != 200) failed = true;
              done.fetch_add(1, std::memory_order_relaxed);
            }
          } catch (const std::exception&) {
            failed = true;
          }
        });
      // Requests completed while the threads were starting are subtracted, so the rate covers the
      // timed window.
      const long long start = done.load();
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      // Read before stop is set, which leaves out requests that finish during shutdown. The
      // elapsed time is measured because sleep_for may sleep longer than asked.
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
  // Reached after success and after a caught error alike. The account row goes last, after the
  // customer rows that carry its id.
  sql1(db, "delete from public.wtn_pick_list_customers_v2 where user_id = $1::uuid", {uid});
  sql1(db, "delete from auth.users where id = $1::uuid", {uid});
  PQfinish(db);
  curl_global_cleanup();
  return status;
}
