#pragma once
// The Sync page's rules: the engine configuration from the settings, the
// activity log and its feed cells, and the state label's story as reports
// arrive from the polling engine and from Sync Now passes.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace tarnwick::review {

// _build_sync_config(watch): the folder watch configuration from a snapshot of
// the settings keys.
Record _build_sync_config(const std::string& watch, const Record& settings);
// poll_interval_minutes × 60, where 0, null, absent (or anything that is not
// a positive number) counts as one minute.
double poll_interval_seconds(const Record& settings);
// The countdown's start: the interval cut to whole seconds.
long long countdown_start(const Record& settings);

inline constexpr size_t kSyncLogLimit = 200;     // _sync_log keeps at most this many
inline constexpr size_t kFeedDisplayLimit = 50;  // _FEED_DISPLAY_LIMIT

// _sync_log: newest first, at most kSyncLogLimit entries.
class ActivityLog {
 public:
  void add(Record entry);
  void clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Record& at(size_t i) const { return entries_.at(i); }
  // How many the feed shows.
  size_t shown() const { return entries_.size() < kFeedDisplayLimit ? entries_.size() : kFeedDisplayLimit; }

 private:
  std::deque<Record> entries_;
};

// The entry the page makes for an engine error; `ts` is "%H:%M:%S" local time.
Record error_entry(const std::string& message, const std::string& ts);

// _dupe_tickets_pending: adds a "Duplicate" entry's tx_id once; gives whether it was added.
bool note_duplicate(std::vector<std::string>& pending, const Record& entry);

// "Last: TX-{tx_id} → {status}  {net}t  {ts}".
std::string last_event_text(const Record& entry);

struct FeedColumn {
  const char* name;
  int width;
};
// _FEED_COLS, left to right.
const std::vector<FeedColumn>& feed_columns();

struct FeedCell {
  std::string text;
  std::string color;  // palette name
};
// The cells of one feed row (the cell part of _feed_row_cells), one per column.
std::vector<FeedCell> feed_cells(const Record& entry);

struct StateLabel {
  std::string text;
  std::string color;  // palette name
  bool operator==(const StateLabel&) const = default;
};

// The state label, the Start/Stop button and the countdown of the Sync page.
//
// Two choices keep the label true:
// - The polling engine reporting not-connected (it failed to start, could not
//   list the folder, or has stopped) while the page still polls means polling
//   has ended: the page leaves the polling state, shows "● ERROR" and offers
//   Start again. A report from an engine the user already stopped changes no
//   state, only the last-event text.
// - While the page polls, a Sync Now pass's reports ("Scanning …", "Manual sync
//   complete …") tell only the last-event label; the state label keeps telling
//   the poller's state.
// The countdown text appears only once the poller has reported that it is
// watching, so "● CONNECTING…" is never replaced by a countdown that has not begun.
class SyncState {
 public:
  // Start with a folder: a new poller generation; the countdown at `interval`.
  std::uint64_t start(long long interval);
  void no_folder();
  void stop();
  // A report of the poller of generation `gen`. Gives true when it ended the
  // polling state (see above).
  bool poller_status(std::uint64_t gen, bool connected);
  void manual_begin();
  void manual_status(bool connected);
  void manual_done();
  void tick();
  // An entry arrived: while polling, the countdown restarts at the full interval.
  void entry_arrived();

  bool polling() const { return polling_; }
  bool manual_running() const { return manual_; }
  bool watching() const { return watching_; }
  long long countdown() const { return countdown_; }
  std::uint64_t generation() const { return gen_; }
  const StateLabel& label() const { return label_; }
  // The Start/Stop button's text and palette colour.
  std::string button_text() const { return polling_ ? "■  Stop Sync" : "▶  Start Sync"; }
  std::string button_color() const { return polling_ ? "RED" : "GREEN"; }

 private:
  bool polling_ = false;
  bool watching_ = false;  // the current poller said it is watching
  bool manual_ = false;
  long long interval_ = 60;
  long long countdown_ = 0;
  std::uint64_t gen_ = 0;
  StateLabel label_{"● NOT RUNNING", "MUTED"};
};

}  // namespace tarnwick::review
