#pragma once
// What the notification-area icon shows: the folder watch's state (watching,
// with the time of its last report; stopped; error), built from the engine's
// reports as the Sync page receives them, and the last event.
#include <optional>
#include <string>
#include <string_view>

#include "records.h"
#include "util/time.h"

namespace tarnwick {

enum class TrayLook { stopped, watching, error };

class TrayState {
 public:
  // The page started or stopped the poller.
  void started(LocalTime now);
  void stopped(LocalTime now);
  // The engine's status report (connected or not) while the page polls or not.
  void status(bool polling, bool connected, std::string_view message, LocalTime now);
  // An activity entry (one row) or an error report.
  void entry(const Record& entry, LocalTime now);
  void error(std::string_view message, LocalTime now);
  // Any other event worth showing (a DWT run, a sign-in).
  void event(std::string_view text, LocalTime now);

  TrayLook look() const { return look_; }
  // "Tarnwick Divovu — Watching (last pass 14:05)" and the last event on a
  // second line; at most 127 characters, the tooltip limit of Windows.
  std::string tooltip() const;
  const std::string& last_event() const { return last_event_; }
  // "Stop Sync" while watching (or in error while polling), "Start Sync" otherwise.
  bool polling() const { return polling_; }

 private:
  TrayLook look_ = TrayLook::stopped;
  bool polling_ = false;
  std::optional<LocalTime> last_pass_;
  std::string last_event_;
};

// "14:05" of a local time.
std::string hh_mm(LocalTime t);
// The text cut to `max` UTF-8 bytes at a character boundary, "…" at the end when cut.
std::string fit_tooltip(std::string_view text, std::size_t max_bytes);

inline constexpr std::size_t kTooltipMaxBytes = 127;

}  // namespace tarnwick
