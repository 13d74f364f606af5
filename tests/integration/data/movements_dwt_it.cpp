// Movement and DWT reads, the credentials marker, the run log and the flag.
#include <set>

#include "data/dwt_data.h"
#include "data/movements_data.h"
#include "it_data.h"

using namespace dit;
using namespace tarnwick;

namespace {
// The admin id fills user_id, created_by and primary_admin_id alike. date_in_age is a PostgreSQL
// interval counted back from now, so "3 days" gives a docket that came in three days ago; nullopt
// for either link stores NULL.
std::string insert_docket(const std::string& admin, ts::SqlParam season_ticket, ts::SqlParam source_wtn,
                          const std::string& date_in_age, const std::string& number) {
  return sql_value(
      "insert into public.tw_dockets (docket_number, user_id, created_by, primary_admin_id, "
      "season_ticket_id, "
      "source_wtn_id, company_name, net_weight_kg, date_in) "
      "values ($1, $2::uuid, $2::uuid, $2::uuid, $3::uuid, $4::uuid, 'Producer Co', 1000, "
      "(now() - $5::interval)::timestamp) returning id::text",
      {number, admin, season_ticket, source_wtn, date_in_age});
}
// For checks where the order is not part of the expectation; duplicates would collapse here too.
std::set<std::string> id_set(const Record& rows) {
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(r["id"].get<std::string>());
  return out;
}
}  // namespace

TEST(MovementsIt, SeasonTicketsAreOnlyTheCompleteOnes) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  // One note matches on both type and status, and the next two each miss on one of them, so a
  // filter that forgot either condition would return an extra id.
  const std::string complete = insert_note({owner.id(), "season_ticket", "complete"});
  insert_note({owner.id(), "season_ticket", "draft"});
  insert_note({owner.id(), "single", "complete"});
  Record got = fetch_season_tickets(owner.c());
  EXPECT_EQ(id_set(got), std::set<std::string>{complete});
  EXPECT_EQ(got[0]["producer_details"]["name"], "Producer Co");
  // Counts the fields of the row, so a change to the selected columns shows up here.
  EXPECT_EQ(got[0].size(), 7u);
}

TEST(MovementsIt, NotesListLeavesSeasonTicketsOutAndKeepsOldOnesOutOfTheDwtWindow) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  User seat = new_seat(owner);
  // The ages decide the outcome: 1 day is inside the default DWT window and 13 months is outside
  // it. The season ticket is 2 days old, so its absence below is due to its type and not its age.
  const std::string recent = insert_note({owner.id(), "single", "complete", "", "1 day"});
  const std::string old = insert_note({owner.id(), "single", "complete", "", "13 months"});
  insert_note({owner.id(), "season_ticket", "complete", "", "2 days"});
  Record moves = fetch_movement_wtns(owner.c());
  EXPECT_EQ(texts(moves, "id"), (std::vector<std::string>{recent, old}));
  // The seat user owns none of these notes but must get the same list as the owner.
  EXPECT_EQ(texts(fetch_movement_wtns(seat.c()), "id"), (std::vector<std::string>{recent, old}));
  EXPECT_EQ(fetch_movement_wtns(owner.c(), "", 1).size(), 1u);
  Record dwt = fetch_dwt_wtns(owner.c());
  EXPECT_EQ(texts(dwt, "id"), std::vector<std::string>{recent});
  EXPECT_EQ(dwt[0]["dwt_status"], "pending");
  // With 14 as the third argument the window reaches past the 13-month note, so it comes back.
  EXPECT_EQ(texts(fetch_dwt_wtns(owner.c(), "", 14), "id"), (std::vector<std::string>{recent, old}));
}

TEST(MovementsIt, DocketsFromANoteAreOnlyInTheDwtWindowAndTheTicketIsJoined) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  const std::string ticket =
      insert_note({owner.id(), "season_ticket", "complete", "ST-" + ts::random_hex(4)});
  const std::string note = insert_note({owner.id()});
  // Four dockets cover the cases: no links, a season ticket, a source note, and one too old for
  // the window. Their distinct ages also fix the order expected from the DWT list.
  const std::string plain = insert_docket(owner.id(), std::nullopt, std::nullopt, "3 days", "1");
  const std::string on_ticket = insert_docket(owner.id(), ticket, std::nullopt, "2 days", "2");
  const std::string from_note = insert_docket(owner.id(), std::nullopt, note, "1 day", "3");
  const std::string old = insert_docket(owner.id(), std::nullopt, std::nullopt, "13 months", "4");

  Record moves = fetch_movement_dockets(owner.c());
  // from_note is missing here: a docket made from a note is left out of the movements, while age
  // does not matter, so old is present.
  EXPECT_EQ(id_set(moves), (std::set<std::string>{plain, on_ticket, old}));
  for (const auto& d : moves) {
    // The key must exist even without a ticket, with null as its value. The assertion stops the
    // test first because reading a missing key through a const reference is not defined.
    ASSERT_TRUE(d.contains("season_ticket"));
    if (d["id"] == on_ticket)
      EXPECT_EQ(d["season_ticket"],
                (Record{{"note_number", sql_value("select note_number from public.wtn_notes "
                                                  "where id = $1::uuid",
                                                  {ticket})}}));
    else
      EXPECT_TRUE(d["season_ticket"].is_null());
  }
  // The opposite selection to the movements: from_note is in and old is out.
  Record dwt = fetch_dwt_dockets(owner.c());
  EXPECT_EQ(texts(dwt, "id"), (std::vector<std::string>{from_note, on_ticket, plain}));  // date_in descending
  EXPECT_EQ(dwt[0].size(), 19u);
}

TEST(DwtIt, CredentialsMarkerOnlyForANonEmptyCode) {
  TARNWICK_REQUIRE_BACKEND();
  struct Case {
    const char* name;
    std::optional<std::optional<std::string>> code;  // no row / row with code (nullopt = SQL null)
    bool marker;
  };
  // The inner type is spelled out to get a row whose code is NULL: an empty
  // std::optional<std::string> fills the outer optional, while a bare std::nullopt leaves the
  // outer one empty and no row is inserted.
  for (const Case& k : std::vector<Case>{{"no row", std::nullopt, false},
                                         {"null code", std::optional<std::string>{}, false},
                                         {"empty code", std::optional<std::string>{""}, false},
                                         {"a code", std::optional<std::string>{"defra-secret-123"}, true}}) {
    SCOPED_TRACE(k.name);
    // A new account per case, so that a row from the case before cannot influence this one.
    User owner = new_owner();
    if (k.code)
      sql("insert into public.dwt_credentials (user_id, api_code) values ($1::uuid, $2)",
          {owner.id(), *k.code});
    Record got = fetch_dwt_credentials(owner.c());
    if (k.marker) {
      // The reader learns that a code is configured but never gets the code, so the two searches
      // check the dumped text for the marker word and for a part of the stored code.
      EXPECT_EQ(got, kDwtCredentialsMarker);
      EXPECT_NE(got.dump().find("configured"), std::string::npos);
      EXPECT_EQ(got.dump().find("defra-secret"), std::string::npos);
      // The seat user's account has the code as well.
      User seat = new_seat(owner);
      EXPECT_EQ(fetch_dwt_credentials(seat.c()), kDwtCredentialsMarker);
    } else {
      // No row, a NULL code and an empty code all look the same to the caller: null.
      EXPECT_TRUE(got.is_null());
    }
  }
}

TEST(DwtIt, RunLogIsNewestFirstFiveAtATime) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  // Row g is g minutes old and has records_found = g, so the age can be read off the count: newest
  // first must start 1, 2, 3.
  sql("insert into public.tw_auto_dwt_log (admin_id, run_at, records_found, records_submitted, "
      "records_skipped) "
      "select $1::uuid, now() - make_interval(mins => g), g, g - 1, 1 from generate_series(1, 7) g",
      {owner.id()});
  Record log = fetch_dwt_log(owner.c());
  ASSERT_EQ(log.size(), 5u);
  // Of the seven rows the default returns the five newest, with counts 1 to 5; 6 and 7 are the
  // ones cut off.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(log[i]["records_found"], i + 1);
  EXPECT_EQ(log[0].size(), 5u);
  EXPECT_EQ(fetch_dwt_log(owner.c(), "", 10).size(), 7u);
  User fresh = new_owner();
  // An account without runs gives an empty array, not null.
  EXPECT_EQ(fetch_dwt_log(fresh.c()), Record::array());
}

TEST(DwtIt, FlagForResubmissionPicksTheTableByKind) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  const std::string note = insert_note({owner.id()});
  const std::string docket = insert_docket(owner.id(), std::nullopt, std::nullopt, "1 day", "9");
  // Both rows start as failed, so after each call the row that should have been left alone can be
  // told from the one that was flagged.
  sql("update public.wtn_notes set dwt_status = 'failed' where id = $1::uuid", {note});
  sql("update public.tw_dockets set dwt_status = 'failed' where id = $1::uuid", {docket});
  flag_dwt_resubmit(owner.c(), docket, "docket");
  EXPECT_EQ(sql_value("select dwt_status from public.tw_dockets where id = $1::uuid", {docket}),
            "pending_resubmission");
  EXPECT_EQ(sql_value("select dwt_status from public.wtn_notes where id = $1::uuid", {note}), "failed");
  flag_dwt_resubmit(owner.c(), note, "wtn");
  EXPECT_EQ(sql_value("select dwt_status from public.wtn_notes where id = $1::uuid", {note}),
            "pending_resubmission");
  // An id of the other table under the wrong kind changes nothing and is no error.
  sql("update public.wtn_notes set dwt_status = 'failed' where id = $1::uuid", {note});
  flag_dwt_resubmit(owner.c(), note, "docket");
  EXPECT_EQ(sql_value("select dwt_status from public.wtn_notes where id = $1::uuid", {note}), "failed");
  // Unlike a well-formed id that matches nothing, a malformed one is refused by the backend and
  // surfaces as an exception.
  EXPECT_THROW(flag_dwt_resubmit(owner.c(), "not-a-uuid", "wtn"), BackendError);
}
