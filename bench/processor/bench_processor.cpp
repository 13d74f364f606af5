// Staged rows into WTNs against the local backend: a fresh account with N
// staged rows (default 500; half assigned to a template with a linked
// producer), loaded as Import Review loads them, then one process_staged_records
// call, timed. Counts the requests the client sent during processing and, with
// the fault secret, the requests the server saw.
//
// Run against a started local backend:
//   set -a; . "$TARNWICK_BACKEND_DIR/backend.env"; set +a
//   build/release/bench/processor/bench_processor [rows] [--rtt-ms N] [--history N] [--rounds K]
//       [--per-row]
// --rtt-ms puts a loopback proxy with that round trip between client and
// backend, as a hosted backend would be from a site office.
// --history N fills the account with N notes first (numbered under the
// account's prefix, as the number function would have left them) and times
// batches of 100 note numbers on it.
// --rounds K processes K batches of `rows` staged rows one after another on
// the same account, so the rate can be read against the account's size.
// --per-row uses the requests of a project without the batch function.
// Needs TARNWICK_SUPABASE_URL, TARNWICK_SUPABASE_ANON_KEY and TARNWICK_DB_URL;
// TARNWICK_FAULT_SECRET adds the server's own request and connection counts.
// Exits 1 when fewer than 150 rows/s were processed, when more than 3 requests
// per row plus a constant per batch were sent, when any row failed, when 300
// rows at 30 ms took over 1 s, when the last round's rate fell more than 10 %
// below the first's, or when 100 note numbers took 20 ms or more.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/supabase_client.h"
#include "counting_transport.h"
#include "data/pick_lists.h"
#include "data/processor.h"
#include "data/staging.h"
#include "data/templates_data.h"
#include "delay_proxy.h"
#include "integration_support.h"
#include "templates/template_record.h"

using namespace tarnwick;
namespace ts = tarnwick::testing;

namespace {

using fake::CountingTransport;

long server_requests() {
  if (!ts::faults_configured()) return -1;
  return ts::server_stats().value("requests", -1L);
}
long server_connections() {
  if (!ts::faults_configured()) return -1;
  return ts::server_stats().value("connections_accepted", -1L);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ts::backend_configured()) {
    std::fprintf(stderr, "bench_processor: source the backend's backend.env first\n");
    return 2;
  }
  int rows = 500;
  int rtt_ms = 0;
  long history = 0;
  int rounds = 1;
  bool per_row = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rtt-ms" && i + 1 < argc)
      rtt_ms = std::atoi(argv[++i]);
    else if (a == "--history" && i + 1 < argc)
      history = std::atol(argv[++i]);
    else if (a == "--per-row")
      per_row = true;
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else
      rows = std::atoi(argv[i]);
  }
  if (rows <= 0 || rows > 1000 || rounds <= 0 || rounds > 100 || history < 0 || history > 10'000'000) {
    std::fprintf(stderr,
                 "bench_processor: rows must be 1..1000 (one staged-row load), rounds 1..100, history "
                 "0..10000000\n");
    return 2;
  }

  ts::Account account = ts::create_account(true);
  auto transport = std::make_shared<CountingTransport>();
  std::unique_ptr<fake::DelayProxy> proxy;
  if (rtt_ms > 0)
    proxy = std::make_unique<fake::DelayProxy>(ts::backend_url(), std::chrono::milliseconds(rtt_ms));
  SupabaseClient client(proxy ? proxy->url() : ts::backend_url(), ts::anon_key(), transport);
  client.sign_in_with_password(account.email, account.password);

  create_customer(client, "Bench Producer", "1 Lane", "AB1 2CD", "p@bench.test");
  Record tmpl = new_template();
  tmpl["name"] = "Bench";
  tmpl["producer_customer_id"] = fetch_customers(client)[0]["id"];
  tmpl["pre_sign_consignee"] = true;
  tmpl["pre_sign_config"] = {{"print_name", "J Smith"}, {"signature_data_url", nullptr}};
  create_import_template(client, tmpl);
  const std::string tid = fetch_all_import_templates(client)[0]["id"];
  const Record profile = fetch_own_profile(client);
  const std::string prefix = note_number_prefix(field_text(profile, "company_name"));

  bool ok = true;
  if (history > 0) {
    const auto h0 = std::chrono::steady_clock::now();
    ts::sql_exec(
        "insert into public.wtn_notes (user_id, created_by, primary_admin_id, note_number, note_type, "
        "status, "
        "created_at) select $1::uuid, $1::uuid, $1::uuid, tarnwick_private.note_number_text($2, g), "
        "'single', "
        "'complete', now() - make_interval(mins => g::int) from generate_series(1, $3::bigint) g",
        {account.user_id, prefix, std::to_string(history)});
    ts::sql_exec(
        "insert into tarnwick_private.account_note_number_counters (admin_id, prefix, last_value) "
        "values ($1::uuid, $2, $3::bigint) on conflict (admin_id, prefix) do update set last_value = "
        "excluded.last_value",
        {account.user_id, prefix, std::to_string(history)});
    ts::sql_exec("analyze public.wtn_notes");
    std::printf("history: %ld notes under %s (filled in %.1f s)\n", history, prefix.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - h0).count());
    std::vector<double> ms;
    for (int k = 0; k < 5; ++k) {
      const auto t = std::chrono::steady_clock::now();
      const Record got =
          client.rpc("generate_unique_note_numbers",
                     Record{{"p_user_id", account.user_id}, {"p_prefix_text", prefix}, {"p_count", 100}});
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
      if (!got.is_array() || got.size() != 100) {
        std::printf("FAIL: the number batch gave %s\n", got.dump().substr(0, 200).c_str());
        ok = false;
      }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("100 note numbers: median %.1f ms, best %.1f ms, worst %.1f ms (round trip %d ms included)\n",
                ms[2], ms[0], ms[4], rtt_ms);
    if (ms[2] - rtt_ms >= 20.0) {
      std::printf("FAIL: 100 note numbers took 20 ms or more beyond the round trip\n");
      ok = false;
    }
  }

  std::vector<double> rates;
  long sent_total = 0, rows_total = 0;
  for (int round = 1; round <= rounds; ++round) {
    ts::sql_exec(
        "insert into public.wtn_import_staging (user_id, primary_admin_id, status, validation_status, "
        "row_number, "
        "template_id, mapped_data, created_at) "
        "select $1::uuid, $1::uuid, 'staged', 'valid', g, case when g % 2 = 0 then $2::uuid end, "
        "jsonb_build_object('company_name', 'Company ' || g, 'haulier_name', 'Haulier', 'consignee_name', "
        "'', "
        "'product_name', 'Soil', 'product_code', 'P1', 'vehicle_reg', 'AB12 CDE', 'ticket_id', 'TK-' || $4 "
        "|| "
        "'-' || g, "
        "'gross_weight', 15000 + g, 'tare_weight', 5000, 'net_weight', 10000 + g, "
        "'date_in', '2025-03-04T08:15:00', 'comments', ''), now() - make_interval(secs => g) "
        "from generate_series(1, $3::int) g",
        {account.user_id, tid, std::to_string(rows), std::to_string(round)});

    const Record records = fetch_staged_records(client, "", rows);
    const Record templates = fetch_import_templates_full(client);
    if (static_cast<int>(records.size()) != rows) {
      std::fprintf(stderr, "bench_processor: loaded %zu rows, expected %d\n", records.size(), rows);
      return 1;
    }

    transport->reset();
    const long client_before = transport->count.load();
    const long server_before = server_requests();
    const long conns_before = server_connections();
    const auto t0 = std::chrono::steady_clock::now();
    ProcessorOptions options;
    if (per_row) options.batch_rows = 0;
    const Record res = process_staged_records(client, records, templates, profile, options);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long sent = transport->count.load() - client_before;
    const long server_after = server_requests();
    const long conns_after = server_connections();

    const int wtns = res.value("wtn_count", 0), fails = res.value("fail_count", 0);
    // Per batch: the user id, the admin id (user + profile) and one usage count per template.
    const long constant = 3 + 1;
    const double rate = rows / secs;
    rates.push_back(rate);
    sent_total += sent;
    rows_total += rows;
    std::printf("round %d: account rows before %ld  rows: %d  WTNs: %d  failed: %d\n", round,
                history + (round - 1L) * rows, rows, wtns, fails);
    std::printf("round trip: %d ms  time: %.3f s  rows/s: %.1f\n", rtt_ms, secs, rate);
    std::printf("client requests: %ld  (%.3f per row; %.3f per row after the %ld per batch)\n", sent,
                static_cast<double>(sent) / rows, static_cast<double>(sent - constant) / rows, constant);
    if (rounds == 1) transport->print();
    if (server_before >= 0 && rounds == 1)
      std::printf("server requests: %ld (the stats calls themselves included)  connections opened: %ld\n",
                  server_after - server_before, conns_after - conns_before);

    if (fails != 0 || wtns != rows) {
      std::printf("FAIL: every row should become a WTN (%s)\n",
                  res["errors"].empty() ? "" : res["errors"][0].dump().c_str());
      ok = false;
    }
    if (sent > 3L * rows + constant) {
      std::printf("FAIL: more than 3 requests per row plus %ld per batch\n", constant);
      ok = false;
    }
    if (rtt_ms == 0 && rate < 150.0) {
      std::printf("FAIL: below 150 rows/s\n");
      ok = false;
    }
    if (rtt_ms > 0 && rtt_ms <= 30 && rows >= 300 && secs * 300.0 / rows > 1.0) {
      std::printf("FAIL: 300 rows would take more than 1 s at this round trip\n");
      ok = false;
    }
  }
  if (rounds > 1) {
    std::printf("rate by account size (rows/s):");
    for (std::size_t k = 0; k < rates.size(); ++k)
      std::printf(" %ld:%.0f", history + static_cast<long>(k) * rows, rates[k]);
    std::printf("\nlast round against the first: %.1f %%  requests per row overall: %.3f\n",
                100.0 * rates.back() / rates.front(), static_cast<double>(sent_total) / rows_total);
    if (rates.back() < 0.9 * rates.front()) {
      std::printf("FAIL: the last round's rate is more than 10 %% below the first's\n");
      ok = false;
    }
  }
  std::printf("%s\n", ok ? "OK" : "NOT MET");
  return ok ? 0 : 1;
}
