// One pass of the folder watch over a CSV export into an account that already
// holds staged rows and dockets, against the local backend, side by side with
// two floors measured in the same run:
//   - one plain insert carrying all the file's rows (the best a client without
//     the duplicate check can do), and
//   - a bare libcurl loop sending, one after another on one kept-alive
//     connection, the requests the pass sent (recorded, then replayed with
//     other tickets of the same length into the account as the pass found it).
// Each figure is the median of --repeat runs (fresh tickets each time).
// Targets: at a 30 ms round trip the pass beats the one request; on loopback
// it takes at most 1.1 times the bare loop; at least 300 rows per second.
//
//   scripts/backend start && set -a && . "$TARNWICK_BACKEND_DIR/backend.env" && set +a
//   build/release/bench/folder_watch/bench_folder_watch [rows] [staged] [dockets] [--rtt-ms N] [--repeat N]
// --rtt-ms puts a loopback proxy with that round trip between client and backend.
#include <curl/curl.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/supabase_client.h"
#include "counting_transport.h"
#include "delay_proxy.h"
#include "folder_watch/engine.h"
#include "util/json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Seeds a throwaway account straight through PostgreSQL, then times one pass over a generated CSV
// file as that account's signed-in user. The direct connection does the seeding, the final count
// and the cleanup; the engine works through the client and its counting transport, with the delay
// proxy in between when a round trip is asked for. Order matters: seed, write the file, sign in,
// and reset the counters just before the pass. The verdict combines the callback counts, the rows
// found in the database and the speed. A missing or empty environment variable throws, which ends
// in exit code 2.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v)
    throw std::runtime_error(std::string(name) + " is not set: source the backend's backend.env");
  return v;
}

// Runs one statement with text parameters and returns the first column of the first row. A command
// without rows, an empty result and an SQL null all come back as an empty string, so a caller that
// needs a value must select one that is present. Parameter types are left to the server, hence the
// casts such as $1::uuid in the statements.
std::string sql_one(PGconn* c, const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> p;
  // The pointers borrow from params, which outlives the call, so nothing is copied here.
  for (const auto& s : params) p.push_back(s.c_str());
  PGresult* r =
      PQexecParams(c, sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
  const auto st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    // The message belongs to the result, so it is copied before PQclear frees it. The value below
    // is copied for the same reason.
    std::string msg = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error("SQL failed: " + msg);
  }
  std::string out = (st == PGRES_TUPLES_OK && PQntuples(r) > 0) ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return out;
}

std::string random_hex(int n) {
  // Seeded once per process, so successive calls continue one sequence. The random names keep a
  // run apart from accounts and folders of earlier runs.
  static std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s += digits[rng() % 16];
  return s;
}

// Keeps a copy of every request the pass sends.
class RecordingTransport : public tarnwick::Transport {
 public:
  explicit RecordingTransport(std::shared_ptr<tarnwick::Transport> inner) : inner_(std::move(inner)) {}
  tarnwick::Response perform(const tarnwick::Request& req) override {
    {
      std::lock_guard lock(mu_);
      if (recording_) log_.push_back(req);
    }
    return inner_->perform(req);
  }
  void start() {
    std::lock_guard lock(mu_);
    log_.clear();
    recording_ = true;
  }
  std::vector<tarnwick::Request> stop() {
    std::lock_guard lock(mu_);
    recording_ = false;
    return std::move(log_);
  }

 private:
  std::shared_ptr<tarnwick::Transport> inner_;
  std::mutex mu_;
  bool recording_ = false;
  std::vector<tarnwick::Request> log_;
};

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// One kept-alive libcurl handle sending requests one after another.
class BareCurl {
 public:
  BareCurl() : h_(curl_easy_init()) {}
  ~BareCurl() { curl_easy_cleanup(h_); }
  long send(const tarnwick::Request& r) {
    curl_easy_reset(h_);
    curl_easy_setopt(h_, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : r.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers);
    if (r.method != "GET") {
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
    const CURLcode rc = curl_easy_perform(h_);
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK)
      throw std::runtime_error(std::string("bare request failed: ") + curl_easy_strerror(rc));
    return status;
  }

 private:
  CURL* h_;
};

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> positional;
  int rtt_ms = 0;
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rtt-ms" && i + 1 < argc)
      rtt_ms = std::atoi(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else
      positional.push_back(std::atoi(argv[i]));
  }
  const int rows = positional.size() > 0 ? positional[0] : 5000;
  const int staged = positional.size() > 1 ? positional[1] : 20000;
  const int dockets = positional.size() > 2 ? positional[2] : 5000;
  try {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    PGconn* db = PQconnectdb(env("TARNWICK_DB_URL").c_str());
    if (PQstatus(db) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(db));

    const std::string email = "bench-" + random_hex(10) + "@test.tarnwick.local";
    const std::string password = "pw-" + random_hex(16);
    const std::string uid =
        sql_one(db,
                "insert into auth.users (email, encrypted_password) values "
                "($1, extensions.crypt($2, extensions.gen_salt('bf', 4))) returning id::text",
                {email, password});
    sql_one(db, "insert into public.a_tw_profiles (id, company_name) values ($1::uuid, 'Bench Co')", {uid});
    sql_one(
        db,
        "insert into public.wtn_import_staging (user_id, primary_admin_id, batch_name, source_filename, "
        "row_number, raw_data, mapped_data, validation_status, status) "
        "select $1::uuid, $1::uuid, 'seed', 'seed.csv', g, '{}'::jsonb, "
        "jsonb_build_object('ticket_id', 'SEED-' || g, 'company_name', 'Acme', 'net_weight', 1000), "
        "'valid', case when g % 3 = 0 then 'imported' else 'staged' end from generate_series(1, $2::int) g",
        {uid, std::to_string(staged)});
    sql_one(db,
            "insert into public.tw_dockets (user_id, primary_admin_id, weighbridge_ref, company_name) "
            "select $1::uuid, $1::uuid, 'DOCKET-' || g, 'Acme' from generate_series(1, $2::int) g",
            {uid, std::to_string(dockets)});
    sql_one(db, "analyze public.wtn_import_staging", {});
    sql_one(db, "analyze public.tw_dockets", {});
    // Takes the account back to its seeded state.
    auto unstage = [&] {
      sql_one(
          db,
          "delete from public.wtn_import_staging where primary_admin_id = $1::uuid and batch_name <> 'seed'",
          {uid});
    };

    const fs::path dir = fs::temp_directory_path() / ("tw-bench-fw-" + random_hex(8));
    fs::create_directories(dir);
    auto write_export = [&](const std::string& tag) {
      const fs::path file = dir / ("bench_export_" + tag + ".csv");
      {
        std::ofstream out(file, std::ios::binary);
        out << "Company,Ticket,Net,Tare,Gross,Vehicle,Product,Haulier,Consignee,Date in,Comments\r\n";
        for (int i = 0; i < rows; ++i)
          out << "Acme Ltd,BENCH-" << tag << "-" << i << ",\"1," << (100 + i % 900)
              << ".5\",8000,20000,AB12 CDE,Soil,Haul Ltd,"
              << "Tip Co,05/03/2025 14:07:09,row " << i << "\r\n";
      }
      fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(10));
    };

    std::unique_ptr<fake::DelayProxy> proxy;
    if (rtt_ms > 0)
      proxy =
          std::make_unique<fake::DelayProxy>(env("TARNWICK_SUPABASE_URL"), std::chrono::milliseconds(rtt_ms));
    auto counting = std::make_shared<fake::CountingTransport>();
    auto recorder = std::make_shared<RecordingTransport>(counting);
    auto client = std::make_shared<tarnwick::SupabaseClient>(
        proxy ? proxy->url() : env("TARNWICK_SUPABASE_URL"), env("TARNWICK_SUPABASE_ANON_KEY"), recorder);
    client->sign_in_with_password(email, password);

    tarnwick::Record col_map{{"company_name", 0}, {"ticket_id", 1},    {"net_weight", 2},
                             {"tare_weight", 3},  {"gross_weight", 4}, {"vehicle_reg", 5},
                             {"product_name", 6}, {"haulier_name", 7}, {"consignee_name", 8},
                             {"date_in", 9},      {"comments", 10}};
    tarnwick::FolderWatchOptions opt;
    opt.client = client;
    int entries = 0, errors = 0;
    tarnwick::FolderWatchEngine engine(
        tarnwick::Record{{"watch_folder", dir.string()}, {"col_map", col_map}, {"skip_rows", 1}},
        [&](const tarnwick::Record&) { ++entries; },
        [&](const std::string& m) {
          if (++errors <= 3) std::fprintf(stderr, "error: %s\n", m.c_str());
        },
        {}, opt);

    const auto t_read0 = Clock::now();
    const auto used = engine._fetch_existing_tickets(uid);
    const double read_s = seconds_since(t_read0);

    BareCurl bare;
    std::vector<double> pass_s, bare_s, one_s;
    long sent = 0;
    bool complete = used.size() == static_cast<size_t>(staged + dockets);
    // The floors send the pass's requests with other tickets of the same
    // length, so that each inserts fresh keys as the pass did.
    auto retag = [](tarnwick::Request req, const std::string& from, const std::string& to) {
      for (size_t at = req.body.find(from); at != std::string::npos; at = req.body.find(from, at + to.size()))
        req.body.replace(at, from.size(), to);
      return req;
    };
    for (int r = 0; r < repeat; ++r) {
      // The pass's requests, recorded on an untimed pass over a file of the same
      // shape: the recorder's copies of every body stay off the timed pass's clock.
      const std::string recorded_tag = "q" + std::to_string(r);
      write_export(recorded_tag);
      recorder->start();
      engine.run_once();
      const std::vector<tarnwick::Request> sent_reqs = recorder->stop();
      unstage();

      const std::string tag = "r" + std::to_string(r);
      write_export(tag);
      entries = 0;
      counting->reset();
      const long count_before = counting->count;
      const auto t0 = Clock::now();
      engine.run_once();
      pass_s.push_back(seconds_since(t0));
      sent = counting->count - count_before;
      const int now_staged = std::stoi(sql_one(
          db, "select count(*) from public.wtn_import_staging where primary_admin_id = $1::uuid", {uid}));
      complete = complete && entries == rows && now_staged == staged + rows &&
                 sent == static_cast<long>(sent_reqs.size());
      if (r == 0) counting->print();

      // The same requests from a bare loop, into the account as the pass found it.
      unstage();
      bare.send(sent_reqs.front());  // opens the connection, as the pass's client had one from signing in
      unstage();
      const std::string from = "BENCH-" + recorded_tag + "-", to_bare = "BENCH-b" + std::to_string(r) + "-";
      std::vector<tarnwick::Request> replay;
      for (const auto& req : sent_reqs) replay.push_back(retag(req, from, to_bare));
      const auto t1 = Clock::now();
      for (const auto& req : replay) {
        const long status = bare.send(req);
        if (status < 200 || status > 299)
          throw std::runtime_error("bare request answered " + std::to_string(status));
      }
      bare_s.push_back(seconds_since(t1));
      unstage();

      // Every row in one plain insert, as a client without the duplicate check sends it.
      tarnwick::Request one;
      tarnwick::Record all = tarnwick::Record::array();
      for (const auto& req : sent_reqs)
        if (req.method == "POST") {
          tarnwick::Record part = tarnwick::parse_record_or_throw(req.body);
          // stage_rows' arguments: the rows carry only their own columns.
          tarnwick::Record common = tarnwick::Record::object();
          if (part.is_object()) {
            common = part.value("p_common", tarnwick::Record::object());
            common["user_id"] = uid;
            common["primary_admin_id"] = uid;
            part = std::move(part["p_rows"]);
          }
          for (auto& row : part) {
            tarnwick::Record full = tarnwick::Record::object();
            for (auto& [k, v] : common.items()) full[k] = v;
            for (auto& [k, v] : row.items()) full[k] = std::move(v);
            all.push_back(std::move(full));
          }
          if (one.url.empty()) one = req;
        }
      one.url = one.url.substr(0, one.url.find("/rest/v1/")) + "/rest/v1/wtn_import_staging";
      one.headers.erase(
          std::remove_if(one.headers.begin(), one.headers.end(),
                         [](const auto& h) { return h.first == "Prefer" || h.first == "Accept"; }),
          one.headers.end());
      one.headers.emplace_back("Prefer", "return=minimal");
      one.body = all.dump();
      one = retag(std::move(one), from, "BENCH-o" + std::to_string(r) + "-");
      const auto t2 = Clock::now();
      const long status = bare.send(one);
      one_s.push_back(seconds_since(t2));
      if (status < 200 || status > 299)
        throw std::runtime_error("one request answered " + std::to_string(status));
      complete = complete && static_cast<int>(all.size()) == rows;
      unstage();
    }

    const double pass = median(pass_s), bare_loop = median(bare_s), one_request = median(one_s);
    const double rate = rows / pass;
    std::printf("used-ticket read: %zu ids in %.3f s\n", used.size(), read_s);
    std::printf("round trip %d ms; %d rows into an account of %d staged rows and %d dockets; median of %d\n",
                rtt_ms, rows, staged, dockets, repeat);
    std::printf("  pass:                       %.3f s = %.0f rows/s, %ld requests (%.3f per row)\n", pass,
                rate, sent, static_cast<double>(sent) / rows);
    std::printf("  bare libcurl loop, same requests: %.3f s   pass / bare loop   = %.2f\n", bare_loop,
                pass / bare_loop);
    std::printf("  one request with every row:      %.3f s   pass / one request = %.2f\n", one_request,
                pass / one_request);

    // Leave the backend as it was.
    sql_one(db, "delete from public.wtn_import_staging where primary_admin_id = $1::uuid", {uid});
    sql_one(db, "delete from public.tw_dockets where primary_admin_id = $1::uuid", {uid});
    sql_one(db, "delete from public.a_tw_profiles where id = $1::uuid", {uid});
    sql_one(db, "delete from auth.users where id = $1::uuid", {uid});
    PQfinish(db);
    std::error_code ec;
    fs::remove_all(dir, ec);
    bool ok = errors == 0 && complete;
    if (rtt_ms == 0) ok = ok && rate >= 300 && pass <= 1.1 * bare_loop;
    if (rtt_ms == 30) ok = ok && pass < one_request;
    std::printf("%s\n", ok ? "OK" : "BELOW TARGET OR INCOMPLETE");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_folder_watch: %s\n", e.what());
    return 2;
  }
}
