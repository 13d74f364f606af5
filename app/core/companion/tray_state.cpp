/*
 * Keeps the latest state of the folder watch and renders it as tooltip text. Each report
 * overwrites the look, the last event or both, so the newest call wins and no history is kept.
 * polling_ decides how later reports are read: rows and errors change the look only while it is
 * set. The pass time survives a stop but is shown only while watching.
 */
#include "companion/tray_state.h"

#include <fmt/format.h>

namespace tarnwick {

using namespace std::chrono;

std::string hh_mm(LocalTime t) {
  auto day = floor<days>(t);
  hh_mm_ss hms{floor<seconds>(t - day)};
  return fmt::format("{:02}:{:02}", hms.hours().count(), hms.minutes().count());
}

// For a limit of 127 the cut starts at 124, leaving three bytes for the "…". If byte 124 continues
// a character begun at 123, the cut moves back to 123, so no character is split.
std::string fit_tooltip(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  constexpr std::string_view kEll = "…";
  std::size_t cut = max_bytes > kEll.size() ? max_bytes - kEll.size() : 0;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + std::string(kEll);
}

void TrayState::started(LocalTime now) {
  polling_ = true;
  look_ = TrayLook::watching;
  last_pass_ = now;
  last_event_ = "Sync started.";
}

void TrayState::stopped(LocalTime) {
  polling_ = false;
  look_ = TrayLook::stopped;
  last_event_ = "Sync stopped.";
}

void TrayState::status(bool polling, bool connected, std::string_view message, LocalTime now) {
  polling_ = polling;
  if (connected) {
    look_ = TrayLook::watching;
    last_pass_ = now;
  } else {
    // A not-connected report while polling is a poller that ended or failed.
    look_ = polling ? TrayLook::error : TrayLook::stopped;
  }
  if (!message.empty()) last_event_ = std::string(message);
}

// An entry that arrives after the stop updates only the event text, so the look stays on stopped.
void TrayState::entry(const Record& e, LocalTime now) {
  if (polling_) {
    look_ = TrayLook::watching;
    last_pass_ = now;
  }
  const Record& tx = field(e, "tx_id");
  const Record& st = field(e, "status");
  last_event_ = fmt::format("TX-{} → {}", tx.is_string() ? tx.get<std::string>() : std::string("—"),
                            st.is_string() ? st.get<std::string>() : std::string("—"));
}

void TrayState::error(std::string_view message, LocalTime) {
  if (polling_) look_ = TrayLook::error;
  last_event_ = std::string(message);
}

void TrayState::event(std::string_view text, LocalTime) { last_event_ = std::string(text); }

std::string TrayState::tooltip() const {
  std::string head = "Tarnwick Divovu — ";
  switch (look_) {
    case TrayLook::watching:
      head += "Watching";
      if (last_pass_) head += " (last pass " + hh_mm(*last_pass_) + ")";
      break;
    case TrayLook::stopped:
      head += "Stopped";
      break;
    case TrayLook::error:
      head += "Error";
      break;
  }
  // As the event comes last, a long one is what gets cut, not the state line.
  if (!last_event_.empty()) head += "\n" + last_event_;
  return fit_tooltip(head, kTooltipMaxBytes);
}

}  // namespace tarnwick
