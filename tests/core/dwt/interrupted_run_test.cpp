// A DWT run left unfinished by an earlier start of the program: what it means
// at a given moment, what settling it writes, and the page's texts for it.
#include "dwt/interrupted_run.h"

#include <gtest/gtest.h>

#include "dwt/run_report.h"
#include "settings/settings.h"
#include "temp_files.h"

namespace {

using namespace std::chrono;
using tarnwick::InterruptedRun;
using tarnwick::Record;
using tarnwick::StartedDwtRun;
using State = InterruptedRun::State;

// Passed to each assess and settle call below, so the run started at 13:05 UTC is waited for until
// 13:10 UTC, which the page shows as 14:10 local.
constexpr milliseconds kTimeout = minutes(5);

// The parse result is dereferenced unchecked, so the text must be readable. A text that has to be
// rejected goes to parse_iso_utc directly, as at the end of IsoUtc.
tarnwick::UtcTime utc(const char* text) { return *tarnwick::parse_iso_utc(text); }
tarnwick::LocalTime local(const char* text) { return *tarnwick::parse_iso_local(text); }

// Started at 14:05 local (13:05 UTC), by a process that is gone.
StartedDwtRun started(std::string admin = "admin-1", std::string process = "earlier-process") {
  // Both fields are the same instant, written an hour apart. The UTC start is weighed against now
  // and the log's run_at; the local one shows up in until_local, the page's texts and
  // last_dwt_run_at.
  return {utc("2025-03-05T13:05:00+00:00"), local("2025-03-05T14:05:00"), std::move(admin),
          std::move(process)};
}

// Found equals submitted and nothing is skipped or failed, so the submitted count alone tells
// which entry of a log was taken.
Record entry(const char* run_at, int submitted) {
  return Record{{"run_at", run_at},
                {"records_found", submitted},
                {"records_submitted", submitted},
                {"records_skipped", 0},
                {"errors", Record::array()}};
}

// The answer depends on three things in turn: whether the record concerns this account and an
// earlier process (else None), whether the log holds its outcome (Finished), and only then the
// clock (Waiting or Expired). The log outranks the clock: at 13:40, long past the time-out, a
// logged run is still Finished.
TEST(InterruptedDwtRun, WhatARecordedRunMeansNow) {
  struct Case {
    const char* name;
    std::optional<StartedDwtRun> run;
    Record log;
    const char* now;
    State state;
    int outcome_submitted;  // of the entry taken, when Finished
  };
  // 65 minutes before the start, so it must not be taken for the outcome, unlike the entry at
  // 13:04:58, which is only two seconds early. Its count of 9 would give a wrong choice away.
  const Record older = entry("2025-03-05T12:00:00+00:00", 9);  // a run before this one
  // The wait excludes its end: 13:09:59.999999 still waits, 13:10:00 has expired. Logs are listed
  // newest first, so of 13:30 (7), 13:06 (5) and 12:00 (9) the search must pass over the first and
  // stop before the last, giving 5. The entry 14:05:40+01:00 is 13:05:40 UTC and so falls after
  // the start.
  const Case cases[] = {
      {"nothing recorded", std::nullopt, Record::array(), "2025-03-05T13:06:00+00:00", State::None, 0},
      {"another account's run", started("admin-2"), Record::array(), "2025-03-05T13:06:00+00:00", State::None,
       0},
      {"this process's own call in flight", started("admin-1", "this-process"), Record::array(),
       "2025-03-05T13:06:00+00:00", State::None, 0},
      {"a minute on, no outcome", started(), Record::array({older}), "2025-03-05T13:06:00+00:00",
       State::Waiting, 0},
      {"just before the time-out", started(), Record::array(), "2025-03-05T13:09:59.999999+00:00",
       State::Waiting, 0},
      {"at the time-out", started(), Record::array(), "2025-03-05T13:10:00+00:00", State::Expired, 0},
      {"the next day", started(), Record::array({older}), "2025-03-06T09:00:00+00:00", State::Expired, 0},
      {"the function logged it", started(), Record::array({entry("2025-03-05T13:05:40.5+00:00", 2), older}),
       "2025-03-05T13:06:00+00:00", State::Finished, 2},
      {"logged in another zone's notation", started(), Record::array({entry("2025-03-05T14:05:40+01:00", 3)}),
       "2025-03-05T13:06:00+00:00", State::Finished, 3},
      {"the database clock a little behind", started(),
       Record::array({entry("2025-03-05T13:04:58+00:00", 4)}), "2025-03-05T13:06:00+00:00", State::Finished,
       4},
      {"the oldest entry after the start is its own, not a newer run's", started(),
       Record::array({entry("2025-03-05T13:30:00+00:00", 7), entry("2025-03-05T13:06:00+00:00", 5), older}),
       "2025-03-05T13:40:00+00:00", State::Finished, 5},
      {"a log entry without a readable time", started(), Record::array({Record{{"run_at", "soon"}}}),
       "2025-03-05T13:06:00+00:00", State::Waiting, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Account and process token are fixed here and the cases vary the record: "admin-2" fails to
    // match the first, "this-process" matches the second, and both give None.
    const InterruptedRun r =
        tarnwick::assess_interrupted_run(c.run, "admin-1", "this-process", c.log, utc(c.now), kTimeout);
    EXPECT_EQ(r.state, c.state);
    // The outcome keeps the log entry's snake case keys. In the other states expected counts are 0
    // and are not compared.
    if (c.state == State::Finished) {
      EXPECT_EQ(r.outcome["records_submitted"], c.outcome_submitted);
    }
    // The end of the wait is start plus time-out, 14:05 + 5 minutes, whatever now is, so it holds
    // for Expired and Finished too.
    if (c.state != State::None) {
      EXPECT_EQ(r.until_local, local("2025-03-05T14:10:00"));
    }
  }
}

// read_started_run takes the whole settings record and looks under its own key, which is why each
// value is wrapped before it is read.
TEST(InterruptedDwtRun, TheRecordSurvivesTheSettingsFileAndUnreadableOnesAreNone) {
  const Record rec = tarnwick::started_run_record(started());
  const auto back = tarnwick::read_started_run(Record{{tarnwick::kDwtRunStartedKey, rec}});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at, started().at);
  EXPECT_EQ(back->at_local, started().at_local);
  EXPECT_EQ(back->admin_id, "admin-1");
  EXPECT_EQ(back->process, "earlier-process");
  // In order: null, a plain string, an object whose time cannot be read, and one with good times
  // but no account. Each must read as no run, so that a damaged settings file cannot hold back
  // later runs.
  for (const Record& bad : {Record(nullptr), Record("2025-03-05"), Record{{"at", "x"}, {"admin_id", "a"}},
                            Record{{"at", "2025-03-05T13:05:00+00:00"}, {"at_local", "2025-03-05T14:05:00"}}})
    EXPECT_FALSE(tarnwick::read_started_run(Record{{tarnwick::kDwtRunStartedKey, bad}})) << bad.dump();
  EXPECT_FALSE(tarnwick::read_started_run(Record::object()));
}

// Settling removes the record unless the run is still waited for, and only a Finished run touches
// last_dwt_run_at. The value written is the local start, 14:05, not the log's time or the moment
// of settling, and it never moves the schedule back: 12:00 becomes 14:05, but 15:00 stays.
TEST(InterruptedDwtRun, SettlingClearsWhatIsOverAndAFinishedRunMovesTheSchedule) {
  struct Case {
    const char* name;
    Record log;
    const char* now;
    const char* last_before;
    bool record_kept;
    const char* last_after;
  };
  const Case cases[] = {
      {"waiting: kept, schedule untouched", Record::array(), "2025-03-05T13:07:00+00:00",
       "2025-03-05T12:00:00", true, "2025-03-05T12:00:00"},
      {"expired: cleared, schedule untouched (the next run may go)", Record::array(),
       "2025-03-05T13:20:00+00:00", "2025-03-05T12:00:00", false, "2025-03-05T12:00:00"},
      {"finished: cleared, counted as the last run", Record::array({entry("2025-03-05T13:06:00+00:00", 1)}),
       "2025-03-05T13:07:00+00:00", "2025-03-05T12:00:00", false, "2025-03-05T14:05:00"},
      {"finished, a later run already recorded: kept as it is",
       Record::array({entry("2025-03-05T13:06:00+00:00", 1)}), "2025-03-05T13:07:00+00:00",
       "2025-03-05T15:00:00", false, "2025-03-05T15:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that no case reads settings written by the one before.
    fake::TempDir home;
    tarnwick::SettingsStore store(home.path());
    store.set("last_dwt_run_at", c.last_before);
    store.set(tarnwick::kDwtRunStartedKey, tarnwick::started_run_record(started()));
    // No process token is passed, unlike assess_interrupted_run. The record names
    // "earlier-process", so it counts as a run left behind.
    tarnwick::settle_interrupted_run(store, "admin-1", c.log, utc(c.now), kTimeout);
    // Read back from the file, as the next start of the program would.
    tarnwick::SettingsStore again(home.path());
    EXPECT_EQ(tarnwick::read_started_run(again.load()).has_value(), c.record_kept);
    EXPECT_EQ(again.get("last_dwt_run_at"), c.last_after);
  }
}

// An interrupted run is turned into a reply and then takes the same path to the page as a reply
// from the function, through dwt_run_done_line.
TEST(InterruptedDwtRun, ThePageSaysWhyNoRunStartedAndShowsTheOutcome) {
  InterruptedRun waiting = tarnwick::assess_interrupted_run(started(), "admin-1", "p", Record::array(),
                                                            utc("2025-03-05T13:06:00Z"), kTimeout);
  // A notice is neither a failure nor a result, hence amber and no "Submission failed" in front.
  const Record notice = tarnwick::dwt_interrupted_reply(waiting);
  EXPECT_TRUE(tarnwick::dwt_reply_is_notice(notice));
  EXPECT_FALSE(tarnwick::dwt_reply_failed(notice));
  EXPECT_EQ(
      tarnwick::dwt_run_done_line(notice),
      (tarnwick::ColouredText{
          "A DWT run started at 14:05 may still be running \u2014 waiting until 14:10 before the next run.",
          "AMBER"}));

  // One error turns the line red, yet the reply does not count as failed: the colour follows the
  // errors list, failure means the submission itself did not go through.
  Record with_errors = entry("2025-03-05T13:06:00+00:00", 2);
  with_errors["records_found"] = 3;
  with_errors["records_skipped"] = 1;
  with_errors["errors"] = Record::array({"WTN-1: no EWC code"});
  InterruptedRun finished = tarnwick::assess_interrupted_run(
      started(), "admin-1", "p", Record::array({with_errors}), utc("2025-03-05T13:06:30Z"), kTimeout);
  const Record outcome = tarnwick::dwt_interrupted_reply(finished);
  EXPECT_FALSE(tarnwick::dwt_reply_is_notice(outcome));
  EXPECT_FALSE(tarnwick::dwt_reply_failed(outcome));
  EXPECT_EQ(
      tarnwick::dwt_run_done_line(outcome),
      (tarnwick::ColouredText{
          "The DWT run started at 14:05 has finished: 2 submitted, 1 skipped, 3 found  \u00B7  1 error(s)",
          "RED"}));
}

TEST(IsoUtc, OffsetsAreApplied) {
  struct Case {
    const char* text;
    const char* same_as;
  };
  // The offset is subtracted: 14:05:40 less 1:00 and 10:35:40 plus 2:30 both give 13:05:40 UTC.
  // Without an offset the text is taken as UTC, and a bare date as its midnight. Fractions are
  // kept to the microsecond.
  const Case cases[] = {
      {"2025-03-05T14:05:40+01:00", "2025-03-05T13:05:40Z"},
      {"2025-03-05T10:35:40-02:30", "2025-03-05T13:05:40Z"},
      {"2025-03-05T13:05:40", "2025-03-05T13:05:40+00:00"},
      {"2025-03-05T13:05:40.123456+00:00", "2025-03-05T13:05:40.123456Z"},
      {"2025-03-05", "2025-03-05T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc(c.text), utc(c.same_as)) << c.text;
  // A one-digit offset hour makes the whole text unreadable; dropping it would give a time an hour
  // off.
  EXPECT_FALSE(tarnwick::parse_iso_utc("2025-03-05T13:05:40+1:00"));
}

}  // namespace
