/*
 * Checks the texts and colours the DWT page shows for run replies, status messages, log entries,
 * the schedule and the credentials. Values go straight into the formatting functions and the
 * returned ColouredText, Banner or string is compared, with no engine run or backend. Replies and
 * log entries start as JSON text, so missing, null and oddly typed fields are covered as well.
 * Credentials take two steps: the answer and the load failure flag give a state, and the state
 * gives banner, button and idle line together. Only the log date test changes the time zone.
 */
#include "dwt/run_report.h"

#include <gtest/gtest.h>

#include <optional>

#include "dwt/engine.h"
#include "local_zone.h"

using namespace tarnwick;
using namespace std::chrono;

// A non-empty error decides the line by itself, even beside counts. Otherwise each count is looked
// up separately, camel case key first, then snake case, then 0.
TEST(DwtRunReport, LastRunLineForEveryReplyForm) {
  struct Case {
    const char* reply;
    const char* text;
    const char* colour;
  };
  // Counts may come as text or with a fraction part: "4" reads as 4 and 2.0 prints as 2. Errors
  // that are not a list count as one, null as none. An error that is an object is shown as its
  // JSON, and an empty error text is no failure.
  const Case cases[] = {
      {R"({"recordsFound":3,"recordsSubmitted":2,"recordsSkipped":1,"errors":[]})",
       "Last run: 2 submitted, 1 skipped, 3 found", "GREEN"},
      {R"({"records_found":3,"records_submitted":2,"records_skipped":1})",
       "Last run: 2 submitted, 1 skipped, 3 found", "GREEN"},
      // Camel case wins; a null camel value falls through to the snake key.
      {R"({"recordsFound":5,"records_found":9,"recordsSubmitted":null,"records_submitted":4})",
       "Last run: 4 submitted, 0 skipped, 5 found", "GREEN"},
      {R"({"recordsFound":3,"recordsSubmitted":1,"recordsSkipped":0,"errors":["a",{"ref":"b"}]})",
       "Last run: 1 submitted, 0 skipped, 3 found  \u00B7  2 error(s)", "RED"},
      {R"({"errors":null})", "Last run: 0 submitted, 0 skipped, 0 found", "GREEN"},
      {R"({"errors":"batch aborted"})", "Last run: 0 submitted, 0 skipped, 0 found  \u00B7  1 error(s)",
       "RED"},
      {R"({})", "Last run: 0 submitted, 0 skipped, 0 found", "GREEN"},
      {R"({"raw":"<html>Bad Gateway</html>"})", "Last run: 0 submitted, 0 skipped, 0 found", "GREEN"},
      {R"({"recordsFound":"4","recordsSubmitted":2.0})", "Last run: 2 submitted, 0 skipped, 4 found",
       "GREEN"},
      {R"({"error":"Request timed out \u2014 the batch may still be processing."})",
       "Submission failed: Request timed out \u2014 the batch may still be processing.", "RED"},
      {R"({"error":"Unauthorized","recordsFound":3})", "Submission failed: Unauthorized", "RED"},
      {R"({"error":{"message":"boom"}})", R"(Submission failed: {"message":"boom"})", "RED"},
      {R"({"error":"","recordsFound":1})", "Last run: 0 submitted, 0 skipped, 1 found", "GREEN"},
  };
  for (const auto& c : cases) {
    const Record reply = Record::parse(c.reply);
    EXPECT_EQ(dwt_run_done_line(reply), (ColouredText{c.text, c.colour})) << c.reply;
    // The expected value comes from the expected text, so the predicate and the wording cannot
    // drift apart. A red line with "2 error(s)" is still not a failed reply.
    EXPECT_EQ(dwt_reply_failed(reply), std::string_view(c.text).starts_with("Submission failed")) << c.reply;
  }
}

TEST(DwtRunReport, StartAndErrorLines) {
  EXPECT_EQ(dwt_run_start_line(), (ColouredText{"Submitting pending records to DWT\u2026", "AMBER"}));
  // Same prefix and colour as a reply that carries an error, so both kinds of failure read alike
  // on the page.
  EXPECT_EQ(dwt_run_error_line("Not signed in \u2014 please log in again."),
            (ColouredText{"Submission failed: Not signed in \u2014 please log in again.", "RED"}));
}

TEST(DwtRunReport, StatusLines) {
  struct Case {
    std::string message;
    std::optional<ColouredText> line;
  };
  // Of the engine's status messages only the one about a run under way gives a line. The
  // scheduler's start and stop messages and an empty one give none.
  const Case cases[] = {
      {DwtSubmitEngine::kRunUnderWayText, ColouredText{DwtSubmitEngine::kRunUnderWayText, "AMBER"}},
      {"DWT auto-submit scheduler running", std::nullopt},
      {"DWT auto-submit scheduler stopped", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dwt_status_line(c.message), c.line) << c.message;
}

TEST(DwtRunReport, LogLines) {
  struct Case {
    const char* entry;
    const char* text;
    const char* colour;
  };
  // Counts and errors are worded as in the last run line, but an entry without errors is MUTED,
  // not GREEN. A run_at that is null or no date gives a dash in place of the date, and the rest of
  // the line still appears.
  const Case cases[] = {
      {R"({"run_at":"2025-03-05T23:59:00+00:00","records_found":3,"records_submitted":2,"records_skipped":1,"errors":[]})",
       "05 Mar 2025  \u00B7  2 submitted, 1 skipped, 3 found", "MUTED"},
      {R"({"run_at":"2025-12-01T00:30:00-05:00","records_found":1,"errors":[{"id":"x"}]})",
       "01 Dec 2025  \u00B7  0 submitted, 0 skipped, 1 found  \u00B7  1 error(s)", "RED"},
      {R"({"run_at":"yesterday"})", "\u2014  \u00B7  0 submitted, 0 skipped, 0 found", "MUTED"},
      {R"({"run_at":null,"errors":null})", "\u2014  \u00B7  0 submitted, 0 skipped, 0 found", "MUTED"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dwt_log_line(Record::parse(c.entry)), (ColouredText{c.text, c.colour}));
}

// The run date is the date as written, whatever zone the PC is in.
TEST(DwtRunReport, LogDateDoesNotFollowThePcZone) {
  // One minute before midnight UTC: converted to a zone ahead of it, such as Pacific/Kiritimati at
  // +14, the date would become 06 Mar. POSIX signs run the other way, so KIT-14 is also 14 hours
  // ahead.
  const Record entry = Record::parse(R"({"run_at":"2025-03-05T23:59:00+00:00"})");
  // Zone names and the POSIX offsets that Windows' C library reads as well.
  for (const char* zone : {"UTC0", "Pacific/Kiritimati", "America/Los_Angeles", "Asia/Kolkata", "KIT-14",
                           "PST8PDT", "IST-5:30"}) {
    fake::LocalZone in_zone(zone);
    // A zone this system cannot apply is passed over, as the check would then only repeat the zone
    // already in force.
    if (!in_zone.in_effect()) continue;
    EXPECT_TRUE(dwt_log_line(entry).text.starts_with("05 Mar 2025")) << zone;
  }
}

TEST(DwtRunReport, NextRunLabel) {
  // The 59 seconds show that the time is cut to the minute, not rounded: 14:30:59 gives 14:30.
  const LocalTime due = local_days{year{2025} / 3 / 5} + hours{14} + minutes{30} + seconds{59};
  EXPECT_EQ(dwt_next_run_text(true, due), "Next run: 05 Mar 2025  14:30");
  // With the scheduler off the label is empty even though a due time is given.
  EXPECT_EQ(dwt_next_run_text(false, due), "");
  EXPECT_EQ(dwt_next_run_text(true, local_days{year{2024} / 12 / 31}), "Next run: 31 Dec 2024  00:00");
}

TEST(DwtRunReport, SchedulerStatusAndBanner) {
  EXPECT_EQ(dwt_scheduler_status(true), (ColouredText{"\u25CF AUTO-SUBMIT ON", "GREEN"}));
  EXPECT_EQ(dwt_scheduler_status(false), (ColouredText{"\u25CF AUTO-SUBMIT OFF", "MUTED"}));
  // An absent value means the check has not answered yet, which is kept apart from false, the
  // answer that no code is set.
  EXPECT_EQ(dwt_credentials_banner(std::nullopt),
            (Banner{"Checking DWT credentials\u2026", "RAISED", "MUTED"}));
  EXPECT_EQ(dwt_credentials_banner(true),
            (Banner{"\u2713  DWT credentials configured \u2014 submissions will use your Defra API Code.",
                    "#DCFCE7", "#15803D"}));
  EXPECT_EQ(dwt_credentials_banner(false),
            (Banner{"\u26A0  No Defra API Code configured \u2014 add one on the Tarnwick website (Settings "
                    "\u2192 Integrations) before submitting.",
                    "#FEF3C7", "#B45309"}));
}

TEST(RunReportTest, OneCredentialStoryPerState) {
  struct Case {
    std::optional<bool> ok;
    bool load_failed;
    DwtCredentials state;
    bool submit;
    std::string_view idle;
  };
  // An answer outranks the load failure flag, which matters only when there is no answer: it then
  // turns Checking into Unknown. Submitting is blocked in Missing alone, so a check that is
  // pending or failed does not stop the user.
  const Case cases[] = {
      {std::nullopt, false, DwtCredentials::Checking, true, kDwtNoRunYet},
      {true, false, DwtCredentials::Configured, true, kDwtNoRunYet},
      {true, true, DwtCredentials::Configured, true, kDwtNoRunYet},  // an earlier answer still holds
      {false, false, DwtCredentials::Missing, false, kDwtNoCodeHint},
      {false, true, DwtCredentials::Missing, false, kDwtNoCodeHint},
      {std::nullopt, true, DwtCredentials::Unknown, true, kDwtNoRunYet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.idle) + (c.load_failed ? " failed" : ""));
    ASSERT_EQ(dwt_credentials_state(c.ok, c.load_failed), c.state);
    const DwtCredentialStory story = dwt_credential_story(c.state);
    EXPECT_EQ(story.submit_enabled, c.submit);
    EXPECT_EQ(story.idle_last_run, c.idle);
    // The line under the banner never claims the opposite of it.
    const bool says_missing = story.banner.text.find("No Defra API Code") != std::string::npos;
    // Each phrase belongs to one banner. The configured text also mentions a Defra API Code, so
    // the search for the missing state needs the leading "No".
    const bool says_configured = story.banner.text.find("credentials configured") != std::string::npos;
    EXPECT_EQ(says_missing, c.state == DwtCredentials::Missing);
    EXPECT_EQ(says_configured, c.state == DwtCredentials::Configured);
    // Missing is left out because its idle line is the hint about the code.
    if (c.state != DwtCredentials::Missing) {
      EXPECT_EQ(story.idle_last_run.find("Defra API Code"), std::string::npos);
    }
  }
  // The story must reuse the banners of dwt_credentials_banner. Unknown has no counterpart among
  // its three inputs, so its text is spelled out.
  EXPECT_EQ(dwt_credential_story(DwtCredentials::Configured).banner, dwt_credentials_banner(true));
  EXPECT_EQ(dwt_credential_story(DwtCredentials::Missing).banner, dwt_credentials_banner(false));
  EXPECT_EQ(dwt_credential_story(DwtCredentials::Checking).banner, dwt_credentials_banner(std::nullopt));
  EXPECT_EQ(dwt_credential_story(DwtCredentials::Unknown).banner.text,
            "Could not check the DWT credentials \u2014 press \u21BA Refresh to try again.");
}
