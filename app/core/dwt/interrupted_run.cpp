/*
 * Keeps a started batch call from being sent twice across a restart. The engine stores a start
 * record before its call; on a later run settle_interrupted_run reads it back, has
 * assess_interrupted_run judge it against the run log and the clock, then updates the settings.
 * The resulting state decides whether the engine goes on or hands the text from
 * dwt_interrupted_reply to the page. The shared state is the settings entry under
 * kDwtRunStartedKey.
 */
#include "dwt/interrupted_run.h"

#include <fmt/format.h>

#include "dwt/schedule.h"
#include "settings/settings.h"
#include "util/uuid.h"

namespace tarnwick {

namespace {

// The function stamps its log row with the database's clock; the PC's may run
// a little ahead of it.
constexpr std::chrono::seconds kClockSkew{5};

std::string hh_mm(LocalTime t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(t - day)};
  return fmt::format("{:02d}:{:02d}", hms.hours().count(), hms.minutes().count());
}

std::string text_field(const Record& rec, const char* key) {
  const Record& v = field(rec, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

// Writes the keys read_started_run looks for, so the two must change together.
Record started_run_record(const StartedDwtRun& run) {
  Record r = Record::object();
  r["at"] = iso_utc(run.at);
  r["at_local"] = iso_local(run.at_local);
  r["admin_id"] = run.admin_id;
  r["process"] = run.process;
  return r;
}

std::optional<StartedDwtRun> read_started_run(const Record& settings) {
  const Record& r = field(settings, kDwtRunStartedKey);
  if (!r.is_object()) return std::nullopt;
  const auto at = parse_iso_utc(text_field(r, "at"));
  const auto at_local = parse_iso_local(text_field(r, "at_local"));
  const std::string admin = text_field(r, "admin_id");
  // An empty process is accepted, since it marks a cancelled call; the other three fields are
  // needed to judge the run.
  if (!at || !at_local || admin.empty()) return std::nullopt;
  return StartedDwtRun{*at, *at_local, admin, text_field(r, "process")};
}

const std::string& dwt_process_token() {
  static const std::string token = new_uuid();
  return token;
}

InterruptedRun assess_interrupted_run(const std::optional<StartedDwtRun>& started,
                                      const std::string& admin_id, const std::string& own_process,
                                      const Record& log, UtcTime now, std::chrono::milliseconds timeout) {
  InterruptedRun out;
  if (!started || started->admin_id != admin_id) return out;
  // An empty token skips this test, so a call cancelled in this very process is still waited out.
  if (!started->process.empty() && started->process == own_process) return out;
  out.run = *started;
  // For display only; the decision below compares UTC times, which a change of zone or daylight
  // saving does not shift.
  out.until_local = started->at_local + std::chrono::duration_cast<std::chrono::microseconds>(timeout);
  // The oldest entry from the start on: a later one may be a newer run's.
  if (log.is_array())
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      const auto run_at = parse_iso_utc(text_field(*it, "run_at"));
      // With a start at 14:05:00, a row stamped 14:04:57 counts (14:05:02 after the skew) and one
      // stamped 14:04:54 does not. Rows without a readable run_at are passed over.
      if (run_at && *run_at + kClockSkew >= started->at) {
        out.state = InterruptedRun::State::Finished;
        out.outcome = *it;
        return out;
      }
    }
  // At exactly start plus timeout the run is already Expired.
  out.state = now < started->at + timeout ? InterruptedRun::State::Waiting : InterruptedRun::State::Expired;
  return out;
}

InterruptedRun settle_interrupted_run(SettingsStore& store, const std::string& admin_id, const Record& log,
                                      UtcTime now, std::chrono::milliseconds timeout) {
  const InterruptedRun run = assess_interrupted_run(read_started_run(store.load()), admin_id,
                                                    dwt_process_token(), log, now, timeout);
  if (run.state == InterruptedRun::State::Finished) {
    const auto last = parse_iso_local(text_field(store.load(), "last_dwt_run_at"));
    // Moves the schedule forward only; a missing or unreadable value counts as earlier. This comes
    // before the record is cleared, so a program killed in between finds the record again and can
    // repeat the step.
    if (!last || *last < run.run.at_local) store.set("last_dwt_run_at", _fmt_last_run(run.run.at_local));
  }
  if (run.state == InterruptedRun::State::Finished || run.state == InterruptedRun::State::Expired)
    store.set(kDwtRunStartedKey, nullptr);
  return run;
}

std::string dwt_wait_text(const InterruptedRun& run) {
  return fmt::format(
      "A DWT run started at {} may still be running \u2014 waiting until {} before the next run.",
      hh_mm(run.run.at_local), hh_mm(run.until_local));
}

Record dwt_interrupted_reply(const InterruptedRun& run) {
  Record reply = Record::object();
  if (run.state == InterruptedRun::State::Waiting) {
    reply["notice"] = dwt_wait_text(run);
  } else if (run.state == InterruptedRun::State::Finished) {
    // Copied under the log's own names, which dwt_run_done_line accepts as its fallback; null
    // fields are left out.
    for (const char* k : {"records_found", "records_submitted", "records_skipped", "errors", "run_at"})
      if (const Record& v = field(run.outcome, k); !v.is_null()) reply[k] = v;
    reply["interrupted_run_started_at"] = iso_local(run.run.at_local);
  }
  // None and Expired give an empty object.
  return reply;
}

}  // namespace tarnwick
