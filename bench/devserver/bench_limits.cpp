// bench_limits: what one hostile caller costs everyone else on the local backend.
//
//   source "$TARNWICK_BACKEND_DIR/backend.env"
//   bench_limits [--squatted N] [--slow-queries N] [--slow-connections N] [--seconds S]
//
// 1. The victim's next note number while another account holds N notes numbered with
//    the victim's prefix (default 100000).
// 2. Another account's plain read while one account runs N regular-expression queries
//    that backtrack for minutes (default 40).
// 3. A normal request on a new connection while N clients send a header line every
//    5 s and never finish their headers (default 300).
// The accounts and their rows are made for the run and removed after.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

// The id is what the SQL set-up and clean-up use; the token is what HTTP requests send.
struct User {
  std::string id, token;
};

// Writes the account and its profile straight into the database, then signs in over HTTP as a real
// caller would. The account row must exist before the sign-in, which depends on its e-mail and
// password.
User make_user(const Backend& b, PGconn* db, const std::string& company) {
  // Seeded once per process, so successive calls draw different tags and the e-mail addresses do
  // not collide. There is no lock: call this from one thread at a time.
  static std::mt19937_64 gen{std::random_device{}()};
  const std::string tag = std::to_string(gen());
  const std::string email = "bench-limits-" + tag + "@bench.tarnwick.local", password = "pw-" + tag;
  User u;
  u.id = sql1(db,
              "insert into auth.users (email, encrypted_password) values ($1, "
              "extensions.crypt($2, extensions.gen_salt('bf', 4))) returning id::text",
              {email, password});
  sql1(db, "insert into public.a_tw_profiles (id, company_name) values ($1::uuid, $2)", {u.id, company});
  u.token = sign_in_token(b, email, password);
  return u;
}

// Table names cannot be bound as SQL parameters, so they are joined in from the fixed list here;
// the id is bound. The account row is deleted last, after the rows that carry its id.
void drop_user(PGconn* db, const User& u) {
  for (const char* t : {"wtn_notes", "wtn_pick_list_customers_v2"})
    sql1(db, std::string("delete from public.") + t + " where user_id = $1::uuid", {u.id});
  sql1(db, "delete from tarnwick_private.account_note_number_counters where admin_id = $1::uuid", {u.id});
  sql1(db, "delete from auth.users where id = $1::uuid", {u.id});
}

void print(const char* what, const std::vector<double>& ms) {
  // summarise and the maximum below both need at least one sample. A reading loop that ends before
  // its first request leaves this vector empty.
  if (ms.empty()) {
    std::printf("%s: no samples\n", what);
    return;
  }
  const Stats s = summarise(ms);
  std::printf("%s: median %.1f ms, p90 %.1f ms, max %.1f ms (n=%zu)\n", what, s.median, s.p90,
              *std::max_element(ms.begin(), ms.end()), ms.size());
}

// Takes the digits after the last colon, so a URL ending in ":8000" gives 8000. The URL must name
// its port: without one the last colon is the scheme's, and atoi returns 0.
int port_of(const std::string& url) { return std::atoi(url.substr(url.rfind(':') + 1).c_str()); }

void squatted_numbers(const Backend& b, PGconn* db, int squatted) {
  const User victim = make_user(b, db, "Victim Haulage Ltd"), squatter = make_user(b, db, "Squatter Ltd");
  // The notes belong to the squatter but carry the victim's prefix, from VIC-000001 upwards. Six
  // digits keep the numbers distinct up to 999,999, as lpad cuts longer text.
  sql1(db,
       "insert into public.wtn_notes (user_id, primary_admin_id, note_number) "
       "select $1::uuid, $1::uuid, 'VIC-' || lpad(n::text, 6, '0') from generate_series(1, $2::int) n",
       {squatter.id, std::to_string(squatted)});
  Client c(b, victim.token);
  const std::string body = json{{"p_user_id", victim.id}, {"p_prefix_text", "VIC"}}.dump();
  std::vector<double> ms;
  std::string first;
  // There is no warm-up, so the first sample includes opening the connection and can stand out as
  // the maximum.
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    const long st = c.post("/rest/v1/rpc/generate_unique_note_number", body, false);
    ms.push_back(ms_since(t0));
    if (st != 200)
      throw std::runtime_error("number function answered " + std::to_string(st) + ": " + c.body());
    // Copied at once, because the next request clears the client's body.
    if (i == 0) first = c.body();
  }
  std::printf("1. %d notes of another account carry the prefix; the victim's first number is %s\n", squatted,
              first.c_str());
  print("   victim's next note number", ms);
  drop_user(db, victim);
  drop_user(db, squatter);
}

// Starts n backtracking queries from one account, then times another account's reads while they
// run. Reading ends when the time is up or the last of those queries has finished.
void pathological_queries(const Backend& b, PGconn* db, int n, int seconds) {
  const User attacker = make_user(b, db, "Attacker Ltd"), victim = make_user(b, db, "Reader Ltd");
  // The text is 301 characters long. The pattern below needs four groups followed by the same four
  // in reverse order, which always makes an even length, so no split can match and the engine has
  // to try them all.
  sql1(db,
       "insert into public.wtn_pick_list_customers_v2 (user_id, business_name) "
       "values ($1::uuid, repeat('a', 300) || 'b')",
       {attacker.id});
  sql1(
      db,
      "insert into public.wtn_pick_list_customers_v2 (user_id, business_name) values ($1::uuid, 'Plain Ltd')",
      {victim.id});
  // Percent-encoded form of ^(.*)(.*)(.*)(.*)\4\3\2\1$, since characters such as ^ and the
  // backslash may not stand raw in a URL.
  const std::string path =
      "/rest/v1/wtn_pick_list_customers_v2?select=id&business_name=match."
      "%5E(.*)(.*)(.*)(.*)%5C4%5C3%5C2%5C1%24";
  // The result vectors get their full size before any thread starts. Each thread writes only its
  // own element, so no lock is needed, and the values are read after the join.
  std::atomic<int> finished{0};
  std::vector<long> statuses(n, 0);
  std::vector<double> attack_ms(n, 0);
  std::vector<std::thread> threads;
  // Starts the 30 s limit on the wait below. The query polled there contains the text it searches
  // for and so counts itself: a count of 2 means that at least one of the slow queries is running.
  const auto t_attack = Clock::now();
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      Client c(b, attacker.token);
      const auto t0 = Clock::now();
      try {
        statuses[i] = c.get(path);
      } catch (const std::exception&) {
        statuses[i] = -1;
      }
      // Failed requests are timed too. The slot is filled before finished goes up.
      attack_ms[i] = ms_since(t0);
      ++finished;
    });
  // Let them reach the database before reading.
  while (std::stoi(sql1(db,
                        "select count(*) from pg_stat_activity where state = 'active' "
                        "and query like '%business_name%~%'",
                        {})) < 2 &&
         ms_since(t_attack) < 30000)
    std::this_thread::yield();
  Client reader(b, victim.token);
  std::vector<double> ms;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  // Once all n queries have finished, further reads would run without the load and improve the
  // median, so the loop stops early.
  while (Clock::now() < until && finished.load() < n) {
    const auto t0 = Clock::now();
    const long st = reader.get("/rest/v1/wtn_pick_list_customers_v2?select=business_name");
    ms.push_back(ms_since(t0));
    if (st != 200) throw std::runtime_error("plain read answered " + std::to_string(st));
  }
  // Taken before the joins; afterwards it would be n every time.
  const int done_while_reading = finished.load();
  // The wait is bounded, because Client gives up on a request after 30 s; such a query is recorded
  // as -1 and not as a 504.
  for (auto& t : threads) t.join();
  int timeouts = 0;
  for (long s : statuses)
    if (s == 504) ++timeouts;
  std::printf("2. %d pathological queries of one account (%d of them finished while the other read)\n", n,
              done_while_reading);
  print("   another account's plain read", ms);
  print("   the pathological queries themselves", attack_ms);
  std::printf("   %d of %d ended with 504 (statement time-out or no turn)\n", timeouts, n);
  drop_user(db, attacker);
  drop_user(db, victim);
}

void slow_connections(const Backend& b, PGconn* db, int n, int seconds) {
  const User user = make_user(b, db, "Normal Ltd");
  sockaddr_in to{};
  // Raw sockets, because libcurl would send a complete request. The target is loopback over IPv4
  // whatever host the URL names; only the port comes from it.
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port_of(b.url)));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      throw std::runtime_error("cannot open slow connection " + std::to_string(i));
    // There is no blank line at the end, so the headers stay unfinished and the server has to go
    // on waiting.
    const char* start = "GET /rest/v1/wtn_ref_ewc_codes HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the benchmark.
    send(fd, start, std::strlen(start), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  std::atomic<bool> stop{false};
  // fds is complete before this thread starts and is not changed while it runs, so both threads
  // can use it without a lock.
  std::thread slow([&] {
    auto next = Clock::now() + std::chrono::seconds(5);
    while (!stop.load()) {
      if (Clock::now() >= next) {
        // 11 is the nine characters of the header plus CR and LF. Failed sends are ignored, since
        // the server may have closed some of the connections by then.
        for (int fd : fds) send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
        // Counting on from the planned time, not from now, keeps the 5 s rhythm from drifting.
        next += std::chrono::seconds(5);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // pacing, not synchronisation
    }
  });
  std::vector<double> ms;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    // The constructor does not connect; that happens inside get, so each sample includes the
    // handshake.
    Client c(b, user.token);  // a new connection for every request
    const auto t0 = Clock::now();
    const long st = c.get("/rest/v1/wtn_ref_ewc_codes?select=code&limit=1");
    ms.push_back(ms_since(t0));
    if (st != 200) throw std::runtime_error("normal request answered " + std::to_string(st));
  }
  // The sender must have ended before the descriptors are closed, or it could write to a closed or
  // reused one.
  stop = true;
  slow.join();
  int closed = 0;
  for (int fd : fds) {
    char buf[512];
    // Does not block: a connection that is still open and silent gives -1, the end of the stream
    // 0, and an answer its length. A reset also gives -1 and is not counted.
    const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r >= 0) ++closed;  // an answer (400) or the end of the stream
    close(fd);
  }
  std::printf("3. %d connections sending a header line every 5 s (%d answered and closed by the server)\n", n,
              closed);
  print("   a normal request on a new connection", ms);
  drop_user(db, user);
}

}  // namespace

int main(int argc, char** argv) {
  Backend b{env("TARNWICK_SUPABASE_URL"), env("TARNWICK_SUPABASE_ANON_KEY"), env("TARNWICK_DB_URL"),
            env("TARNWICK_FAULT_SECRET")};
  if (b.url.empty() || b.anon.empty() || b.db.empty()) {
    std::fprintf(stderr, "bench_limits: start the local backend and source its backend.env first\n");
    return 2;
  }
  const int squatted = arg_int(argc, argv, "--squatted", 100000);
  const int slow_queries = arg_int(argc, argv, "--slow-queries", 40);
  const int slow_conns = arg_int(argc, argv, "--slow-connections", 300);
  const int seconds = arg_int(argc, argv, "--seconds", 15);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  PGconn* db = db_connect(b);
  int status = 0;
  try {
    std::printf("bench_limits: %s, %u cores\n", b.url.c_str(),
                std::max(1u, std::thread::hardware_concurrency()));
    // The scenarios run one after the other, so none adds load to another's figures. An exception
    // in one skips those after it and sets the exit code to 1.
    squatted_numbers(b, db, squatted);
    pathological_queries(b, db, slow_queries, seconds);
    slow_connections(b, db, slow_conns, seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_limits: %s\n", e.what());
    status = 1;
  }
  PQfinish(db);
  curl_global_cleanup();
  return status;
}
