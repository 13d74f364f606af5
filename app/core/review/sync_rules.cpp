/*
 * Builds the folder watch configuration from settings, shapes activity entries into texts and
 * cells, and tracks the state label of a polling run. SyncState ties each run to a generation
 * number: start and stop raise it, and poller_status compares it to tell the current engine's
 * reports from late ones. Manual passes run beside this and touch the label only while nothing
 * polls. There is no locking, so callers must keep calls on one SyncState or ActivityLog from
 * overlapping.
 */
#include "review/sync_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "folder_watch/mapping.h"
#include "review/review_rows.h"
#include "util/time.h"

namespace tarnwick::review {

namespace {

constexpr const char* kDash = "—";

// A settings value as a whole number; `dflt` when it is not a finite number.
long long whole_or(const Record& v, long long dflt) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return dflt;
    const double lim = double(std::numeric_limits<int>::max());
    // Casting a double outside the range of long long is undefined, hence the clamp to ±2147483647
    // first. trunc cuts toward zero, so 2.9 gives 2 and -2.9 gives -2.
    return static_cast<long long>(std::clamp(std::trunc(d), -lim, lim));
  }
  return dflt;
}

std::string or_dash(const Record& v) {
  std::string t = text_of(v);
  return t.empty() ? kDash : t;
}

}  // namespace

Record _build_sync_config(const std::string& watch, const Record& settings) {
  Record cols = Record::object();
  for (std::string_view f : kMappedFields)
    cols[std::string(f)] = whole_or(field(settings, "col_idx_" + std::string(f)), -1);
  const Record& unit = field(settings, "csv_weight_unit");
  const std::string unit_text = unit.is_string() ? unit.get<std::string>() : "";
  return Record{{"watch_folder", watch},
                {"col_map", cols},
                {"skip_rows", std::max<long long>(0, whole_or(field(settings, "csv_skip_rows"), 0))},
                {"weight_unit", unit_text.empty() ? "kg" : unit_text},
                {"poll_interval_seconds", poll_interval_seconds(settings)}};
}

double poll_interval_seconds(const Record& settings) {
  const Record& v = field(settings, "poll_interval_minutes");
  double minutes = v.is_number() ? v.get<double>() : 0.0;
  // Fractions are kept: 0.5 minutes gives 30 seconds.
  if (!std::isfinite(minutes) || minutes <= 0) minutes = 1.0;
  return minutes * 60.0;
}

long long countdown_start(const Record& settings) {
  const double s = poll_interval_seconds(settings);
  // The cap comes before the cast, which is undefined for a double too large for long long. An
  // interval of 0.6 seconds is cut to 0, and tick leaves a countdown of 0 alone.
  return s >= 9.0e15 ? 9'000'000'000'000'000LL : static_cast<long long>(s);
}

void ActivityLog::add(Record entry) {
  // Each add shifts the older entries' indexes up by one.
  entries_.push_front(std::move(entry));
  while (entries_.size() > kSyncLogLimit) entries_.pop_back();
}

// The message travels in "account", so feed_cells shows it in the Company column, in red because
// ok is false.
Record error_entry(const std::string& message, const std::string& ts) {
  return Record{{"ok", false},        {"ts", ts},          {"status", "Error"}, {"tx_id", kDash},
                {"net_kg", 0},        {"vehicle", kDash},  {"product", kDash},  {"haulier", kDash},
                {"consignee", kDash}, {"account", message}};
}

bool note_duplicate(std::vector<std::string>& pending, const Record& entry) {
  if (field(entry, "status") != "Duplicate") return false;
  std::string id = text_of(field(entry, "tx_id"));
  // An empty id or one already pending adds nothing, so the list stays in order of first arrival.
  if (id.empty() || std::find(pending.begin(), pending.end(), id) != pending.end()) return false;
  pending.push_back(std::move(id));
  return true;
}

std::string last_event_text(const Record& entry) {
  return fmt::format("Last: TX-{} → {}  {}t  {}", text_of(field(entry, "tx_id")),
                     text_of(field(entry, "status")), tonnes_text(field(entry, "net_kg"), 2),
                     text_of(field(entry, "ts")));
}

// Cells match columns by position, so a change here needs the same change in feed_cells. The
// unnamed column takes the ✓ or ✗.
const std::vector<FeedColumn>& feed_columns() {
  static const std::vector<FeedColumn> cols = {
      {"TX Ref", 88},  {"Time", 65},     {"", 28},         {"Status", 80},   {"Net (t)", 68},
      {"Vehicle", 88}, {"Product", 130}, {"Company", 148}, {"Haulier", 108}, {"Consignee", 108}};
  return cols;
}

std::vector<FeedCell> feed_cells(const Record& entry) {
  const bool ok = field(entry, "ok") == true;
  const std::string tx = text_of(field(entry, "tx_id"));
  const std::string status = text_of(field(entry, "status"));
  std::string status_color = "RED";
  if (status == "Staged") status_color = "GREEN";
  if (status == "Invalid" || status == "Duplicate") status_color = "AMBER";
  return {
      {tx == kDash ? std::string(kDash) : "TX-" + tx, "MUTED"},
      {or_dash(field(entry, "ts")), "MUTED"},
      {ok ? "✓" : "✗", ok ? "GREEN" : "RED"},
      {status, status_color},
      {tonnes_text(field(entry, "net_kg"), 3), "TEXT"},
      {or_dash(field(entry, "vehicle")), "MUTED"},
      {or_dash(field(entry, "product")), "TEXT"},
      {or_dash(field(entry, "account")), ok ? "TEXT" : "RED"},
      {or_dash(field(entry, "haulier")), "MUTED"},
      {or_dash(field(entry, "consignee")), "MUTED"},
  };
}

// The returned generation must come back with this engine's poller_status calls. If start gives 1
// and stop then makes it 2, a late report carrying 1 no longer matches.
std::uint64_t SyncState::start(long long interval) {
  polling_ = true;
  watching_ = false;
  interval_ = interval;
  countdown_ = interval;
  label_ = {"● CONNECTING…", "AMBER"};
  return ++gen_;
}

void SyncState::no_folder() { label_ = {"● NO FOLDER SET", "RED"}; }

void SyncState::stop() {
  polling_ = false;
  watching_ = false;
  ++gen_;  // reports of the stopped engine no longer tell the state
  label_ = {"● STOPPED", "MUTED"};
}

bool SyncState::poller_status(std::uint64_t gen, bool connected) {
  if (!polling_ || gen != gen_) {
    // An engine already stopped: its "Stopped" is news only when nothing runs.
    if (!polling_ && !manual_ && !connected) label_ = {"● STOPPED", "MUTED"};
    return false;
  }
  if (connected) {
    watching_ = true;
    label_ = {"● SYNCING", "GREEN"};
    return false;
  }
  // The current engine has ended by itself. The caller gets true once per run, since later reports
  // find polling_ false and take the branch above.
  polling_ = false;
  watching_ = false;
  ++gen_;
  label_ = {"● ERROR", "RED"};
  return true;
}

void SyncState::manual_begin() {
  manual_ = true;
  if (!polling_) label_ = {"● SYNCING (manual)", "AMBER"};
}

void SyncState::manual_status(bool connected) {
  if (polling_) return;
  label_ = connected ? StateLabel{"● SYNCING", "GREEN"} : StateLabel{"● STOPPED", "MUTED"};
}

void SyncState::manual_done() {
  manual_ = false;
  if (!polling_) label_ = {"● STOPPED", "MUTED"};
}

void SyncState::tick() {
  // The countdown holds at 0 until entry_arrived or start resets it. It also runs down before
  // watching_ is set, without showing.
  if (!polling_ || countdown_ <= 0) return;
  --countdown_;
  if (watching_) label_ = {"● SYNCING  (next poll in " + _fmt_countdown(countdown_) + ")", "GREEN"};
}

void SyncState::entry_arrived() {
  // The label is left alone here; once watching, the next tick writes the new countdown into it.
  if (polling_) countdown_ = interval_;
}

}  // namespace tarnwick::review
