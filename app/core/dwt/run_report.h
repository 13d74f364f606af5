#pragma once
// What the DWT Submit page says about submission runs: the last-run line for
// each engine report, the recent-runs lines of the backend's run log, the
// next-run label, the scheduler status and the credentials banner. Pure.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "records.h"
#include "util/time.h"

namespace tarnwick {

// A line of text and its colour: a palette name ("GREEN") or a hex value ("#15803D").
struct ColouredText {
  std::string text;
  std::string colour;
  bool operator==(const ColouredText&) const = default;
};

inline constexpr std::string_view kDwtNoCodeHint =
    "Set your Defra API Code on the Tarnwick website (Settings \u2192 Integrations) before submitting.";

ColouredText dwt_run_start_line();
// A reply with an `error` text is a failed submission; any other reply (one
// holding only `raw` included) is a run with the counts it carries, camel-case
// keys before snake-case ones, 0 when absent.
ColouredText dwt_run_done_line(const Record& reply);
ColouredText dwt_run_error_line(std::string_view message);
// The engine's status texts that belong on the last-run line: a manual run
// refused because one is under way (AMBER). Null for the others (started, stopped).
std::optional<ColouredText> dwt_status_line(std::string_view message);
// A reply with a `notice` text (no run was started, see interrupted_run.h) is
// that text in AMBER; one with `interrupted_run_started_at` is the outcome of
// a run an earlier start of the program left under way: "The DWT run started
// at 14:05 has finished: 2 submitted, 1 skipped, 3 found".
// Whether the page reloads after this reply: not after a failed submission.
bool dwt_reply_failed(const Record& reply);
// A reply that only says why no run was started: nothing to reload either.
bool dwt_reply_is_notice(const Record& reply);

// A whole count from a reply or log value; 0 when absent or unreadable.
long long dwt_count(const Record& v);
// How many errors a reply or log entry lists: the length of a list, one for any
// other value that is set, 0 for none.
std::size_t dwt_error_count(const Record& errors);

// "05 Mar 2025  ·  2 submitted, 1 skipped, 3 found[  ·  N error(s)]"; RED with
// errors, MUTED otherwise. The date is the calendar date of run_at as written.
ColouredText dwt_log_line(const Record& entry);
inline constexpr std::string_view kDwtNoRuns = "No runs yet.";

// "05 Mar 2025" (English month abbreviation).
std::string fmt_day_month_year(std::chrono::year_month_day d);
// "Next run: 05 Mar 2025  14:30" while the switch is on, empty otherwise.
std::string dwt_next_run_text(bool auto_on, LocalTime due);

// "● AUTO-SUBMIT ON" (GREEN) or "● AUTO-SUBMIT OFF" (MUTED).
ColouredText dwt_scheduler_status(bool running);

// The credentials banner before the first load (null), with a code and without.
struct Banner {
  std::string text;
  std::string fill;  // palette name or hex
  std::string colour;
  bool operator==(const Banner&) const = default;
};
Banner dwt_credentials_banner(std::optional<bool> credentials_ok);

// What the banner can say of the credentials: still checking (before the first
// load), configured, missing, or unknown (the load failed before it could tell).
enum class DwtCredentials { Checking, Configured, Missing, Unknown };
DwtCredentials dwt_credentials_state(std::optional<bool> credentials_ok, bool load_failed);
// The page's one story for each state: the banner, the last-run line until a
// run reports (it must not tell a user with a code to set one up), and whether
// "Submit Now" is offered.
struct DwtCredentialStory {
  Banner banner;
  std::string idle_last_run;
  bool submit_enabled = true;
};
DwtCredentialStory dwt_credential_story(DwtCredentials state);
inline constexpr std::string_view kDwtNoRunYet = "No submission has run yet in this session.";

}  // namespace tarnwick
