// One pass of the folder watch over a 5,000-row CSV file into an account that
// already holds 20,000 staged rows and 5,000 dockets, against the local
// backend. The pass includes reading the used ticket ids (25 pages) and one
// staging of every row. Target: at least 300 rows per second on loopback; at
// a 30 ms round trip a 500-row export within 2 s.
//
//   scripts/backend start && set -a && . "$TARNWICK_BACKEND_DIR/backend.env" && set +a
//   build/release/bench/folder_watch/bench_folder_watch [rows] [staged] [dockets] [--rtt-ms N]
// --rtt-ms puts a loopback proxy with that round trip between client and backend.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/supabase_client.h"
#include "counting_transport.h"
#include "delay_proxy.h"
#include "folder_watch/engine.h"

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> positional;
  int rtt_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The option takes the next argument with it. The remaining arguments count by position, so
    // the staged count can be given only after the row count, and the docket count after both.
    if (a == "--rtt-ms" && i + 1 < argc)
      rtt_ms = std::atoi(argv[++i]);
    else
      positional.push_back(std::atoi(argv[i]));
  }
  const int rows = positional.size() > 0 ? positional[0] : 5000;
  const int staged = positional.size() > 1 ? positional[1] : 20000;
  const int dockets = positional.size() > 2 ? positional[2] : 5000;
  try {
    PGconn* db = PQconnectdb(env("TARNWICK_DB_URL").c_str());
    if (PQstatus(db) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(db));

    const std::string email = "bench-" + random_hex(10) + "@test.tarnwick.local";
    const std::string password = "pw-" + random_hex(16);
    // The password is hashed in the database with a low bcrypt cost, so that the sign-in below can
    // check it. The id comes back as text and ties together everything seeded for this account.
    const std::string uid =
        sql_one(db,
                "insert into auth.users (email, encrypted_password) values "
                "($1, extensions.crypt($2, extensions.gen_salt('bf', 4))) returning id::text",
                {email, password});
    sql_one(db, "insert into public.a_tw_profiles (id, company_name) values ($1::uuid, 'Bench Co')", {uid});
    // Every third row is marked imported and the others staged: of rows 1 to 6, rows 3 and 6 are
    // imported. Ticket ids run from SEED-1 and so never collide with the BENCH- ids in the file.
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
    // Refreshes the planner's statistics after the bulk inserts, so that the timing doesn't depend
    // on whether autovacuum has already run.
    sql_one(db, "analyze public.wtn_import_staging", {});
    sql_one(db, "analyze public.tw_dockets", {});

    const fs::path dir = fs::temp_directory_path() / ("tw-bench-fw-" + random_hex(8));
    fs::create_directories(dir);
    {
      // Binary mode keeps the CRLF line ends as written on every platform. The enclosing block
      // closes the file before its time is set, as a late flush would make it look new again.
      std::ofstream out(dir / "bench_export.csv", std::ios::binary);
      out << "Company,Ticket,Net,Tare,Gross,Vehicle,Product,Haulier,Consignee,Date in,Comments\r\n";
      // The net weight is quoted because it holds a thousands comma. Row 0 gets "1,100.5" and row
      // 899 "1,999.5", then row 900 starts over; the offset of 100 keeps three digits after the
      // comma.
      for (int i = 0; i < rows; ++i)
        out << "Acme Ltd,BENCH-" << i << ",\"1," << (100 + i % 900)
            << ".5\",8000,20000,AB12 CDE,Soil,Haul Ltd,"
            << "Tip Co,05/03/2025 14:07:09,row " << i << "\r\n";
    }
    // Moves the modification time ten seconds back, so the file doesn't look as if it were still
    // being written.
    fs::last_write_time(dir / "bench_export.csv",
                        fs::file_time_type::clock::now() - std::chrono::seconds(10));

    // Declared before the client, so it is destroyed after it and the proxy's address stays served
    // for the client's whole life.
    std::unique_ptr<fake::DelayProxy> proxy;
    if (rtt_ms > 0)
      proxy =
          std::make_unique<fake::DelayProxy>(env("TARNWICK_SUPABASE_URL"), std::chrono::milliseconds(rtt_ms));
    auto transport = std::make_shared<fake::CountingTransport>();
    auto client = std::make_shared<tarnwick::SupabaseClient>(
        proxy ? proxy->url() : env("TARNWICK_SUPABASE_URL"), env("TARNWICK_SUPABASE_ANON_KEY"), transport);
    client->sign_in_with_password(email, password);

    // Field names against zero-based column positions, in the order of the header line written
    // above. Changing one means changing the other. The header itself is passed over by skip_rows
    // 1.
    tarnwick::Record col_map{{"company_name", 0}, {"ticket_id", 1},    {"net_weight", 2},
                             {"tare_weight", 3},  {"gross_weight", 4}, {"vehicle_reg", 5},
                             {"product_name", 6}, {"haulier_name", 7}, {"consignee_name", 8},
                             {"date_in", 9},      {"comments", 10}};
    tarnwick::FolderWatchOptions opt;
    opt.client = client;
    // The callbacks hold these by reference, so they are declared before the engine. Errors past
    // the third are counted but not printed.
    int entries = 0, errors = 0;
    tarnwick::FolderWatchEngine engine(
        tarnwick::Record{{"watch_folder", dir.string()}, {"col_map", col_map}, {"skip_rows", 1}},
        [&](const tarnwick::Record&) { ++entries; },
        [&](const std::string& m) {
          if (++errors <= 3) std::fprintf(stderr, "error: %s\n", m.c_str());
        },
        {}, opt);

    // Times the read of used ids by itself, before the pass. The result should hold one id for
    // each seeded staged row and docket, 25,000 with the defaults, and the verdict checks that.
    const auto t_read0 = Clock::now();
    const auto used = engine._fetch_existing_tickets(uid);
    const double read_s = std::chrono::duration<double>(Clock::now() - t_read0).count();

    // Drops the sign-in and the separate read from the figures. The count is taken again after the
    // reset, so the difference covers the pass alone.
    transport->reset();
    const long sent_before = transport->count.load();
    const auto t0 = Clock::now();
    engine.run_once();
    const double pass_s = std::chrono::duration<double>(Clock::now() - t0).count();
    const long sent = transport->count.load() - sent_before;

    // Counted over the direct connection, so the check doesn't rely on what the engine reported
    // and adds nothing to the client's requests.
    const int now_staged = std::stoi(sql_one(
        db, "select count(*) from public.wtn_import_staging where primary_admin_id = $1::uuid", {uid}));
    const double rate = rows / pass_s;
    std::printf("used-ticket read: %zu ids in %.3f s\n", used.size(), read_s);
    std::printf("round trip %d ms; pass: %d rows (%d entries, %d errors) in %.3f s = %.0f rows/s\n", rtt_ms,
                rows, entries, errors, pass_s, rate);
    std::printf("requests in the pass: %ld (%.3f per row)\n", sent, static_cast<double>(sent) / rows);
    transport->print();
    std::printf("account now holds %d staged rows (expected %d)\n", now_staged, staged + rows);

    // Leave the backend as it was.
    sql_one(db, "delete from public.wtn_import_staging where primary_admin_id = $1::uuid", {uid});
    sql_one(db, "delete from public.tw_dockets where primary_admin_id = $1::uuid", {uid});
    sql_one(db, "delete from public.a_tw_profiles where id = $1::uuid", {uid});
    // Goes last, since the rows deleted above carry this id.
    sql_one(db, "delete from auth.users where id = $1::uuid", {uid});
    PQfinish(db);
    // With an error code, a folder that can't be removed doesn't throw and turn a finished run
    // into exit code 2.
    std::error_code ec;
    fs::remove_all(dir, ec);
    // The counts must match in every run, but the speed rule depends on the round trip. Without a
    // delay the rate must reach 300 rows per second. From 1 to 30 ms the time is scaled to 500
    // rows: 5,000 rows in 18 s give 18 * 500 / 5000 = 1.8 s, which passes. Above 30 ms no speed is
    // required.
    const bool ok = errors == 0 && entries == rows && now_staged == staged + rows &&
                    used.size() == static_cast<size_t>(staged + dockets) && (rtt_ms > 0 || rate >= 300) &&
                    (rtt_ms == 0 || rtt_ms > 30 || pass_s * 500.0 / rows <= 2.0);
    std::printf("%s\n", ok ? "OK" : "BELOW TARGET OR INCOMPLETE");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_folder_watch: %s\n", e.what());
    return 2;
  }
}
