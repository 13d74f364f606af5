// Reading the movement lists past the backend's cap on rows per request.
#include <gtest/gtest.h>

#include <regex>

#include "data/movements_data.h"
#include "fake_account.h"

using fake::FakeAccount;
using fake::json_response;
using fake::Seen;
using namespace tarnwick;

namespace {

// Serves `total` rows (ids r0000 newest ... ) from offset/limit, never more than
// `cap` per request, as the backend does.
std::optional<Response> serve(const Seen& s, int total, int cap) {
  std::smatch m;
  long long offset = 0, limit = cap;
  // The group before the name lets it match only at the start of the query or after an ampersand,
  // so a longer key that merely ends in the same word is not picked up. A missing parameter keeps
  // its default: offset 0, limit `cap`.
  if (std::regex_search(s.query, m, std::regex("(?:^|&)offset=(\\d+)"))) offset = std::stoll(m[1]);
  if (std::regex_search(s.query, m, std::regex("(?:^|&)limit=(\\d+)"))) limit = std::stoll(m[1]);
  Record rows = Record::array();
  // The smaller of limit and cap bounds the page. With total 2500, offset 2000 and limit 500 this
  // gives r2000 to r2499; an offset at or past `total` gives an empty array, not an error.
  for (long long i = offset; i < total && i < offset + std::min<long long>(limit, cap); ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "r%04lld", i);
    rows.push_back(Record{{"id", id}});
  }
  return json_response(200, rows);
}

// Turns each recorded request into "offset+limit", in the order of `data_requests()`, with "-" for
// a parameter the query lacks, so that a test can compare the whole paging sequence at once.
std::vector<std::string> ranges(const FakeAccount& f) {
  std::vector<std::string> out;
  std::smatch m;
  for (const auto& s : f.data_requests()) {
    std::string q = s.query;
    std::string offset = std::regex_search(q, m, std::regex("(?:^|&)offset=(\\d+)")) ? m[1].str() : "-";
    std::string limit = std::regex_search(q, m, std::regex("(?:^|&)limit=(\\d+)")) ? m[1].str() : "-";
    out.push_back(offset + "+" + limit);
  }
  return out;
}

}  // namespace

// A full page cannot show that the list has ended, so 1000 rows under a limit of 2000 cost a
// second, empty read. With 300 rows and limit 1000 one read fills the request. The last range
// shrinks to what is still wanted (2000+500 for 2500), and limit 0 sends nothing.
TEST(MovementsRanged, ReadsInRangesUpToTheLimit) {
  struct Case {
    int total, limit;
    size_t want_rows;
    std::vector<std::string> want_ranges;
  };
  const Case cases[] = {
      {2500, 2000, 2000, {"0+1000", "1000+1000"}},
      {1500, 2000, 1500, {"0+1000", "1000+1000"}},
      {1000, 2000, 1000, {"0+1000", "1000+1000"}},
      {300, 1000, 300, {"0+1000"}},
      {5000, 2500, 2500, {"0+1000", "1000+1000", "2000+500"}},
      {10, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.limit));
    FakeAccount f;
    f.answer = [&](const Seen& s) { return serve(s, c.total, 1000); };
    const Record rows = fetch_movement_wtns_ranged(*f.client, "", c.limit);
    EXPECT_EQ(rows.size(), c.want_rows);
    // Newest first and without gaps: the last row is the oldest one asked for.
    if (!rows.empty()) {
      char last[32];
      std::snprintf(last, sizeof last, "r%04zu", c.want_rows - 1);
      EXPECT_EQ(rows.back()["id"], last);
    }
    EXPECT_EQ(ranges(f), c.want_ranges);
  }
}

TEST(MovementsRanged, KeepsTheQueriesAndAddsATieBreak) {
  FakeAccount f;
  // With no rows to serve, each function stops after its first range, which leaves exactly one
  // request per function, in call order.
  f.answer = [](const Seen& s) { return serve(s, 0, 1000); };
  fetch_movement_wtns_ranged(*f.client, "", 1000);
  fetch_movement_dockets_ranged(*f.client, "", 1000);
  const auto seen = f.data_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/rest/v1/wtn_notes");
  EXPECT_NE(seen[0].query.find("note_type=neq.season_ticket"), std::string::npos);
  // Rows sharing a `created_at` have no fixed order between two requests, so paging by offset
  // could skip or repeat them. The id as second key settles the order.
  EXPECT_NE(seen[0].query.find("order=created_at.desc,id.desc"), std::string::npos) << seen[0].query;
  EXPECT_EQ(seen[1].path, "/rest/v1/tw_dockets");
  EXPECT_NE(seen[1].query.find("season_ticket:wtn_notes!season_ticket_id(note_number)"), std::string::npos);
  EXPECT_NE(seen[1].query.find("source_wtn_id=is.null"), std::string::npos);
  EXPECT_NE(seen[1].query.find("order=created_at.desc,id.desc"), std::string::npos) << seen[1].query;
}

TEST(MovementsRanged, ARowSeenTwiceIsKeptOnce) {
  FakeAccount f;
  // A newer row arrives between the two reads: the second range starts one row earlier.
  f.answer = [](const Seen& s) -> std::optional<Response> {
    // The first read gives r0 to r999 and the second r999 to r1003: 1005 rows received, 1004
    // distinct ids.
    const bool second = s.query.find("offset=1000") != std::string::npos;
    Record rows = Record::array();
    for (int i = 0; i < (second ? 5 : 1000); ++i)
      rows.push_back(Record{{"id", "r" + std::to_string(second ? 999 + i : i)}});
    return json_response(200, rows);
  };
  const Record rows = fetch_movement_dockets_ranged(*f.client, "", 2000);
  EXPECT_EQ(rows.size(), 1004u);
}

TEST(MovementsRanged, AFailureReachesTheCaller) {
  FakeAccount f;
  f.answer = [](const Seen& s) -> std::optional<Response> {
    // The first range succeeds and the second fails. The caller must get the exception, not the
    // 1000 rows already read as if they were the full list.
    if (s.query.find("offset=1000") != std::string::npos) return fake::error_response(500, "boom");
    return serve(s, 3000, 1000);
  };
  EXPECT_THROW(fetch_movement_wtns_ranged(*f.client, "", 2000), BackendError);
}
