// Exactly one record per staged row, whatever interrupts a submission: a child
// process submits the account's staged rows and is killed at random moments
// (directly, over a 30 ms round trip, and with answers lost after the write),
// then a clean submission of every row as first loaded. Afterwards each staged
// row is imported with exactly one note or docket, and no number is used twice
// or skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "child_process.h"
#include "data/pick_lists.h"
#include "data/processor.h"
#include "data/staging.h"
#include "data/templates_data.h"
#include "delay_proxy.h"
#include "engine_test_support.h"

namespace {

namespace tt = tarnwick::testing;
using tarnwick::Record;

struct KillCase {
  const char* name;
  int round_trip_ms;
  bool lose_answers;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class ProcessorKillIT : public ::testing::TestWithParam<KillCase> {
 protected:
  void SetUp() override {
    if (GetParam().lose_answers) {
      TARNWICK_REQUIRE_FAULTS();
    } else {
      TARNWICK_REQUIRE_BACKEND();
    }
  }
};

long count_of(const std::string& sql, const std::string& account) {
  return std::stol(tt::sql_exec(sql, {account}).at(0)["n"].get<std::string>());
}

TEST_P(ProcessorKillIT, EachStagedRowGetsOneRecordAndNoNumberIsLost) {
  const KillCase& c = GetParam();
  constexpr int kRows = 150;
  const int trials = [] {
    const char* v = std::getenv("TARNWICK_KILL_TRIALS");
    return v ? std::max(1, std::atoi(v)) : 4;
  }();
  std::random_device rd;
  const unsigned seed = rd();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  const auto account = tt::create_account();
  // A docket template for every fifth row, the rest without a template.
  const std::string docket_template =
      tt::sql_exec(
          "insert into public.wtn_import_templates (user_id, primary_admin_id, name, wtn_type) "
          "values ($1::uuid, $1::uuid, 'Dockets', 'season_ticket_docket') returning id::text as id",
          {account.user_id})
          .at(0)["id"]
          .get<std::string>();
  tt::sql_exec(
      "insert into public.wtn_import_staging (user_id, primary_admin_id, status, validation_status, "
      "row_number, "
      "template_id, mapped_data, created_at) select $1::uuid, $1::uuid, 'staged', 'valid', g, "
      "case when g % 5 = 0 then $2::uuid end, jsonb_build_object('ticket_id', 'K-' || g, 'net_weight', g, "
      "'company_name', 'Co', 'date_in', '2025-03-04T08:15:00'), now() - make_interval(secs => g) "
      "from generate_series(1, $3::int) g",
      {account.user_id, docket_template, std::to_string(kRows)});

  auto client = engine_test::client_for(account);
  const Record first_load = tarnwick::fetch_staged_records(*client, "", 1000);
  ASSERT_EQ(first_load.size(), static_cast<std::size_t>(kRows));

  std::unique_ptr<fake::DelayProxy> proxy;
  if (c.round_trip_ms > 0)
    proxy = std::make_unique<fake::DelayProxy>(tt::backend_url(), std::chrono::milliseconds(c.round_trip_ms));
  std::vector<std::string> env = {"TW_CHILD_EMAIL=" + account.email, "TW_CHILD_PASSWORD=" + account.password};
  if (proxy) env.push_back("TARNWICK_SUPABASE_URL=" + proxy->url());

  int killed_mid_submission = 0;
  for (int t = 0; t < trials; ++t) {
    if (c.lose_answers) {
      tt::FaultRule f;
      f.user_id = account.user_id;
      f.path_prefix = "/rest/v1/rpc/process_staged_batch";
      f.action = "close_after";
      f.count = 1 + static_cast<int>(rng() % 2);
      tt::add_fault(f);
    }
    fake::ChildProcess child(TW_PROCESSOR_CHILD, {}, env);
    auto line = child.next_line();
    ASSERT_TRUE(line) << "the child said nothing";
    ASSERT_EQ(line->rfind("READY ", 0), 0u) << *line;
    const int left = std::stoi(line->substr(6));
    // Kill after a random number of rows reported done, then a random part of a batch's time.
    const int kill_after = left > 0 ? static_cast<int>(rng() % static_cast<unsigned>(left)) : 0;
    int rows_seen = 0;
    bool ended = false;
    while (rows_seen < kill_after) {
      line = child.next_line();
      if (!line || line->rfind("DONE", 0) == 0) {
        ended = true;
        break;
      }
      ASSERT_NE(line->rfind("FAILED", 0), 0u) << *line;
      if (line->rfind("ROW ", 0) == 0) rows_seen = std::stoi(line->substr(4));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (3000u + 40000u * (c.round_trip_ms > 0))));
    if (!ended && left > 0) ++killed_mid_submission;
    child.kill();
    // After any kill: no staged row with two records, no record without its row marked.
    EXPECT_EQ(
        count_of("select count(*)::text as n from public.wtn_import_staging s where s.primary_admin_id = "
                 "$1::uuid and ((select count(*) from public.wtn_notes w where w.staging_id = s.id) + "
                 "(select count(*) from public.tw_dockets d where d.staging_id = s.id)) <> "
                 "(case when s.status = 'imported' then 1 else 0 end)",
                 account.user_id),
        0)
        << "after kill " << t;
  }
  EXPECT_GE(killed_mid_submission, 1);
  if (c.lose_answers) {
    // Faults a killed child never met are spent with empty calls (nothing to write).
    const std::string token = tt::sign_in(account);
    for (int i = 0; i < 20; ++i) {
      const auto r = tt::http_request("POST", "/rest/v1/rpc/process_staged_batch", R"({"p_rows":[]})",
                                      tt::api_headers(token));
      if (r.status == 200) break;
    }
  }

  // The clean submission, of every row as first loaded: the written ones come back done.
  const Record res =
      tarnwick::process_staged_records(*client, first_load, tarnwick::fetch_import_templates_full(*client),
                                       tarnwick::fetch_own_profile(*client));
  EXPECT_EQ(res["fail_count"], 0) << (res["errors"].empty() ? "" : res["errors"][0].dump());
  EXPECT_EQ(res["wtn_count"], kRows - kRows / 5);
  EXPECT_EQ(res["docket_count"], kRows / 5);

  const std::string a = account.user_id;
  EXPECT_EQ(
      count_of("select count(*)::text as n from public.wtn_import_staging where primary_admin_id = $1::uuid "
               "and status <> 'imported'",
               a),
      0);
  EXPECT_EQ(count_of("select count(*)::text as n from public.wtn_notes where primary_admin_id = $1::uuid", a),
            kRows - kRows / 5);
  EXPECT_EQ(
      count_of("select count(*)::text as n from public.tw_dockets where primary_admin_id = $1::uuid", a),
      kRows / 5);
  EXPECT_EQ(
      count_of("select count(distinct staging_id)::text as n from (select staging_id from public.wtn_notes "
               "where primary_admin_id = $1::uuid union all select staging_id from public.tw_dockets where "
               "primary_admin_id = $1::uuid) r",
               a),
      kRows);
  // Numbers: each used once, none skipped (a row's number commits or rolls back with it).
  EXPECT_EQ(
      count_of("select count(distinct note_number)::text as n from public.wtn_notes where primary_admin_id = "
               "$1::uuid and note_number = 'TES-' || lpad(substr(note_number, 5), 6, '0') and "
               "substr(note_number, 5)::int between 1 and 120",
               a),
      kRows - kRows / 5);
  EXPECT_EQ(count_of("select count(distinct docket_number)::text as n from public.tw_dockets where "
                     "primary_admin_id = $1::uuid and docket_number::int between 1 and 30",
                     a),
            kRows / 5);
  // Each staged row names the number of its own record.
  EXPECT_EQ(count_of("select count(*)::text as n from public.wtn_import_staging s join public.wtn_notes w on "
                     "w.staging_id = s.id where s.primary_admin_id = $1::uuid and s.wtn_id = w.id and "
                     "s.wtn_note_number = w.note_number",
                     a),
            kRows - kRows / 5);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessorKillIT,
                         ::testing::Values(KillCase{"direct", 0, false},
                                           KillCase{"round_trip_30ms", 30, false},
                                           KillCase{"lost_answers", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
