/*
 * Checks the settings store, which keeps one JSON object in a ".tarnwick" folder under the user's
 * home. The store reads the file when first needed, lays the stored values over the built-in
 * defaults and answers from that cache; every change then writes the whole file again. The tests
 * give each store a home of its own and look at the file's bytes directly, so a mistake shared by
 * the store's reading and writing would still show. They cover key order and value types, damaged
 * files, failed writes, threads working at once and batches. Where a store needs a fixed clock or
 * another writer, that is set before the call that uses it.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "small_stack.h"
#include "util/uuid.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// The built-in keys in the order a fresh file must list them, written out here
// rather than taken from the store so a reordering in the code is caught.
const std::vector<std::string> kKeys = {
    "watch_folder",         "col_idx_company_name",  "col_idx_net_weight",     "col_idx_tare_weight",
    "col_idx_gross_weight", "col_idx_haulier_name",  "col_idx_consignee_name", "col_idx_product_name",
    "col_idx_product_code", "col_idx_vehicle_reg",   "col_idx_date_in",        "col_idx_date_out",
    "col_idx_ticket_id",    "col_idx_comments",      "csv_skip_rows",          "csv_weight_unit",
    "auto_poll_enabled",    "poll_interval_minutes", "auto_match_after_sync",  "dwt_auto_submit_enabled",
    "dwt_schedule_mode",    "dwt_interval_hours",    "dwt_daily_time",         "last_dwt_run_at"};

// Records keep their keys in insertion order, so comparing these lists checks the order as well as
// the set of keys.
std::vector<std::string> keys_of(const Record& r) {
  std::vector<std::string> out;
  for (auto& [k, v] : r.items()) out.push_back(k);
  return out;
}

std::vector<std::string> first_keys(const Record& r, size_t n) {
  auto k = keys_of(r);
  // Without the minimum, a list shorter than n would be padded with empty strings.
  k.resize(std::min(n, k.size()));
  return k;
}

// A home folder that lives as long as the object. The random part of the name keeps tests apart
// that run at the same time, and the helpers reach the settings file without going through a
// store.
class TempHome {
 public:
  TempHome() : dir_(fs::temp_directory_path() / ("tw-settings-" + new_uuid())) {
    fs::create_directories(dir_);
  }
  ~TempHome() {
    // The form with an error code does not throw. An exception leaving a destructor would end the
    // whole test run.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }
  fs::path folder() const { return dir_ / ".tarnwick"; }
  fs::path file() const { return folder() / "settings.json"; }
  void write(const std::string& bytes) const {
    fs::create_directories(folder());
    // Binary mode keeps the bytes exactly as given; text mode on Windows would change the line
    // ends. The damaged-file cases depend on this.
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder())) out.push_back(e.path().filename().string());
    // Directory listings come in no fixed order. Sorted, the whole folder can be compared at once,
    // which also brings any leftover temporary file to light.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path dir_;
};

}  // namespace

TEST(Settings, DefaultsAreTheBuiltInKeysInOrder) {
  EXPECT_EQ(keys_of(default_settings()), kKeys);
  const Record& d = default_settings();
  EXPECT_EQ(d["watch_folder"], "");
  // Positions 1 to 13 of the key list are the column settings, from the company name to the
  // comments.
  for (size_t i = 1; i <= 13; ++i) EXPECT_EQ(d[kKeys[i]], -1) << kKeys[i];
  EXPECT_EQ(d["csv_skip_rows"], 0);
  EXPECT_EQ(d["csv_weight_unit"], "kg");
  EXPECT_EQ(d["auto_poll_enabled"], true);
  EXPECT_EQ(d["poll_interval_minutes"], 1);
  EXPECT_EQ(d["auto_match_after_sync"], false);
  EXPECT_EQ(d["dwt_auto_submit_enabled"], false);
  EXPECT_EQ(d["dwt_schedule_mode"], "hourly");
  EXPECT_EQ(d["dwt_interval_hours"], 1);
  EXPECT_EQ(d["dwt_daily_time"], "02:00");
  EXPECT_EQ(d["last_dwt_run_at"], "");
}

TEST(Settings, WithoutAFileReadsDefaultsAndWritesNothingUntilTheFirstSet) {
  TempHome home;
  SettingsStore store(home.path());
  EXPECT_EQ(store.file_path(), home.file());
  EXPECT_EQ(store.get("csv_weight_unit"), "kg");
  EXPECT_EQ(keys_of(store.load()), kKeys);
  // Reading must leave no trace: neither the file nor its folder exists until something is set.
  EXPECT_FALSE(fs::exists(home.folder()));

  store.set("auto_poll_enabled", false);
  Record file = Record::parse(home.read());
  // The first change writes the complete set of keys, not just the one that was changed.
  EXPECT_EQ(keys_of(file), kKeys);
  EXPECT_EQ(file["auto_poll_enabled"], false);
  EXPECT_EQ(file["csv_weight_unit"], "kg");
  // Two-space indent, one key per line, no trailing text.
  const std::string head = "{\n  \"watch_folder\": \"\",\n  \"col_idx_company_name\": -1,\n  \"col_idx_net";
  EXPECT_EQ(home.read().substr(0, head.size()), head);
  EXPECT_EQ(home.read().back(), '}');
}

TEST(Settings, MissingHomeFolderAndParentsAreCreated) {
  TempHome base;
  fs::path home = base.path() / "a" / "b";
  SettingsStore store(home);
  store.set("watch_folder", "x");
  EXPECT_TRUE(fs::is_regular_file(home / ".tarnwick" / "settings.json"));
}

// A file that cannot be used gives the defaults and is left exactly as it was.
struct BadFile {
  const char* name;
  std::string bytes;
};

// A file that cannot be read is kept aside under a stamped name (the user may
// mend it by hand) and the defaults are used; the next save writes a fresh file.
TEST(Settings, UnusableFileIsKeptAsideAndDefaultsAreUsed) {
  // Three kinds of damage: text that is not JSON, JSON that is not an object, and nesting so deep
  // that a reader calling itself for each level could run out of stack.
  const BadFile cases[] = {
      {"empty", ""},
      {"truncated", "{\"watch_folder\": \"C:/in\""},
      {"garbage", "not json at all"},
      {"array", "[{\"watch_folder\": \"C:/in\"}]"},
      {"number", "42"},
      {"string", "\"C:/in\""},
      {"null", "null"},
      {"trailing text", "{\"watch_folder\": \"C:/in\"} x"},
      {"invalid utf8", "{\"watch_folder\": \"C:/\xff\xfe\"}"},
      {"nul byte", std::string("{\"watch_folder\": \"a\0b\"}", 24)},
      {"nested 60,000 deep", std::string(60000, '[') + std::string(60000, ']')},
      {"a value nested 60,000 deep",
       "{\"watch_folder\": \"C:/in\", \"x\": " + std::string(60000, '[') + std::string(60000, ']') + "}"},
      {"nested 60,000 deep and truncated", "{\"a\":" + std::string(60000, '[')},
  };
  // The local time is built straight from a calendar date, so the zone of the test machine plays
  // no part. 3 January 2027, 14:05:01 becomes the stamp 20270103-140501.
  const LocalTime at = LocalTime(std::chrono::sys_days(std::chrono::year{2027} / 1 / 3).time_since_epoch()) +
                       std::chrono::hours(14) + std::chrono::minutes(5) + std::chrono::seconds(1);
  const std::string kept = "settings.json.unreadable-20270103-140501";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write(c.bytes);
    SettingsStore store(home.path());
    // The clock must be set before the first load, because the stamp is taken when the damaged
    // file is moved away. Creating the store does not read the file yet.
    store.set_clock([at] { return at; });
    // As much stack as a Windows program's main thread has.
    Record loaded;
    test::run_on_stack(test::kWindowsMainStack, [&] { loaded = store.load(); });
    EXPECT_EQ(loaded, default_settings());
    EXPECT_EQ(store.get("watch_folder"), "");
    // The damaged file is renamed, not copied, so no settings.json remains until the next save.
    EXPECT_EQ(home.folder_entries(), std::vector<std::string>{kept});
    std::ifstream in(home.folder() / kept, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Byte for byte the same, so that whatever the user had can still be recovered by hand.
    EXPECT_EQ(ss.str(), c.bytes);
    EXPECT_EQ(store.load_notice(), "The settings file could not be read; it was kept as " + kept +
                                       " and the default settings are used.");

    store.set("csv_skip_rows", 2);
    Record file = Record::parse(home.read());
    EXPECT_EQ(keys_of(file), kKeys);
    EXPECT_EQ(file["csv_skip_rows"], 2);
    // The fresh file stands beside the kept one, and saving does not touch the latter.
    EXPECT_EQ(home.folder_entries(), (std::vector<std::string>{"settings.json", kept}));
    EXPECT_FALSE(store.load_notice().empty());  // said once per run, kept for the page that shows it
  }
}

TEST(Settings, KeptAsideFileNeverReplacesAnEarlierOne) {
  TempHome home;
  const LocalTime at =
      LocalTime(std::chrono::sys_days(std::chrono::year{2027} / 12 / 31).time_since_epoch()) +
      std::chrono::hours(23) + std::chrono::minutes(59) + std::chrono::seconds(59);
  EXPECT_EQ(unreadable_settings_name(at), "settings.json.unreadable-20271231-235959");
  // Each round needs a new store, since a store that has loaded answers from its cache. With the
  // clock standing still all three files want the same name, and the second and third get "-2" and
  // "-3" instead of overwriting the first.
  for (int run = 0; run < 3; ++run) {
    home.write("{ broken");
    SettingsStore store(home.path());
    store.set_clock([at] { return at; });
    EXPECT_EQ(store.load(), default_settings());
  }
  EXPECT_EQ(home.folder_entries(), (std::vector<std::string>{"settings.json.unreadable-20271231-235959",
                                                             "settings.json.unreadable-20271231-235959-2",
                                                             "settings.json.unreadable-20271231-235959-3"}));
}

TEST(Settings, GoodOrMissingFileHasNoNotice) {
  TempHome home;
  SettingsStore missing(home.path());
  EXPECT_EQ(missing.load_notice(), "");
  home.write("{\"watch_folder\": \"C:/in\"}");
  SettingsStore good(home.path());
  EXPECT_EQ(good.load_notice(), "");
  EXPECT_EQ(good.get("watch_folder"), "C:/in");
  EXPECT_EQ(home.folder_entries(), std::vector<std::string>{"settings.json"});
}

TEST(Settings, UnreadableFileGivesDefaults) {
  // A folder where the file should be: opening works, reading does not.
  TempHome home;
  fs::create_directories(home.file());
  SettingsStore store(home.path());
  EXPECT_EQ(store.load(), default_settings());
  // Nothing was moved, so the folder is still there, and the notice has to say something else than
  // in the case where a copy was kept.
  EXPECT_TRUE(fs::is_directory(home.file()));
  EXPECT_EQ(store.load_notice(),
            "The settings file could not be read and could not be moved aside; the default settings are used "
            "and the next save replaces it.");
}

struct StoredCase {
  const char* name;
  std::string file;
  std::vector<std::pair<std::string, Record>> expect;  // key -> value read by get
};

TEST(Settings, StoredValuesWinOverDefaults) {
  // A stored value counts as it is, whatever its type: null does not bring the default back, "2"
  // stays text and 0 does not become false. Code that reads a setting can therefore not rely on
  // the type of its default. The large numbers lie at the ends of the 64-bit ranges and would lose
  // digits if read as floating point.
  const StoredCase cases[] = {
      {"only the watch folder",
       R"({"watch_folder": "D:/weighbridge"})",
       {{"watch_folder", "D:/weighbridge"}, {"csv_weight_unit", "kg"}, {"col_idx_ticket_id", -1}}},
      {"stored null stays null",
       R"({"csv_skip_rows": null, "dwt_daily_time": null})",
       {{"csv_skip_rows", nullptr}, {"dwt_daily_time", nullptr}, {"dwt_schedule_mode", "hourly"}}},
      {"repeated key: last value wins",
       R"({"watch_folder": "first", "csv_skip_rows": 1, "watch_folder": "second"})",
       {{"watch_folder", "second"}, {"csv_skip_rows", 1}}},
      {"numbers of every kind",
       R"({"csv_skip_rows": 18446744073709551615, "col_idx_date_in": -9223372036854775808, "dwt_interval_hours": 1.5e300})",
       {{"csv_skip_rows", 18446744073709551615ull},
        {"col_idx_date_in", INT64_MIN},
        {"dwt_interval_hours", 1.5e300}}},
      {"byte-order mark is skipped",
       "\xEF\xBB\xBF{\"csv_weight_unit\": \"tonnes\"}",
       {{"csv_weight_unit", "tonnes"}}},
      {"escaped non-ASCII",
       R"({"watch_folder": "C:\\Users\\Zo\u00eb\\\u65e5\u672c"})",
       {{"watch_folder", "C:\\Users\\Zo\xC3\xAB\\\xE6\x97\xA5\xE6\x9C\xAC"}}},
      {"fractional and wrong types kept as stored",
       R"({"poll_interval_minutes": 0.5, "dwt_interval_hours": "2", "auto_poll_enabled": 0})",
       {{"poll_interval_minutes", 0.5}, {"dwt_interval_hours", "2"}, {"auto_poll_enabled", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write(c.file);
    SettingsStore store(home.path());
    for (const auto& [k, v] : c.expect) EXPECT_EQ(store.get(k), v) << k;
    EXPECT_EQ(keys_of(store.load()), kKeys);

    // The next save writes all 24 keys with the stored values in place.
    store.set("col_idx_comments", 7);
    Record file = Record::parse(home.read());
    EXPECT_EQ(keys_of(file), kKeys);
    // The values must also survive a save that was about another key, since that save writes the
    // whole cache out again.
    for (const auto& [k, v] : c.expect) EXPECT_EQ(file[k], v) << k;
  }
}

TEST(Settings, UnknownKeysAreKeptAfterTheBuiltInOnes) {
  TempHome home;
  const std::string zeta =
      R"({"a": [1, 2, {"b": [[], {}, {"c": null, "d": true}]}], "e": "\u00e9", "a2": -0.5})";
  // The unknown "zeta" stands before a built-in key in the file. After loading, the built-in keys
  // come first and the unknown ones follow in file order, so "zeta" stays ahead of "alpha"
  // although sorting would swap them.
  home.write(R"({"zeta": )" + zeta + R"(, "watch_folder": "w", "alpha": null})");
  SettingsStore store(home.path());
  Record all = store.load();
  auto keys = keys_of(all);
  ASSERT_EQ(keys.size(), kKeys.size() + 2);
  EXPECT_EQ(first_keys(all, kKeys.size()), kKeys);
  EXPECT_EQ(keys[24], "zeta");
  EXPECT_EQ(keys[25], "alpha");
  EXPECT_EQ(store.get("zeta"), Record::parse(zeta));
  EXPECT_EQ(keys_of(store.get("zeta")), (std::vector<std::string>{"a", "e", "a2"}));
  // The key is present with null as its value, so the caller's fallback is not used.
  EXPECT_EQ(store.get("alpha", "fallback"), nullptr);

  store.set("csv_skip_rows", 1);
  Record file = Record::parse(home.read());
  EXPECT_EQ(keys_of(file), keys);
  // The nested value is written back with its contents, though the store has no use for it.
  EXPECT_EQ(file["zeta"]["a"][1], 2);
}

TEST(Settings, ManyUnknownKeysKeepTheirOrder) {
  TempHome home;
  Record big = Record::object();
  // Appends to the vector underneath the ordered object. Its own insertion searches all earlier
  // keys each time, which adds up over 20,000 entries.
  auto& items = static_cast<Record::object_t::Container&>(big.get_ref<Record::object_t&>());
  for (int i = 0; i < 20000; ++i) items.emplace_back("k" + std::to_string(i), i);
  // The only built-in key comes last in the file and must still land in its built-in place. It is
  // not counted twice, which gives 24 + 20000 keys.
  items.emplace_back("watch_folder", "w");
  home.write(big.dump());
  SettingsStore store(home.path());
  Record all = store.load();
  ASSERT_EQ(all.size(), 24u + 20000u);
  EXPECT_EQ(all["watch_folder"], "w");
  auto keys = keys_of(all);
  EXPECT_EQ(keys[23], "last_dwt_run_at");
  EXPECT_EQ(keys[24], "k0");
  EXPECT_EQ(keys.back(), "k19999");
}

TEST(Settings, GetFallsBackToBuiltInThenCallerDefault) {
  TempHome home;
  SettingsStore store(home.path());
  EXPECT_EQ(store.get("not_a_key"), nullptr);
  EXPECT_EQ(store.get("not_a_key", 5), 5);
  // The order of lookup is stored value, built-in default, caller's default.
  EXPECT_EQ(store.get("csv_weight_unit", "tonnes"), "kg");  // built-in default beats the caller's
  // A saved map that lacks a built-in key still answers with its default.
  store.save(Record{{"extra", true}});
  EXPECT_EQ(store.get("dwt_daily_time", "09:00"), "02:00");
  EXPECT_EQ(store.get("extra"), true);
  // A save writes exactly the map it is given. Missing built-in keys are not added to the file;
  // their defaults are supplied when they are asked for.
  EXPECT_EQ(Record::parse(home.read()), (Record{{"extra", true}}));
}

struct NumberCase {
  Record value;
  const char* written;
};

TEST(Settings, NumbersAreWrittenAsTheirKind) {
  // 1.0 and 1 are equal in value but must stay apart in the file, so that a fractional setting
  // does not turn into a whole number on its way through.
  const NumberCase cases[] = {
      {1.0, "1.0"}, {1, "1"}, {0.5, "0.5"}, {2.25, "2.25"}, {-1, "-1"}, {0.0, "0.0"}, {1440.0, "1440.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    TempHome home;
    {
      SettingsStore store(home.path());
      store.set("poll_interval_minutes", c.value);
      // The comma and line break belong to the search text: without them, looking for "1" would
      // also be satisfied by "1.0".
      EXPECT_NE(home.read().find(std::string("\"poll_interval_minutes\": ") + c.written + ",\n"),
                std::string::npos);
    }
    // Read back by a new store and saved again: the form survives.
    SettingsStore again(home.path());
    EXPECT_EQ(again.get("poll_interval_minutes"), c.value);
    // Comparing values treats 1 and 1.0 as equal, so the kind of number is checked separately.
    EXPECT_EQ(again.get("poll_interval_minutes").is_number_float(), c.value.is_number_float());
    again.set("csv_skip_rows", 3);
    EXPECT_NE(home.read().find(std::string("\"poll_interval_minutes\": ") + c.written + ",\n"),
              std::string::npos);
  }
}

TEST(Settings, NonAsciiIsEscapedAndReadsBackUnchanged) {
  // The first text is split before its last "e" because a hex escape takes in every hex digit that
  // follows, and "\x9Fe" would be read as one escape.
  const std::string folders[] = {
      "C:\\Users\\Zo\xC3\xAB\\Gr\xC3\xB6\xC3\x9F"
      "e",                                                               // Zoë\Größe
      "\\\\server\\\xE6\x97\xA5\xE6\x9C\xAC\\\xD0\xB2\xD0\xB5\xD1\x81",  // 日本\вес
      "D:\\\xF0\x9F\x98\x80 emoji",                                      // outside the BMP
      "plain \"quoted\" \t tab",
  };
  for (const auto& f : folders) {
    SCOPED_TRACE(f);
    TempHome home;
    SettingsStore(home.path()).set("watch_folder", f);
    std::string text = home.read();
    // The bytes are taken as unsigned. As signed characters, those above 0x7F would be negative
    // and pass the comparison.
    for (unsigned char ch : text) ASSERT_LT(ch, 0x80) << "file is not ASCII";
    EXPECT_EQ(SettingsStore(home.path()).get("watch_folder"), f);
  }
  TempHome home;
  SettingsStore(home.path()).set("watch_folder", "Zo\xC3\xAB \xF0\x9F\x98\x80");
  // JSON escapes hold 16 bits, so a character outside the basic plane is written as two: U+1F600
  // becomes d83d and de00.
  EXPECT_NE(home.read().find("Zo\\u00eb \\ud83d\\ude00"), std::string::npos);
}

TEST(Settings, InvalidUtf8TextDoesNotStopLaterSaves) {
  TempHome home;
  SettingsStore store(home.path());
  // The byte 0xFF cannot occur in UTF-8. It is written as the replacement character U+FFFD, three
  // bytes in the file, instead of making the write fail. Because each save writes all settings,
  // one such value would otherwise block every later save too.
  store.set("watch_folder", std::string("C:/\xff"));
  store.set("csv_skip_rows", 4);
  Record file = Record::parse(home.read());
  EXPECT_EQ(file["watch_folder"], "C:/\xEF\xBF\xBD");
  EXPECT_EQ(file["csv_skip_rows"], 4);
}

TEST(Settings, EverySetWritesThrough) {
  TempHome home;
  SettingsStore store(home.path());
  const std::pair<const char*, Record> steps[] = {{"watch_folder", "C:/in"},
                                                  {"csv_weight_unit", "tonnes"},
                                                  {"last_dwt_run_at", "2026-01-02T03:04:05.5"},
                                                  {"custom", Record::array({1, "two"})},
                                                  {"watch_folder", nullptr}};
  // A plain record follows each step beside the store. After every set, the file, a new store
  // reading that file and the running store must all agree with it.
  Record expect = default_settings();
  for (const auto& [k, v] : steps) {
    SCOPED_TRACE(k);
    store.set(k, v);
    expect[k] = v;
    EXPECT_EQ(Record::parse(home.read()), expect);
    EXPECT_EQ(SettingsStore(home.path()).load(), expect);
    EXPECT_EQ(store.get(k, "unused"), v);
  }
  // However many writes there were, no temporary file stays behind.
  EXPECT_EQ(home.folder_entries(), std::vector<std::string>{"settings.json"});
}

TEST(Settings, LoadHandsOutACopyAndSaveReplacesTheCache) {
  TempHome home;
  SettingsStore store(home.path());
  Record copy = store.load();
  copy["watch_folder"] = "changed in the copy";
  EXPECT_EQ(store.get("watch_folder"), "");  // the copy is not the cache
  EXPECT_FALSE(fs::exists(home.file()));

  // Saving replaces the cache with a copy of its own, so the caller may go on changing the record
  // without affecting the store.
  store.save(copy);
  EXPECT_EQ(store.get("watch_folder"), "changed in the copy");
  copy["watch_folder"] = "changed after the save";
  EXPECT_EQ(store.get("watch_folder"), "changed in the copy");
  EXPECT_EQ(Record::parse(home.read())["watch_folder"], "changed in the copy");

  store.set("csv_skip_rows", 9);
  EXPECT_EQ(store.load()["csv_skip_rows"], 9);
  EXPECT_EQ(store.load()["watch_folder"], "changed in the copy");
}

TEST(Settings, SaveBeforeLoadDoesNotReadTheOldFile) {
  TempHome home;
  home.write(R"({"watch_folder": "old", "other": 1})");
  SettingsStore store(home.path());
  // A save needs no earlier load and does not merge with what is on disk: "other" is gone
  // afterwards. To change single values and keep the rest, set is the call to use.
  store.save(Record{{"watch_folder", "new"}});
  EXPECT_EQ(store.load(), (Record{{"watch_folder", "new"}}));
  EXPECT_EQ(store.get("other", "none"), "none");
}

TEST(Settings, SaveRejectsANonObjectAndKeepsTheCache) {
  TempHome home;
  SettingsStore store(home.path());
  store.set("watch_folder", "kept");
  for (const Record& bad : {Record(nullptr), Record::array({1}), Record("text"), Record(3)}) {
    // The check comes before anything is changed, so neither the cache nor the file is touched by
    // a refused value.
    EXPECT_THROW(store.save(bad), std::invalid_argument) << bad.dump();
    EXPECT_EQ(store.get("watch_folder"), "kept");
    EXPECT_EQ(Record::parse(home.read())["watch_folder"], "kept");
  }
}

// Something in the way of the folder or the file: the write fails towards the
// caller, the cache keeps the new value, and once the way is clear the next set
// writes everything.
struct Blocker {
  const char* name;
  // Plain function pointers are enough, since the lambdas in the table capture nothing and get the
  // home as their argument.
  void (*block)(const TempHome&);
  void (*clear)(const TempHome&);
};

TEST(Settings, FailedWriteThrowsAndTheCacheKeepsTheNewValues) {
  // In the second case the folder has another folder inside, so it cannot be cleared out of the
  // way as an empty one could.
  const Blocker cases[] = {
      {"a file where the folder goes", [](const TempHome& h) { std::ofstream(h.folder()) << "x"; },
       [](const TempHome& h) { fs::remove(h.folder()); }},
      {"a folder where the file goes", [](const TempHome& h) { fs::create_directories(h.file() / "inside"); },
       [](const TempHome& h) { fs::remove_all(h.file()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    SettingsStore store(home.path());
    c.block(home);
    // Caught by hand rather than with EXPECT_THROW because the message is checked as well: it has
    // to name the place that could not be written.
    try {
      store.set("watch_folder", "C:/new");
      ADD_FAILURE() << "set did not throw";
    } catch (const SettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(".tarnwick"), std::string::npos) << e.what();
    }
    // After a failed write the cache is ahead of the disk. The new value holds for this run, and
    // the caller learns from the exception that it is not stored.
    EXPECT_EQ(store.get("watch_folder"), "C:/new");
    EXPECT_THROW(store.save(store.load()), SettingsError);
    // In the first case the folder's name belongs to a file, and listing that would throw.
    if (fs::is_directory(home.folder())) {
      for (auto& name : home.folder_entries()) EXPECT_EQ(name, "settings.json");  // no temp file left
    }
    c.clear(home);
    store.set("csv_skip_rows", 1);
    Record file = Record::parse(home.read());
    // The second set named another key. The earlier value reaches the disk with it because the
    // whole cache is written.
    EXPECT_EQ(file["watch_folder"], "C:/new");
    EXPECT_EQ(file["csv_skip_rows"], 1);
  }
}

#ifndef _WIN32
TEST(Settings, FileAndNewFolderArePrivate) {
  TempHome home;
  SettingsStore(home.path()).set("watch_folder", "x");
  struct stat st {};
  ASSERT_EQ(::stat(home.file().c_str(), &st), 0);
  // The mask leaves out the bits for the file type. What remains is read and write for the owner
  // and nothing for group or others; the folder adds the owner's right to enter it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}
#endif

// Six threads write through one store while another reads the file from outside. Each thread has a
// key of its own, which must not lose an update, and all share one key, where the last write wins.
TEST(Settings, ConcurrentSetAndGetLeaveAWholeFile) {
  TempHome home;
  SettingsStore store(home.path());
  constexpr int kThreads = 6, kRounds = 40;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};

  // Reads the file from outside the store while the writers run: every read must
  // be a complete object (the file is only ever replaced whole).
  std::thread reader([&] {
    while (!done.load()) {
      std::string text;
      {
        // Closed before the pause below: Windows refuses to replace a file while
        // it is open, so a reader that held it across the pause would hold every
        // writer off for good.
        std::ifstream in(home.file(), std::ios::binary);
        // Until the first set there is no file. Such a round is skipped and counted neither as a
        // read nor as a torn one.
        if (!in) continue;
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
      }
      // With exceptions switched off, broken text gives a value that is not an object, so it is
      // counted below instead of ending the thread.
      Record r = Record::parse(text, nullptr, false);
      if (!r.is_object() || r.size() < kKeys.size()) ++torn;
      ++reads;
      // Lets the writers' retries find the file closed. Pacing, not waiting for
      // anything.
#ifdef _WIN32
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
#else
      std::this_thread::yield();
#endif
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> bad_reads{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop variable moves on while the thread is starting; everything else
    // is shared by reference.
    writers.emplace_back([&, t] {
      std::string own = "thread_" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        store.set(own, i);
        store.set("last_dwt_run_at", own + "_" + std::to_string(i));
        // No other thread writes this key, so the value just set must come back. For the shared
        // key only the type can be checked, as another thread may have written it in between.
        if (store.get(own) != i) ++bad_reads;
        Record all = store.load();
        if (all.size() < kKeys.size() || !all["last_dwt_run_at"].is_string()) ++bad_reads;
      }
    });
  }
  // The order matters: the writers finish first, then the flag lets the reader leave its loop.
  // Joining the reader before the flag is set would wait for ever.
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  Record file = Record::parse(home.read());
  EXPECT_EQ(first_keys(file, kKeys.size()), kKeys);
  // 24 built-in keys and one for each of the 6 threads.
  EXPECT_EQ(file.size(), kKeys.size() + kThreads);
  // Which thread came last is open, but each one ended with round 39. The shared value must
  // therefore be one of six texts, "thread_0_39" to "thread_5_39"; an earlier round would mean
  // that an old state had overwritten a newer one.
  std::set<std::string> last_runs;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(file["thread_" + std::to_string(t)], kRounds - 1);
    last_runs.insert("thread_" + std::to_string(t) + "_" + std::to_string(kRounds - 1));
  }
  EXPECT_TRUE(last_runs.count(file["last_dwt_run_at"].get<std::string>())) << file["last_dwt_run_at"];
  EXPECT_EQ(file, store.load());
  EXPECT_EQ(home.folder_entries(), std::vector<std::string>{"settings.json"});
}

TEST(Settings, ProcessWideStoreCanBePointedAtAnotherHome) {
  TempHome home;
  SettingsStore& s = settings();
  // Every call gives the same object, so pointing it at another home changes it for the whole
  // process.
  EXPECT_EQ(&s, &settings());
  s.reset_home(home.path());
  EXPECT_EQ(s.file_path(), home.file());
  s.set("watch_folder", "global");
  EXPECT_EQ(SettingsStore(home.path()).get("watch_folder"), "global");

  TempHome other;
  other.write(R"({"watch_folder": "other"})");
  s.reset_home(other.path());
  EXPECT_EQ(s.get("watch_folder"), "other");  // the cache was forgotten
}

#ifndef _WIN32
TEST(Settings, HomeFolderComesFromTheEnvironment) {
  const char* old = std::getenv("HOME");
  // Copied at once, because the text getenv points to may change or vanish with the next setenv.
  std::string saved = old ? old : "";
  ::setenv("HOME", "/some/where/else", 1);
  EXPECT_EQ(home_folder(), fs::path("/some/where/else"));
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(home_folder().empty());  // falls back to the account's entry
  ::unsetenv("HOME");
  EXPECT_FALSE(home_folder().empty());
  // An unset variable and an empty one are different things, so each is put back as it was found.
  if (old)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
}
#endif

// A batch is one write of the whole file: every value in it, or, when the
// write fails, the old file whole and nothing half-written beside it.
TEST(Settings, SetManyWritesTheFileOnceWithEveryValue) {
  struct Case {
    std::vector<std::pair<std::string, Record>> values;
  };
  const std::vector<Case> cases = {
      {{{"watch_folder", "C:\\Weighbridge"}}},
      {{{"watch_folder", "D:\\W"}, {"csv_skip_rows", 1}, {"poll_interval_minutes", 0.5}}},
      {{{"col_idx_ticket_id", 3},
        {"dwt_daily_time", "07:05"},
        {"extra_key", "kept"},
        {"csv_weight_unit", "tonnes"},
        {"dwt_schedule_mode", "daily"},
        {"dwt_interval_hours", 2.5},
        {"col_idx_net_weight", 4}}},
  };
  for (const auto& c : cases) {
    TempHome home;
    SettingsStore store(home.path());
    int writes = 0;
    // The wrapper counts and then passes on to the real writer, so the file can be checked as well
    // as the number of writes.
    store.set_writer([&](const fs::path& target, std::string_view text, fs::path* failed) {
      ++writes;
      return replace_file_atomically(target, text, failed);
    });
    store.set_many(c.values);
    // One write, whether the batch holds one value or seven. Calling set for each would write as
    // many times and could leave a half-applied batch on disk after a failure.
    EXPECT_EQ(writes, 1);
    const Record file = Record::parse(home.read());
    for (const auto& [k, v] : c.values) {
      EXPECT_EQ(file[k], v) << k;
      EXPECT_EQ(store.get(k), v) << k;
    }
    // The batch lists its keys in an order of its own and one of them is unknown, yet the built-in
    // keys keep their places at the front.
    EXPECT_EQ(first_keys(file, kKeys.size()), kKeys);
  }
}

TEST(Settings, AFailedBatchWriteLeavesTheOldFileWhole) {
  // The write is refused at two points: before a temporary file exists, and after half the text
  // has been written to one. The outcome must be the same for both.
  for (const bool fail_at_rename : {false, true}) {
    TempHome home;
    SettingsStore store(home.path());
    store.set("watch_folder", "C:\\Old");
    // Taken after a good save, so there is an old file whose bytes can be compared after the
    // failure.
    const std::string before = home.read();
    // The real writer up to the step that fails: the temporary file is made and
    // written, then the rename (or its creation) is refused.
    store.set_writer([&](const fs::path& target, std::string_view text, fs::path* failed) -> std::error_code {
      if (!fail_at_rename) {
        // The writer reports the path that failed through this pointer, which may be null and is
        // checked first.
        if (failed) *failed = target.parent_path() / ".settings.json.tmp";
        return std::make_error_code(std::errc::no_space_on_device);
      }
      const fs::path tmp = target.parent_path() / "half.tmp";
      std::ofstream(tmp, std::ios::binary) << text.substr(0, text.size() / 2);
      fs::remove(tmp);
      if (failed) *failed = target;
      return std::make_error_code(std::errc::io_error);
    });
    EXPECT_THROW(
        store.set_many({{"watch_folder", "C:\\New"}, {"csv_skip_rows", 2}, {"col_idx_ticket_id", 1}}),
        SettingsError);
    EXPECT_EQ(home.read(), before);
    EXPECT_EQ(home.folder_entries(), std::vector<std::string>{"settings.json"});
    // As for set: the cache keeps the values for the rest of the run.
    EXPECT_EQ(store.get("watch_folder"), "C:\\New");
    // A later batch with a working writer writes them all.
    store.set_writer({});
    // This batch names one key only. "C:\\New" and the ticket column come from the failed batch,
    // which is still in the cache, and the skip count goes from 2 to 3.
    store.set_many({{"csv_skip_rows", 3}});
    const Record file = Record::parse(home.read());
    EXPECT_EQ(file["watch_folder"], "C:\\New");
    EXPECT_EQ(file["csv_skip_rows"], 3);
    EXPECT_EQ(file["col_idx_ticket_id"], 1);
  }
}
