/*
 * Checks the path a settings form takes in both directions: stored values become field texts
 * through the initial_* functions, and edited texts become values to store through the *_value
 * rules and settings_to_store. The small reading rules are tested first, then the whole form,
 * where those rules show up again in an ordered list of key and value pairs. Two outcomes for bad
 * input are kept apart throughout: some fields fall back to a usable value, while others yield
 * nothing, which either drops a key or refuses the save. The tests share no state; those that need
 * a form build it with valid_form.
 */
#include "settings_page/settings_form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tarnwick;

namespace {

// Baseline that settings_to_store accepts: the ticket id column is the one column filled in here,
// because a save without it is refused. The blanks around the folder are deliberate input, since
// the stored value is expected to be "/data/exports" without them. Tests change single fields of
// their own copy.
SettingsForm valid_form() {
  SettingsForm f;
  f.watch_folder = "  /data/exports  ";
  f.columns[kTicketIdField] = "0";
  f.skip_rows = "1";
  f.weight_unit = "kg";
  f.poll_interval = "1";
  f.dwt_mode = "hourly";
  f.dwt_hours = "1";
  f.dwt_time = "02:00";
  return f;
}

// Returns the first value written under the key. A missing key gives the text "<absent>" rather
// than null, so a test can tell a key that was left out from one stored with a null value.
Record value_of(const std::vector<std::pair<std::string, Record>>& writes, const std::string& key) {
  for (const auto& [k, v] : writes)
    if (k == key) return v;
  return Record("<absent>");
}

}  // namespace

TEST(ReadColumnText, ReadingRule) {
  struct Case {
    const char* text;
    std::optional<int> column;
  };
  // The number is the part before the first dash that has blanks around it, trimmed and read as a
  // whole number with at most one sign. "4 — Net — kg" thus gives 4, while "4—Net" stays in one
  // piece and fails as a number. A value too large for an int gives nullopt instead of wrapping.
  const Case cases[] = {
      {"3", 3},
      {"  12 ", 12},
      {"0 — Ticket", 0},
      {"4 — Net — kg", 4},      // only the first separator counts
      {"4—Net", std::nullopt},  // a dash without blanks is no separator
      {" 7 — ", 7},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"2.0", std::nullopt},
      {"+5", 5},
      {"+-5", std::nullopt},
      {"-1", -1},
      {"99999999999", std::nullopt},
      {"\u00a09\u00a0", 9},  // Unicode white space is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(read_column_text(c.text), c.column) << "'" << c.text << "'";
  // Reading and accepting are separate steps: read_column_text passes -1 through as a number, and
  // column_of_text then turns it down because columns count from 0.
  EXPECT_EQ(column_of_text("-1"), std::nullopt);
  EXPECT_EQ(column_of_text("0"), 0);
}

TEST(SavedColumn, OnlyWholeNumbersFromZero) {
  EXPECT_EQ(saved_column(Record(3)), 3);
  EXPECT_EQ(saved_column(Record(0)), 0);
  // A float is accepted when it has no fraction, so 4.0 gives 4 and 2.5 gives nothing. Text and
  // booleans are refused even where they could be converted, so true does not become column 1.
  EXPECT_EQ(saved_column(Record(4.0)), 4);
  EXPECT_EQ(saved_column(Record(-1)), std::nullopt);
  EXPECT_EQ(saved_column(Record(2.5)), std::nullopt);
  EXPECT_EQ(saved_column(Record("3")), std::nullopt);
  EXPECT_EQ(saved_column(Record(true)), std::nullopt);
  EXPECT_EQ(saved_column(Record(nullptr)), std::nullopt);
  // A stored -1 stands for no column and shows as an empty field. Saving an unreadable column text
  // writes -1 again, so an unassigned column survives a load and save unchanged.
  EXPECT_EQ(initial_column_text(Record(7)), "7");
  EXPECT_EQ(initial_column_text(Record(-1)), "");
  EXPECT_EQ(initial_column_text(Record(1.5)), "");
}

TEST(InitialTexts, FromStoredValuesWithTheirFallbacks) {
  EXPECT_EQ(initial_watch_folder(Record("C:\\Exports")), "C:\\Exports");
  EXPECT_EQ(initial_watch_folder(Record(nullptr)), "");
  EXPECT_EQ(initial_skip_rows(Record(2)), "2");
  EXPECT_EQ(initial_skip_rows(Record(nullptr)), "0");
  EXPECT_EQ(initial_skip_rows(Record("x")), "0");
  // Stored numbers of any size show their whole part, never a wrapped value.
  for (const auto& [stored, shown] :
       std::vector<std::pair<Record, std::string>>{{Record(2.9), "2"},
                                                   {Record(-0.5), "0"},
                                                   {Record(-3), "-3"},
                                                   {Record(1e20), "100000000000000000000"},
                                                   {Record(-1e19), "-10000000000000000000"},
                                                   {Record(18446744073709551615ULL), "18446744073709551615"}})
    EXPECT_EQ(initial_skip_rows(stored), shown) << stored.dump();
  EXPECT_EQ(initial_weight_unit(Record("tonnes")), "tonnes");
  EXPECT_EQ(initial_weight_unit(Record(nullptr)), "kg");
  // A unit that is not recognised shows the same fallback as a missing one, so the field does not
  // start on an unknown unit.
  EXPECT_EQ(initial_weight_unit(Record("stones")), "kg");
  // The poll interval shows the stored text; absent or 0 shows 1.
  EXPECT_EQ(initial_poll_interval(Record(0.5)), "0.5");
  // The float keeps its ".0" here, unlike skip rows, where 2.9 is cut to "2". Zero counts as
  // absent in both number kinds, hence the separate checks for 0 and 0.0.
  EXPECT_EQ(initial_poll_interval(Record(2.0)), "2.0");
  EXPECT_EQ(initial_poll_interval(Record(3)), "3");
  EXPECT_EQ(initial_poll_interval(Record(0)), "1");
  EXPECT_EQ(initial_poll_interval(Record(0.0)), "1");
  EXPECT_EQ(initial_poll_interval(Record(nullptr)), "1");
  EXPECT_EQ(initial_dwt_mode(Record("daily")), "daily");
  EXPECT_EQ(initial_dwt_mode(Record(nullptr)), "hourly");
  EXPECT_EQ(initial_dwt_hours(Record(6)), "6");
  EXPECT_EQ(initial_dwt_hours(Record(1.5)), "1.5");
  EXPECT_EQ(initial_dwt_hours(Record(nullptr)), "1");
  EXPECT_EQ(initial_dwt_time(Record("07:30")), "07:30");
  EXPECT_EQ(initial_dwt_time(Record(nullptr)), "02:00");
}

// Anything but a whole number from 0 up becomes 0. This is stricter than the display side:
// initial_skip_rows shows a stored -3 as "-3", but a negative text is saved as 0.
TEST(ValueRules, SkipRows) {
  const std::pair<const char*, int> cases[] = {{"1", 1},   {" 3 ", 3}, {"", 0}, {"x", 0},
                                               {"1.5", 0}, {"-2", 0},  {"0", 0}};
  for (const auto& [text, want] : cases) EXPECT_EQ(skip_rows_value(text), want) << text;
}

// Two kinds of bad input end differently. Text that is no finite number, including "nan", "inf"
// and the overflowing "1e999", gives nullopt, and settings_to_store then omits the key. A readable
// number that is zero or negative is replaced by 1.0.
TEST(ValueRules, PollInterval) {
  EXPECT_EQ(poll_interval_value("0.5"), 0.5);
  EXPECT_EQ(poll_interval_value(" 2 "), 2.0);
  EXPECT_EQ(poll_interval_value("1e1"), 10.0);
  EXPECT_EQ(poll_interval_value("+0.5"), 0.5);
  EXPECT_EQ(poll_interval_value(".25"), 0.25);
  EXPECT_EQ(poll_interval_value("abc"), std::nullopt);
  EXPECT_EQ(poll_interval_value(""), std::nullopt);
  EXPECT_EQ(poll_interval_value("1,5"), std::nullopt);
  EXPECT_EQ(poll_interval_value("nan"), std::nullopt);
  EXPECT_EQ(poll_interval_value("inf"), std::nullopt);
  EXPECT_EQ(poll_interval_value("1e999"), std::nullopt);
  // A count the folder watch cannot use becomes one minute.
  EXPECT_EQ(poll_interval_value("0"), 1.0);
  EXPECT_EQ(poll_interval_value("-3"), 1.0);
}

TEST(ValueRules, DwtHours) {
  EXPECT_EQ(dwt_hours_value("6"), Record(6.0));
  EXPECT_EQ(dwt_hours_value("0.25"), Record(0.25));
  for (const char* fallback : {"0", "-1", "abc", "", "1e999"}) {
    const Record v = dwt_hours_value(fallback);
    // The number kind is checked apart from the value because equality alone does not tell an
    // integer 1 from 1.0. The fallback is an integer, while accepted texts such as "6" give a
    // float.
    EXPECT_TRUE(v.is_number_integer()) << fallback;
    EXPECT_EQ(v, Record(1)) << fallback;
  }
}

// Both parts need digits only and must be in range, up to 23:59. Blanks are trimmed around the
// whole text but not beside the colon, so " 23:59 " passes and "7 :30" falls back to 02:00. Extra
// leading zeros are harmless: "007:05" is read as 7 and padded to "07:05".
TEST(ValueRules, DailyTime) {
  const std::pair<const char*, const char*> cases[] = {
      {"7:5", "07:05"},   {"07:05", "07:05"}, {" 23:59 ", "23:59"}, {"0:0", "00:00"},
      {"24:00", "02:00"}, {"7", "02:00"},     {"12:60", "02:00"},   {"1:2:3", "02:00"},
      {"a:b", "02:00"},   {":30", "02:00"},   {"7:", "02:00"},      {"-1:30", "02:00"},
      {"7 :30", "02:00"}, {"", "02:00"},      {"007:05", "07:05"},  {"+7:05", "02:00"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(dwt_time_value(text), want) << "'" << text << "'";
}

TEST(SettingsToStore, TicketIdColumnIsRequired) {
  // "-1" is the telling case: it reads as a number, yet it names no column, so the save is refused
  // just as for an empty text.
  for (const char* ticket : {"", "  ", "abc", "-1", "— Ticket"}) {
    SettingsForm f = valid_form();
    f.columns[kTicketIdField] = ticket;
    EXPECT_FALSE(settings_to_store(f).has_value()) << "'" << ticket << "'";
  }
  SettingsForm f = valid_form();
  f.columns[kTicketIdField] = "0 — Ticket";
  ASSERT_TRUE(settings_to_store(f).has_value());
  EXPECT_EQ(value_of(*settings_to_store(f), "col_idx_ticket_id"), Record(0));
}

TEST(SettingsToStore, EveryKeyInOrderWithItsValue) {
  SettingsForm f = valid_form();
  f.columns[0] = "3 — Customer";
  f.columns[1] = "7";
  // Both a negative number and plain junk must end as -1 in an optional column. Neither blocks the
  // save, unlike the same texts in the ticket id column.
  f.columns[5] = "-4";
  f.columns[12] = "junk";
  f.skip_rows = "x";
  f.weight_unit = "tonnes";
  f.poll_interval = "0.5";
  f.dwt_mode = "daily";
  f.dwt_hours = "0";
  f.dwt_time = "7:5";
  const auto writes = settings_to_store(f);
  ASSERT_TRUE(writes.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : *writes) keys.push_back(k);
  // The expected order is the folder, then the columns as kFieldDefs lists them, then the six
  // remaining settings. Taking the column keys from kFieldDefs keeps this check in step when a
  // field is added there, while a change in the order of the other keys makes it fail.
  std::vector<std::string> want = {"watch_folder"};
  for (const auto& d : kFieldDefs) want.emplace_back(d.key);
  for (const char* k : {"csv_skip_rows", "csv_weight_unit", "poll_interval_minutes", "dwt_schedule_mode",
                        "dwt_interval_hours", "dwt_daily_time"})
    want.emplace_back(k);
  EXPECT_EQ(keys, want);

  EXPECT_EQ(value_of(*writes, "watch_folder"), Record("/data/exports"));
  EXPECT_EQ(value_of(*writes, "col_idx_company_name"), Record(3));
  EXPECT_EQ(value_of(*writes, "col_idx_net_weight"), Record(7));
  EXPECT_EQ(value_of(*writes, "col_idx_tare_weight"), Record(-1));
  EXPECT_EQ(value_of(*writes, "col_idx_comments"), Record(-1));
  EXPECT_EQ(value_of(*writes, "col_idx_date_in"), Record(-1));
  EXPECT_EQ(value_of(*writes, "csv_skip_rows"), Record(0));
  EXPECT_EQ(value_of(*writes, "csv_weight_unit"), Record("tonnes"));
  const Record poll = value_of(*writes, "poll_interval_minutes");
  EXPECT_TRUE(poll.is_number_float());
  EXPECT_EQ(poll, Record(0.5));
  EXPECT_EQ(value_of(*writes, "dwt_schedule_mode"), Record("daily"));
  EXPECT_EQ(value_of(*writes, "dwt_interval_hours"), Record(1));
  EXPECT_EQ(value_of(*writes, "dwt_daily_time"), Record("07:05"));
}

// An unreadable interval costs only its own key. The save still succeeds, and the settings after
// it in the list, such as the daily time, are written as usual.
TEST(SettingsToStore, APollIntervalThatIsNoNumberIsLeftOut) {
  SettingsForm f = valid_form();
  f.poll_interval = "abc";
  const auto writes = settings_to_store(f);
  ASSERT_TRUE(writes.has_value());
  EXPECT_EQ(value_of(*writes, "poll_interval_minutes"), Record("<absent>"));
  EXPECT_EQ(value_of(*writes, "dwt_daily_time"), Record("02:00"));
  // A whole number is still stored as a fractional one (1.0 in the file).
  f.poll_interval = "1";
  EXPECT_TRUE(value_of(*settings_to_store(f), "poll_interval_minutes").is_number_float());
}

TEST(VersionLine, WithAndWithoutVersion) {
  // The two blanks and the "v" belong to the version part, so an empty version leaves no trailing
  // blanks behind the name.
  EXPECT_EQ(version_line("1.2.3"), "Tarnwick Divovu  v1.2.3");
  EXPECT_EQ(version_line(""), "Tarnwick Divovu");
}
