#include "settings/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "util/files.h"
#include "util/json.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolder = ".tarnwick";
constexpr const char* kFile = "settings.json";

Record make_defaults() {
  Record d = Record::object();
  d["watch_folder"] = "";
  for (const char* k :
       {"company_name", "net_weight", "tare_weight", "gross_weight", "haulier_name", "consignee_name",
        "product_name", "product_code", "vehicle_reg", "date_in", "date_out", "ticket_id", "comments"})
    d[std::string("col_idx_") + k] = -1;
  d["csv_skip_rows"] = 0;
  d["csv_weight_unit"] = "kg";
  d["auto_poll_enabled"] = true;
  d["poll_interval_minutes"] = 1;
  d["auto_match_after_sync"] = false;
  d["dwt_auto_submit_enabled"] = false;
  d["dwt_schedule_mode"] = "hourly";
  d["dwt_interval_hours"] = 1;
  d["dwt_daily_time"] = "02:00";
  d["last_dwt_run_at"] = "";
  return d;
}

bool is_builtin(const std::string& key) { return default_settings().contains(key); }

// Defaults with every stored key laid over them: built-in keys keep their place,
// other keys follow in file order. Appending straight to the object's vector keeps
// a file with many foreign keys linear (an ordered object looks keys up one by one).
Record merge_over_defaults(Record stored) {
  Record out = default_settings();
  auto& obj = out.get_ref<Record::object_t&>();
  auto& items = static_cast<Record::object_t::Container&>(obj);
  for (auto& kv : stored.get_ref<Record::object_t&>()) {
    if (is_builtin(kv.first))
      out[kv.first] = std::move(kv.second);
    else
      items.emplace_back(kv.first, std::move(kv.second));
  }
  return out;
}

[[noreturn]] void fail(const std::string& what, const fs::path& p, std::error_code ec) {
  throw SettingsError("Could not " + what + " " + p.string() + ": " + ec.message());
}

void make_folder(const fs::path& dir) {
  std::error_code ec;
  bool created = fs::create_directories(dir, ec);
  if (ec) fail("create the folder", dir, ec);
#ifndef _WIN32
  // The session file lives beside the settings: keep the folder to its owner.
  if (created) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
#else
  (void)created;
#endif
}

void replace_file(const SettingsStore::Writer& writer, const fs::path& target, const std::string& text) {
  fs::path failed;
  const std::error_code ec =
      writer ? writer(target, text, &failed) : replace_file_atomically(target, text, &failed);
  if (ec) fail(failed == target ? "write" : "create", failed, ec);
}

}  // namespace

const Record& default_settings() {
  // Never destroyed: an engine thread may still read settings while the program exits.
  static const Record& defaults = *new Record(make_defaults());
  return defaults;
}

SettingsStore::SettingsStore(fs::path home) : path_(home / kFolder / kFile) {}

fs::path SettingsStore::file_path() const {
  std::lock_guard lock(mu_);
  return path_;
}

void SettingsStore::reset_home(fs::path home) {
  std::lock_guard lock(mu_);
  path_ = home / kFolder / kFile;
  cache_ = Record::object();
  loaded_ = false;
  notice_.clear();
}

std::string unreadable_settings_name(LocalTime now) {
  const auto days = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day d{days};
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(now - days)};
  return fmt::format("{}.unreadable-{:04}{:02}{:02}-{:02}{:02}{:02}", kFile, int(d.year()),
                     unsigned(d.month()), unsigned(d.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

std::string unreadable_settings_notice(const std::string& kept_as) {
  if (kept_as.empty())
    return "The settings file could not be read and could not be moved aside; the default settings are "
           "used and the next save replaces it.";
  return "The settings file could not be read; it was kept as " + kept_as +
         " and the default settings are used.";
}

void SettingsStore::ensure_loaded_locked() {
  if (loaded_) return;
  loaded_ = true;
  cache_ = default_settings();
  std::error_code ec;
  if (!fs::exists(path_, ec)) return;
  if (auto text = read_whole_file(path_)) {
    auto stored = parse_record(*text);
    if (stored && stored->is_object()) {
      cache_ = merge_over_defaults(std::move(*stored));
      return;
    }
  }
  // Kept aside rather than overwritten by the next save: it may be mended by hand.
  const LocalTime now = now_ ? now_() : now_local();
  std::string kept_as;
  // Only a file is moved: something else in its place (a folder) is not ours to move.
  for (int n = 1; n < 100 && kept_as.empty() && fs::is_regular_file(path_, ec); ++n) {
    std::string name = unreadable_settings_name(now);
    if (n > 1) name += "-" + std::to_string(n);
    const fs::path target = path_.parent_path() / name;
    if (fs::exists(target, ec)) continue;
    fs::rename(path_, target, ec);
    if (ec) break;
    kept_as = name;
  }
  notice_ = unreadable_settings_notice(kept_as);
  std::fprintf(stderr, "Tarnwick Divovu: %s (%s)\n", notice_.c_str(), path_.string().c_str());
}

std::string SettingsStore::load_notice() {
  std::lock_guard lock(mu_);
  ensure_loaded_locked();
  return notice_;
}

void SettingsStore::set_clock(std::function<LocalTime()> now) {
  std::lock_guard lock(mu_);
  now_ = std::move(now);
}

void SettingsStore::write_locked() {
  make_folder(path_.parent_path());
  // Strings that are not valid UTF-8 are written with U+FFFD rather than making
  // every later save fail.
  replace_file(writer_, path_, cache_.dump(2, ' ', true, Record::error_handler_t::replace));
}

Record SettingsStore::load() {
  std::lock_guard lock(mu_);
  ensure_loaded_locked();
  return cache_;
}

void SettingsStore::save(const Record& data) {
  if (!data.is_object()) throw std::invalid_argument("settings must be a JSON object");
  std::lock_guard lock(mu_);
  cache_ = data;
  loaded_ = true;
  write_locked();
}

Record SettingsStore::get(std::string_view key, const Record& dflt) {
  std::lock_guard lock(mu_);
  ensure_loaded_locked();
  if (auto it = cache_.find(key); it != cache_.end()) return *it;
  const Record& defs = default_settings();
  if (auto it = defs.find(key); it != defs.end()) return *it;
  return dflt;
}

void SettingsStore::set(std::string_view key, Record value) {
  std::lock_guard lock(mu_);
  ensure_loaded_locked();
  cache_[std::string(key)] = std::move(value);
  write_locked();
}

void SettingsStore::set_many(const std::vector<std::pair<std::string, Record>>& values) {
  std::lock_guard lock(mu_);
  ensure_loaded_locked();
  for (const auto& [key, value] : values) cache_[key] = value;
  write_locked();
}

void SettingsStore::set_writer(Writer writer) {
  std::lock_guard lock(mu_);
  writer_ = std::move(writer);
}

SettingsStore& settings() {
  // Never destroyed: an engine thread may still use it while the program exits.
  static SettingsStore& store = *new SettingsStore(home_folder());
  return store;
}

}  // namespace tarnwick
