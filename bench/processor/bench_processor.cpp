// Staged rows into WTNs against the local backend: a fresh account with N
// staged rows (default 500; half assigned to a template with a linked
// producer), loaded as Import Review loads them, then one process_staged_records
// call, timed. Counts the requests the client sent during processing and, with
// the fault secret, the requests the server saw.
//
// Run against a started local backend:
//   set -a; . "$TARNWICK_BACKEND_DIR/backend.env"; set +a
//   build/release/bench/processor/bench_processor [rows] [--rtt-ms N]
// --rtt-ms puts a loopback proxy with that round trip between client and
// backend, as a hosted backend would be from a site office.
// Needs TARNWICK_SUPABASE_URL, TARNWICK_SUPABASE_ANON_KEY and TARNWICK_DB_URL;
// TARNWICK_FAULT_SECRET adds the server's own request and connection counts.
// Exits 1 when fewer than 150 rows/s were processed, when more than 3 requests
// per row plus a constant per batch were sent, or when any row failed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rtt-ms" && i + 1 < argc)
      rtt_ms = std::atoi(argv[++i]);
    else
      rows = std::atoi(argv[i]);
  }
  if (rows <= 0 || rows > 1000) {
    std::fprintf(stderr, "bench_processor: rows must be 1..1000 (one staged-row load)\n");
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
  ts::sql_exec(
      "insert into public.wtn_import_staging (user_id, primary_admin_id, status, validation_status, "
      "row_number, "
      "template_id, mapped_data, created_at) "
      "select $1::uuid, $1::uuid, 'staged', 'valid', g, case when g % 2 = 0 then $2::uuid end, "
      "jsonb_build_object('company_name', 'Company ' || g, 'haulier_name', 'Haulier', 'consignee_name', '', "
      "'product_name', 'Soil', 'product_code', 'P1', 'vehicle_reg', 'AB12 CDE', 'ticket_id', 'TK-' || g, "
      "'gross_weight', 15000 + g, 'tare_weight', 5000, 'net_weight', 10000 + g, "
      "'date_in', '2025-03-04T08:15:00', 'comments', ''), now() - make_interval(secs => g) "
      "from generate_series(1, $3::int) g",
      {account.user_id, tid, std::to_string(rows)});

  const Record records = fetch_staged_records(client, "", rows);
  const Record templates = fetch_import_templates_full(client);
  const Record profile = fetch_own_profile(client);
  if (static_cast<int>(records.size()) != rows) {
    std::fprintf(stderr, "bench_processor: loaded %zu rows, expected %d\n", records.size(), rows);
    return 1;
  }

  transport->reset();
  const long client_before = transport->count.load();
  const long server_before = server_requests();
  const long conns_before = server_connections();
  const auto t0 = std::chrono::steady_clock::now();
  const Record res = process_staged_records(client, records, templates, profile);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long sent = transport->count.load() - client_before;
  const long server_after = server_requests();
  const long conns_after = server_connections();

  const int wtns = res.value("wtn_count", 0), fails = res.value("fail_count", 0);
  // Per batch: the user id, the admin id (user + profile) and one usage count per template.
  const long constant = 3 + 1;
  const double rate = rows / secs;
  std::printf("rows: %d  WTNs: %d  failed: %d\n", rows, wtns, fails);
  std::printf("round trip: %d ms  time: %.3f s  rows/s: %.1f\n", rtt_ms, secs, rate);
  std::printf("client requests: %ld  (%.3f per row; %.3f per row after the %ld per batch)\n", sent,
              static_cast<double>(sent) / rows, static_cast<double>(sent - constant) / rows, constant);
  transport->print();
  if (server_before >= 0)
    std::printf("server requests: %ld (the stats calls themselves included)  connections opened: %ld\n",
                server_after - server_before, conns_after - conns_before);

  bool ok = true;
  if (fails != 0 || wtns != rows) {
    std::printf("FAIL: every row should become a WTN\n");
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
  if (rtt_ms > 0 && rtt_ms <= 30 && rows >= 300 && secs * 300.0 / rows > 6.0) {
    std::printf("FAIL: 300 rows would take more than 6 s at this round trip\n");
    ok = false;
  }
  std::printf("%s\n", ok ? "OK" : "NOT MET");
  return ok ? 0 : 1;
}
