/*
 * Checks how raw WTN and docket rows become MovementRecords of one shape. The first tests pin the
 * helpers that read numbers, dates and status texts; the later ones pin _normalize_wtn and
 * _normalize_docket, where the same rules show in the results: an unreadable weight is zero, an
 * unreadable date is absent and a missing text is a dash. The normalizer tables start from a full
 * row and its record, then alter the row and the record side by side, so a failing case points to
 * one rule.
 */
#include "movements/movements.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using namespace std::chrono;

namespace {

year_month_day ymd(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

// Gives an absent date a printable form, so a mismatch is readable and two absent dates compare
// equal.
std::string show(const std::optional<year_month_day>& d) { return d ? fmt_iso_date(*d) : "null"; }

}  // namespace

TEST(SafeFloat, ReadsNumbersAndDecimalTextsElseZero) {
  struct Case {
    Record v;
    double want;
  };
  // White space at the ends is dropped, and what is left must be a number as a whole: "12 kg"
  // gives 0, not 12. The words nan and inf and the form 0x10 are refused although the C library's
  // strtod reads them, so a text cannot bring in a weight that is not finite.
  const Case cases[] = {
      {nullptr, 0.0},
      {12.5, 12.5},
      {40, 40.0},
      {-7, -7.0},
      {Record(std::uint64_t{18}), 18.0},
      {true, 1.0},
      {false, 0.0},
      {"12.5", 12.5},
      {"  40  ", 40.0},
      {"\xC2\xA0"
       "40\t",
       40.0},  // Unicode white space at the ends
      {"1e3", 1000.0},
      {"2.5E-1", 0.25},
      {"-3.5", -3.5},
      {"+2", 2.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1,234", 0.0},
      {"12 kg", 0.0},
      {"", 0.0},
      {"   ", 0.0},
      {"abc", 0.0},
      {"nan", 0.0},
      {"inf", 0.0},
      {"-Infinity", 0.0},
      {"1e999", 0.0},  // overflow is unreadable, not infinite
      {"0x10", 0.0},
      {"1e", 0.0},
      {"e3", 0.0},
      {".", 0.0},
      {"--1", 0.0},
      {"1 2", 0.0},
      {"1_000", 0.0},
      {Record::array({1}), 0.0},
      {Record{{"a", 1}}, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(_safe_float(c.v), c.want) << c.v.dump();
}

TEST(ParseIsoDate, TakesTheDateAsWritten) {
  struct Case {
    Record raw;
    std::optional<year_month_day> want;
  };
  // No shift to UTC or local time takes place: 23:30 at -05:00 on 1 March is already 2 March in
  // UTC, yet the result is 1 March. Without a T anything may follow the first ten characters; with
  // one, the whole text has to parse. A number is not read as a date, even 20250301.
  const Case cases[] = {
      {"2025-03-01T23:30:00-05:00", ymd(2025, 3, 1)},
      {"2025-03-01T00:00:00+00:00", ymd(2025, 3, 1)},
      {"2025-03-04T09:15:27.123456+00:00", ymd(2025, 3, 4)},
      {"2025-03-04T09:15:27.123456789Z", ymd(2025, 3, 4)},  // fraction of any length
      {"2025-03-04T09:15Z", ymd(2025, 3, 4)},
      {"2025-03-04T09:15:27", ymd(2025, 3, 4)},
      {"2025-03-04T09:15:27+0530", ymd(2025, 3, 4)},
      {"2025-03-04T09:15:27+05", ymd(2025, 3, 4)},
      {"2025-03-01 10:00:00+00", ymd(2025, 3, 1)},  // no T: the first ten characters
      {"2025-03-01", ymd(2025, 3, 1)},
      {"2024-02-29 anything", ymd(2024, 2, 29)},
      // A T that is no valid date-time: no fallback to the first ten characters.
      {"2025-03-01Tuesday", std::nullopt},
      {"2025-03-01T25:00:00", std::nullopt},
      {"2025-03-01T10:00:00+24:00", std::nullopt},
      {"2025-03-01T10:00:00 ", std::nullopt},
      {"2025-03-01T10", std::nullopt},
      {"2025-02-29", std::nullopt},
      {"2025-3-1", std::nullopt},
      {"01/03/2025", std::nullopt},
      {"20250301", std::nullopt},
      {"Z", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {0, std::nullopt},
      {false, std::nullopt},
      {20250301, std::nullopt},
      {true, std::nullopt},
      {Record::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(show(_parse_iso_date(c.raw)), show(c.want)) << c.raw.dump();
}

TEST(ParseIsoDateTime, SplitsOffFromWallTime) {
  auto dt = _parse_iso_datetime("2025-03-01T23:30:00.5-05:30");
  ASSERT_TRUE(dt);
  // Half a second comes back as six digits, and the offset leaves the wall time unchanged.
  EXPECT_EQ(iso_local(dt->wall), "2025-03-01T23:30:00.500000");
  ASSERT_TRUE(dt->offset);
  // The offset is in minutes and its sign covers both parts: -(5 * 60 + 30) = -330.
  EXPECT_EQ(dt->offset->count(), -330);
  auto plain = _parse_iso_datetime("2025-03-01T23:30");
  ASSERT_TRUE(plain);
  // No offset is a different result from a zero offset, which is what Z gives below.
  EXPECT_FALSE(plain->offset);
  EXPECT_EQ(_parse_iso_datetime("2025-03-01T23:30Z")->offset->count(), 0);
  // This parser is stricter than _parse_iso_date, which accepts a space in place of the T.
  // One-digit parts, 60 offset minutes and a doubled Z are refused too.
  for (const char* bad : {"2025-03-01 23:30", "2025-03-01T23:30+1", "2025-03-01T23:30+01:5",
                          "2025-03-01T23:30+01:60", "2025-03-01T23:30ZZ", "2025-03-01T23:3"})
    EXPECT_FALSE(_parse_iso_datetime(bad)) << bad;
}

TEST(TitleCase, UpperAfterNonLetterLowerElsewhere) {
  // Digits, underscores and apostrophes are not letters, so the letter after them is raised: "1st"
  // becomes "1St". The rule works on Unicode letters, not bytes. The digraph shows that title case
  // is meant and not upper case, as the two forms of that letter differ.
  const std::pair<const char*, const char*> cases[] = {
      {"complete", "Complete"},
      {"ACTIVE", "Active"},
      {"in_progress", "In_Progress"},
      {"pending resubmission", "Pending Resubmission"},
      {"1st load", "1St Load"},
      {"o'neil", "O'Neil"},
      {"\xC3\x84RGER gmbh", "\xC3\x84rger Gmbh"},  // ÄRGER gmbh -> Ärger Gmbh
      {"\xCE\xA3\xCE\x99\xCE\x93\xCE\x9C\xCE\x91", "\xCE\xA3\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1"},
      {"\xC7\x86"
       "emal",
       "\xC7\x85"
       "emal"},  // the digraph dž takes its title form
      {"", ""},
      {"--", "--"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(_title_case(in), want) << in;
}

namespace {

// want is the complete record, so a case also checks that the fields it does not mention keep
// their values.
struct WtnCase {
  const char* name;
  Record row;
  MovementRecord want;
};

// Both sources of a fallback are filled with different values, so a result tells which one was
// read: "Acme Ltd" against "Acme Trading", and 1 March against 4 March. The carrier and consignee
// names must not turn up in the record.
Record full_wtn() {
  return Record{
      {"id", "w1"},
      {"note_number", "ACM-000123"},
      {"status", "complete"},
      {"created_at", "2025-03-04T09:15:27.123456+00:00"},
      {"producer_details", {{"name", "Acme Ltd"}, {"business_name", "Acme Trading"}}},
      {"carrier_details", {{"name", "Haul Co"}}},
      {"consignee_details", {{"name", "Tip Site"}}},
      {"waste_details", {{"waste_name", "Mixed soil"}, {"waste_ewc", "17 05 04"}, {"is_hazardous", false}}},
      {"transfer_details", {{"transfer_date", "2025-03-01T00:00:00+00:00"}, {"net_weight", 12500}}},
  };
}

// The row is taken by value, so a case edits its own copy. The pointer reaches nested keys, such
// as /waste_details/is_hazardous.
Record with(Record r, const Record::json_pointer& at, Record v) {
  r[at] = std::move(v);
  return r;
}

// Takes out a top-level key, or with sub given just that key inside it. In the second form key
// must hold an object, since erasing by key from another kind of value throws. An absent key and a
// null one are separate inputs, and the table below tries both.
Record without(Record r, const std::string& key, const std::string& sub = "") {
  if (sub.empty())
    r.erase(key);
  else
    r[key].erase(sub);
  return r;
}

}  // namespace

TEST(NormalizeWtn, FieldsAndFallbacks) {
  // Filled by position, so the values must stay in the order of MovementRecord's fields. The date
  // is the transfer date, not the creation date, and "complete" has become "Complete".
  const MovementRecord base{"w1",    "ACM-000123", "Acme Ltd", "Mixed soil",   "17 05 04",
                            12500.0, "Complete",   "WTN",      ymd(2025, 3, 1)};
  // Applies fn to a copy of base, so a case states only what differs from the full row.
  auto changed = [&](auto fn) {
    MovementRecord m = base;
    fn(m);
    return m;
  };
  using P = Record::json_pointer;
  const std::string dash(kDash);
  // An empty text counts as missing: an empty note number gives "WTN-" plus the id, and an empty
  // producer name gives way to business_name. The boolean true and the text "TRUE" mark a load as
  // hazardous, but the number 1 does not. created_at steps in only when the transfer date is
  // missing or empty; the unreadable "soon" leaves the record without a date.
  const WtnCase cases[] = {
      {"full row", full_wtn(), base},
      {"no note number", without(full_wtn(), "note_number"),
       changed([](MovementRecord& m) { m.ref = "WTN-w1"; })},
      {"empty note number", with(full_wtn(), P("/note_number"), ""),
       changed([](MovementRecord& m) { m.ref = "WTN-w1"; })},
      {"empty producer name", with(full_wtn(), P("/producer_details/name"), ""),
       changed([](MovementRecord& m) { m.producer = "Acme Trading"; })},
      {"no producer details", without(full_wtn(), "producer_details"),
       changed([&](MovementRecord& m) { m.producer = dash; })},
      {"producer details null", with(full_wtn(), P("/producer_details"), nullptr),
       changed([&](MovementRecord& m) { m.producer = dash; })},
      {"no waste details", without(full_wtn(), "waste_details"), changed([&](MovementRecord& m) {
         // One missing object affects both texts. The hazard flag goes with it, and the label
         // stays plain "WTN".
         m.waste = dash;
         m.ewc = dash;
       })},
      {"hazardous true", with(full_wtn(), P("/waste_details/is_hazardous"), true),
       changed([](MovementRecord& m) { m.type_label = "Hazardous WTN"; })},
      {"hazardous TRUE text", with(full_wtn(), P("/waste_details/is_hazardous"), "TRUE"),
       changed([](MovementRecord& m) { m.type_label = "Hazardous WTN"; })},
      {"hazardous text false", with(full_wtn(), P("/waste_details/is_hazardous"), "false"), base},
      {"hazardous number 1", with(full_wtn(), P("/waste_details/is_hazardous"), 1), base},
      {"hazardous null", with(full_wtn(), P("/waste_details/is_hazardous"), nullptr), base},
      {"hazardous missing", without(full_wtn(), "waste_details", "is_hazardous"), base},
      {"weight text", with(full_wtn(), P("/transfer_details/net_weight"), "12.5"),
       changed([](MovementRecord& m) { m.net_kg = 12.5; })},
      {"weight with comma", with(full_wtn(), P("/transfer_details/net_weight"), "1,234"),
       changed([](MovementRecord& m) { m.net_kg = 0; })},
      {"weight empty text", with(full_wtn(), P("/transfer_details/net_weight"), ""),
       changed([](MovementRecord& m) { m.net_kg = 0; })},
      {"weight null", with(full_wtn(), P("/transfer_details/net_weight"), nullptr),
       changed([](MovementRecord& m) { m.net_kg = 0; })},
      {"status in capitals", with(full_wtn(), P("/status"), "IN_PROGRESS"),
       changed([](MovementRecord& m) { m.status = "In_Progress"; })},
      {"status null", with(full_wtn(), P("/status"), nullptr),
       changed([&](MovementRecord& m) { m.status = dash; })},
      {"no transfer date: created time", without(full_wtn(), "transfer_details", "transfer_date"),
       changed([](MovementRecord& m) { m.date = ymd(2025, 3, 4); })},
      {"empty transfer date: created time", with(full_wtn(), P("/transfer_details/transfer_date"), ""),
       changed([](MovementRecord& m) { m.date = ymd(2025, 3, 4); })},
      {"transfer date no date: created not tried",
       with(full_wtn(), P("/transfer_details/transfer_date"), "soon"),
       changed([](MovementRecord& m) { m.date = std::nullopt; })},
      {"neither date", without(without(full_wtn(), "created_at"), "transfer_details", "transfer_date"),
       changed([](MovementRecord& m) { m.date = std::nullopt; })},
      {"numeric id", with(without(full_wtn(), "note_number"), P("/id"), 42), changed([](MovementRecord& m) {
         // A numeric id is turned into text first, and the fallback reference is built from that
         // text.
         m.id = "42";
         m.ref = "WTN-42";
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing field by field makes a failure name the field, and lets the weight be compared as
    // a floating-point value.
    MovementRecord got = _normalize_wtn(c.row);
    EXPECT_EQ(got.id, c.want.id);
    EXPECT_EQ(got.ref, c.want.ref);
    EXPECT_EQ(got.producer, c.want.producer);
    EXPECT_EQ(got.waste, c.want.waste);
    EXPECT_EQ(got.ewc, c.want.ewc);
    EXPECT_DOUBLE_EQ(got.net_kg, c.want.net_kg);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.type_label, c.want.type_label);
    EXPECT_EQ(show(got.date), show(c.want.date));
  }
}

TEST(NormalizeWtn, EmptyRowGivesPlaceholders) {
  MovementRecord m = _normalize_wtn(Record::object());
  const std::string dash(kDash);
  // A missing id stays empty and does not become a dash, which leaves the reference as the bare
  // prefix "WTN-".
  EXPECT_EQ(m, (MovementRecord{"", "WTN-", dash, dash, dash, 0.0, dash, "WTN", std::nullopt}));
  // A row that is not an object at all is read as an empty one.
  EXPECT_EQ(_normalize_wtn(Record::array()), m);
}

TEST(NormalizeDocket, FieldsAndFallbacks) {
  // The docket number is a number and the weight a text, so the unedited row already covers both
  // conversions. date_in and created_at are a day apart, to show which one was used.
  const Record full{
      {"id", "d1"},
      {"docket_number", 57},
      {"company_name", "Acme Ltd"},
      {"product_name", "Topsoil"},
      {"ewc_code", "17 05 04"},
      {"net_weight_kg", "8200.5"},
      {"date_in", "2025-06-02T07:10:00"},
      {"status", "active"},
      {"created_at", "2025-06-03T10:00:00+00:00"},
      {"season_ticket_id", "st1"},
      {"season_ticket", {{"note_number", "ACM-000900"}}},
  };
  const std::string dash(kDash);
  // edit changes the raw row and want makes the matching change to the expected record; either may
  // do nothing, as in the first case.
  struct Case {
    const char* name;
    std::function<void(Record&)> edit;
    std::function<void(MovementRecord&)> want;
  };
  // A text docket number keeps its leading zeros: "0057" gives "#0057". An unreadable weight is
  // zero here too, as "8,200" has a comma.
  const Case cases[] = {
      {"season ticket docket", [](Record&) {}, [](MovementRecord&) {}},
      {"no season ticket",
       [](Record& r) {
         // Both keys have to go for a plain docket. Dropping the joined ticket alone changes only
         // the reference, and emptying the id changes only the label, as the cases below show.
         r.erase("season_ticket");
         r.erase("season_ticket_id");
       },
       [](MovementRecord& m) {
         m.ref = "#57";
         m.type_label = "Docket";
       }},
      // The label follows the id, the reference the joined note number.
      {"season ticket gone", [](Record& r) { r["season_ticket"] = nullptr; },
       [](MovementRecord& m) { m.ref = "#57"; }},
      {"season ticket without note", [](Record& r) { r["season_ticket"] = Record::object(); },
       [](MovementRecord& m) { m.ref = "#57"; }},
      {"empty season ticket id", [](Record& r) { r["season_ticket_id"] = ""; },
       [](MovementRecord& m) { m.type_label = "Docket"; }},
      {"text docket number", [](Record& r) { r["docket_number"] = "0057"; },
       [](MovementRecord& m) { m.ref = "ACM-000900 / #0057"; }},
      {"status null", [](Record& r) { r["status"] = nullptr; }, [&](MovementRecord& m) { m.status = dash; }},
      {"empty texts",
       [](Record& r) {
         // One text is empty, one null and one absent, and all three must end as the dash.
         r["company_name"] = "";
         r["product_name"] = nullptr;
         r.erase("ewc_code");
       },
       [&](MovementRecord& m) {
         m.producer = dash;
         m.waste = dash;
         m.ewc = dash;
       }},
      {"weight unreadable", [](Record& r) { r["net_weight_kg"] = "8,200"; },
       [](MovementRecord& m) { m.net_kg = 0; }},
      {"no date in", [](Record& r) { r["date_in"] = nullptr; },
       [](MovementRecord& m) { m.date = ymd(2025, 6, 3); }},
      {"no dates",
       [](Record& r) {
         // With date_in alone removed, the date would come from created_at, so this case needs
         // both gone.
         r.erase("date_in");
         r.erase("created_at");
       },
       [](MovementRecord& m) { m.date = std::nullopt; }},
  };
  // The reference joins the season ticket's note number and the docket number. The date is 2 June
  // from date_in, not 3 June from created_at.
  const MovementRecord base{"d1",     "ACM-000900 / #57",     "Acme Ltd",     "Topsoil", "17 05 04", 8200.5,
                            "Active", "Season Ticket Docket", ymd(2025, 6, 2)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case keeps one edit from leaking into the next.
    Record row = full;
    c.edit(row);
    MovementRecord want = base;
    c.want(want);
    MovementRecord got = _normalize_docket(row);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.ref, want.ref);
    EXPECT_EQ(got.producer, want.producer);
    EXPECT_EQ(got.waste, want.waste);
    EXPECT_EQ(got.ewc, want.ewc);
    EXPECT_DOUBLE_EQ(got.net_kg, want.net_kg);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.type_label, want.type_label);
    EXPECT_EQ(show(got.date), show(want.date));
  }
}
