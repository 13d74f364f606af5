/*
 * Turns the backend's replies, run-log entries and the credential check into the texts and colours
 * the page shows. A finished run's reply goes through dwt_run_done_line, which tries failure, then
 * notice, then counts; log entries go through dwt_log_line, and both share the same count and
 * error helpers. The credential functions work in two steps: dwt_credentials_state reduces the
 * check to one state, and dwt_credential_story picks the banner and hint for it. Nothing here
 * keeps state between calls.
 */
#include "dwt/run_report.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "dwt/engine.h"
#include "movements/movements.h"

namespace tarnwick {

namespace {

// The camel-case name wins when present; the snake-case one serves replies built from a log entry
// by dwt_interrupted_reply.
const Record& first_key(const Record& reply, std::string_view camel, std::string_view snake) {
  const Record& v = field(reply, camel);
  return is_present(v) ? v : field(reply, snake);
}

std::string counts_text(long long submitted, long long skipped, long long found) {
  return fmt::format("{} submitted, {} skipped, {} found", submitted, skipped, found);
}

std::string errors_suffix(std::size_t n) {
  return n ? fmt::format("  \u00B7  {} error(s)", n) : std::string();
}

}  // namespace

long long dwt_count(const Record& v) {
  const double d = _safe_float(v);
  // Casting a NaN or an out-of-range double to an integer is undefined, so such values become 0.
  // The limit of 9e15 lies just below 2^53, where doubles still hold every whole number exactly.
  if (!std::isfinite(d) || d < -9e15 || d > 9e15) return 0;
  // Truncates towards zero: 2.9 becomes 2.
  return static_cast<long long>(d);
}

// An array counts its entries, so an empty one is 0; any other set value, such as a single message
// text, counts as one error.
std::size_t dwt_error_count(const Record& errors) {
  if (errors.is_array()) return errors.size();
  return is_set(errors) ? 1 : 0;
}

ColouredText dwt_run_start_line() { return {"Submitting pending records to DWT\u2026", "AMBER"}; }

bool dwt_reply_failed(const Record& reply) { return is_set(field(reply, "error")); }

// An error outranks a notice, so a reply carrying both is shown as failed.
bool dwt_reply_is_notice(const Record& reply) {
  return !dwt_reply_failed(reply) && field(reply, "notice").is_string();
}

ColouredText dwt_run_done_line(const Record& reply) {
  // A non-text error (an object from the function) still means the run failed.
  if (dwt_reply_failed(reply)) return dwt_run_error_line(text_of(field(reply, "error")));
  // The get is sure to find a string because dwt_reply_is_notice has tested the type.
  if (dwt_reply_is_notice(reply)) return {field(reply, "notice").get<std::string>(), "AMBER"};
  const long long found = dwt_count(first_key(reply, "recordsFound", "records_found"));
  const long long submitted = dwt_count(first_key(reply, "recordsSubmitted", "records_submitted"));
  const long long skipped = dwt_count(first_key(reply, "recordsSkipped", "records_skipped"));
  // Unlike "error", which fails the whole run, "errors" leaves the counts on show and only adds a
  // suffix and turns the line red.
  const std::size_t errors = dwt_error_count(field(reply, "errors"));
  std::string lead = "Last run: ";
  // Present only in the reply for an interrupted run; if the time cannot be parsed, the ordinary
  // lead stays.
  if (const Record& at = field(reply, "interrupted_run_started_at"); at.is_string())
    if (const auto t = parse_iso_local(at.get<std::string>())) {
      const auto day = std::chrono::floor<std::chrono::days>(*t);
      const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(*t - day)};
      lead = fmt::format("The DWT run started at {:02d}:{:02d} has finished: ", hms.hours().count(),
                         hms.minutes().count());
    }
  // With 3 submitted, 1 skipped, 5 found and one error: "Last run: 3 submitted, 1 skipped, 5 found
  // ·  1 error(s)" in RED.
  return {lead + counts_text(submitted, skipped, found) + errors_suffix(errors), errors ? "RED" : "GREEN"};
}

ColouredText dwt_run_error_line(std::string_view message) {
  return {"Submission failed: " + std::string(message), "RED"};
}

// Compares the text itself, so the engine's message must be passed on unaltered; its other status
// texts, such as the scheduler starting or stopping, give no line.
std::optional<ColouredText> dwt_status_line(std::string_view message) {
  if (message == DwtSubmitEngine::kRunUnderWayText) return ColouredText{std::string(message), "AMBER"};
  return std::nullopt;
}

std::string fmt_day_month_year(std::chrono::year_month_day d) {
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const unsigned m = unsigned(d.month());
  // A year_month_day can hold an invalid month, so the range test keeps the index inside the
  // table. 7 March 2024 gives "07 Mar 2024".
  return fmt::format("{:02d} {} {:04d}", unsigned(d.day()), m >= 1 && m <= 12 ? kMonths[m - 1] : "???",
                     int(d.year()));
}

// Log entries are read by their snake-case names alone. An unreadable date shows as a dash, and a
// run without errors is MUTED here, not GREEN as in the last-run line.
ColouredText dwt_log_line(const Record& entry) {
  const auto date = _parse_iso_date(field(entry, "run_at"));
  const std::size_t errors = dwt_error_count(field(entry, "errors"));
  std::string text =
      (date ? fmt_day_month_year(*date) : std::string(kDash)) + "  \u00B7  " +
      counts_text(dwt_count(field(entry, "records_submitted")), dwt_count(field(entry, "records_skipped")),
                  dwt_count(field(entry, "records_found"))) +
      errors_suffix(errors);
  return {std::move(text), errors ? "RED" : "MUTED"};
}

std::string dwt_next_run_text(bool auto_on, LocalTime due) {
  if (!auto_on) return {};
  // Flooring to the day gives midnight, and the remainder is the time of day with seconds dropped:
  // 06:30:59 shows as 06:30.
  const auto day = std::chrono::floor<std::chrono::days>(due);
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(due - day)};
  return fmt::format("Next run: {}  {:02d}:{:02d}", fmt_day_month_year(year_month_day{day}),
                     hms.hours().count(), hms.minutes().count());
}

ColouredText dwt_scheduler_status(bool running) {
  return running ? ColouredText{"\u25CF AUTO-SUBMIT ON", "GREEN"}
                 : ColouredText{"\u25CF AUTO-SUBMIT OFF", "MUTED"};
}

// An empty optional means the answer is not known yet, which is kept apart from a known "no".
Banner dwt_credentials_banner(std::optional<bool> credentials_ok) {
  if (!credentials_ok) return {"Checking DWT credentials\u2026", "RAISED", "MUTED"};
  if (*credentials_ok)
    return {"\u2713  DWT credentials configured \u2014 submissions will use your Defra API Code.", "#DCFCE7",
            "#15803D"};
  return {
      "\u26A0  No Defra API Code configured \u2014 add one on the Tarnwick website (Settings \u2192 "
      "Integrations) before submitting.",
      "#FEF3C7", "#B45309"};
}

DwtCredentials dwt_credentials_state(std::optional<bool> credentials_ok, bool load_failed) {
  // A known answer comes first, so a failed load does not hide one the caller still holds.
  if (credentials_ok) return *credentials_ok ? DwtCredentials::Configured : DwtCredentials::Missing;
  return load_failed ? DwtCredentials::Unknown : DwtCredentials::Checking;
}

// Missing is the one state whose last member is false; an unknown or pending check does not count
// as a missing code.
DwtCredentialStory dwt_credential_story(DwtCredentials state) {
  switch (state) {
    case DwtCredentials::Configured:
      return {dwt_credentials_banner(true), std::string(kDwtNoRunYet), true};
    case DwtCredentials::Missing:
      return {dwt_credentials_banner(false), std::string(kDwtNoCodeHint), false};
    case DwtCredentials::Unknown:
      // Nothing is checking any more: say so, and offer the way to try again.
      return {{"Could not check the DWT credentials \u2014 press \u21BA Refresh to try again.", "RAISED",
               "MUTED"},
              std::string(kDwtNoRunYet),
              true};
    case DwtCredentials::Checking:
      // Goes on to the return after the switch, which also covers a value outside the enumerators.
      break;
  }
  // Before the first load "Submit Now" works; nothing is claimed either way.
  return {dwt_credentials_banner(std::nullopt), std::string(kDwtNoRunYet), true};
}

}  // namespace tarnwick
