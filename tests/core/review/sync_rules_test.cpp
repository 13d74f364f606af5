/*
 * Checks the rules behind a folder sync: the settings passed to the engine, the log of its events,
 * and the state label on screen. Settings become a config with defaults for unusable values, and
 * entries become coloured feed cells and a one-line summary. SyncState follows start, status
 * reports, ticks and stop. Each start gives a generation number that later reports must carry,
 * which lets reports of a stopped engine be told apart from those of the current one.
 */
#include "review/sync_rules.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::review;

TEST(SyncConfig, FromTheSettings) {
  const Record s{{"col_idx_company_name", 3},   {"col_idx_net_weight", 4.0}, {"col_idx_ticket_id", "2"},
                 {"col_idx_date_in", nullptr},  {"csv_skip_rows", 1},        {"csv_weight_unit", "tonnes"},
                 {"poll_interval_minutes", 2.5}};
  const Record c = _build_sync_config("/w", s);
  EXPECT_EQ(c["watch_folder"], "/w");
  // The map holds all 13 fields, with -1 for a column that is not set, so a reader need not test
  // for absent keys.
  EXPECT_EQ(c["col_map"].size(), 13u);
  EXPECT_EQ(c["col_map"]["company_name"], 3);
  EXPECT_EQ(c["col_map"]["net_weight"], 4);
  EXPECT_EQ(c["col_map"]["ticket_id"], -1);  // text is not a number
  EXPECT_EQ(c["col_map"]["date_in"], -1);
  EXPECT_EQ(c["col_map"]["comments"], -1);  // absent
  EXPECT_EQ(c["skip_rows"], 1);
  EXPECT_EQ(c["weight_unit"], "tonnes");
  // Minutes may be fractional: 2.5 times 60 gives 150 seconds.
  EXPECT_EQ(c["poll_interval_seconds"], 150.0);

  struct Case {
    Record minutes;
    double seconds;
    long long countdown;
  };
  // Null, text, zero and negative values fall back to one minute. The countdown drops the
  // fraction, so 0.51 minutes polls after 30.6 seconds but counts from 30.
  const Case cases[] = {{nullptr, 60, 60}, {0, 60, 60}, {-3, 60, 60},
                        {"5", 60, 60},     {1, 60, 60}, {0.51, 30.6, 30}};
  for (const auto& k : cases) {
    Record settings{{"poll_interval_minutes", k.minutes}};
    EXPECT_DOUBLE_EQ(poll_interval_seconds(settings), k.seconds) << k.minutes.dump();
    EXPECT_EQ(countdown_start(settings), k.countdown) << k.minutes.dump();
  }
  const Record defaults = _build_sync_config("/w", Record::object());
  EXPECT_EQ(defaults["skip_rows"], 0);
  EXPECT_EQ(defaults["weight_unit"], "kg");
  EXPECT_EQ(
      _build_sync_config("/w", Record{{"csv_weight_unit", ""}, {"csv_skip_rows", nullptr}})["weight_unit"],
      "kg");
}

TEST(ActivityLog, KeepsTwoHundredAndShowsFifty) {
  ActivityLog log;
  // Of the entries 0 to 249 the log keeps 50 to 249. The display limit of 50 is separate from the
  // storage limit, so at() can still reach position 199.
  for (int i = 0; i < 250; ++i) log.add(Record{{"tx_id", std::to_string(i)}});
  EXPECT_EQ(log.size(), 200u);
  EXPECT_EQ(log.shown(), 50u);
  EXPECT_EQ(log.at(0)["tx_id"], "249");   // newest first
  EXPECT_EQ(log.at(199)["tx_id"], "50");  // the oldest 50 dropped
  log.clear();
  EXPECT_EQ(log.shown(), 0u);
  log.add(Record::object());
  EXPECT_EQ(log.shown(), 1u);
}

// The result says whether an id was added. That takes the status "Duplicate", a non-empty id and
// one not yet in the list, and the ids stay in order of arrival.
TEST(ActivityLog, DuplicateTicketsListedOnce) {
  std::vector<std::string> pending;
  const Record dup{{"status", "Duplicate"}, {"tx_id", "T1"}};
  EXPECT_TRUE(note_duplicate(pending, dup));
  EXPECT_FALSE(note_duplicate(pending, dup));
  EXPECT_FALSE(note_duplicate(pending, Record{{"status", "Staged"}, {"tx_id", "T2"}}));
  EXPECT_FALSE(note_duplicate(pending, Record{{"status", "Duplicate"}, {"tx_id", ""}}));
  EXPECT_TRUE(note_duplicate(pending, Record{{"status", "Duplicate"}, {"tx_id", "T3"}}));
  EXPECT_EQ(pending, (std::vector<std::string>{"T1", "T3"}));
}

TEST(Feed, CellsColoursAndLastEvent) {
  const Record staged{{"tx_id", "A1"},         {"status", "Staged"}, {"ok", true},        {"net_kg", 12345},
                      {"vehicle", "AB12 CDE"}, {"product", ""},      {"account", "Acme"}, {"haulier", "H"},
                      {"consignee", nullptr},  {"ts", "09:15:27"}};
  const auto c = feed_cells(staged);
  // Cells are addressed by position, so there must be as many of them as columns, and a change of
  // column order means changing the indexes below.
  ASSERT_EQ(c.size(), feed_columns().size());
  EXPECT_EQ(c[0].text, "TX-A1");
  EXPECT_EQ(c[2].text, "✓");
  EXPECT_EQ(c[2].color, "GREEN");
  EXPECT_EQ(c[3].color, "GREEN");
  EXPECT_EQ(c[4].text, "12.345");
  EXPECT_EQ(c[6].text, "—");
  EXPECT_EQ(c[7].color, "TEXT");
  EXPECT_EQ(c[9].text, "—");
  // The summary rounds to two decimals where the cell has three, so 12345 kg reads 12.35t here and
  // 12.345 above.
  EXPECT_EQ(last_event_text(staged), "Last: TX-A1 → Staged  12.35t  09:15:27");

  const auto e = feed_cells(error_entry("f.csv: boom", "10:00:00"));
  EXPECT_EQ(e[0].text, "—");
  EXPECT_EQ(e[2].text, "✗");
  EXPECT_EQ(e[3].text, "Error");
  EXPECT_EQ(e[3].color, "RED");
  EXPECT_EQ(e[4].text, "0.000");
  // An error entry has no account, so its message takes that cell and turns it red.
  EXPECT_EQ(e[7].text, "f.csv: boom");
  EXPECT_EQ(e[7].color, "RED");

  // The status colour comes from the status text, so these stay amber even with ok set to true.
  for (const char* s : {"Invalid", "Duplicate"})
    EXPECT_EQ(feed_cells(Record{{"status", s}, {"ok", true}})[3].color, "AMBER");
  EXPECT_EQ(feed_cells(Record{{"ts", ""}})[1].text, "—");
}

TEST(SyncState, StartWatchCountdownStop) {
  SyncState s;
  EXPECT_EQ(s.label().text, "● NOT RUNNING");
  const auto gen = s.start(60);
  EXPECT_EQ(s.label(), (StateLabel{"● CONNECTING…", "AMBER"}));
  EXPECT_EQ(s.button_text(), "■  Stop Sync");
  // The tick is silent but still counts: 60 drops to 59 here, and the next tick, after watching
  // begins, shows 58.
  s.tick();  // no countdown text before the engine says it is watching
  EXPECT_EQ(s.label().text, "● CONNECTING…");
  EXPECT_FALSE(s.poller_status(gen, true));
  EXPECT_EQ(s.label(), (StateLabel{"● SYNCING", "GREEN"}));
  s.tick();
  EXPECT_EQ(s.label().text, "● SYNCING  (next poll in 58s)");
  // An arriving entry sets the countdown back to 60, so the next tick shows 59.
  s.entry_arrived();
  s.tick();
  EXPECT_EQ(s.label().text, "● SYNCING  (next poll in 59s)");
  // More ticks than seconds are left, to show that the countdown stops at 0 and does not go
  // negative.
  for (int i = 0; i < 100; ++i) s.tick();
  EXPECT_EQ(s.countdown(), 0);
  EXPECT_EQ(s.label().text, "● SYNCING  (next poll in 0s)");
  s.stop();
  EXPECT_EQ(s.label(), (StateLabel{"● STOPPED", "MUTED"}));
  EXPECT_EQ(s.button_text(), "▶  Start Sync");
  EXPECT_FALSE(s.poller_status(gen, false));  // the stopped engine's own "Stopped"
  EXPECT_EQ(s.label().text, "● STOPPED");
}

TEST(SyncState, APollerThatFailsToStartEndsPolling) {
  SyncState s;
  const auto gen = s.start(60);
  // True means that this report ended the polling. The generation is the current one and no stop
  // was requested, so it is taken as a failure.
  EXPECT_TRUE(s.poller_status(gen, false));
  EXPECT_FALSE(s.polling());
  EXPECT_EQ(s.label(), (StateLabel{"● ERROR", "RED"}));
  EXPECT_EQ(s.button_text(), "▶  Start Sync");
  s.tick();
  EXPECT_EQ(s.label().text, "● ERROR");  // no countdown replaces it
}

TEST(SyncState, AnOldEnginesReportsDoNotTellTheNewOnesState) {
  SyncState s;
  const auto old_gen = s.start(60);
  s.stop();
  const auto gen = s.start(60);
  s.poller_status(gen, true);
  // The old generation is ignored even though polling is on. Without the number, this late report
  // would look like a failure of the new engine.
  EXPECT_FALSE(s.poller_status(old_gen, false));
  EXPECT_TRUE(s.polling());
  EXPECT_EQ(s.label().text, "● SYNCING");
}

// A manual run changes the label just when no poller is active. Otherwise its closing false status
// would show "STOPPED" while polling goes on.
TEST(SyncState, SyncNowWhilePollingKeepsThePollersLabel) {
  SyncState s;
  const auto gen = s.start(60);
  s.poller_status(gen, true);
  s.manual_begin();
  s.manual_status(true);
  s.manual_status(false);  // "Manual sync complete — …"
  s.manual_done();
  EXPECT_TRUE(s.polling());
  EXPECT_EQ(s.label(), (StateLabel{"● SYNCING", "GREEN"}));

  SyncState idle;
  idle.manual_begin();
  EXPECT_EQ(idle.label(), (StateLabel{"● SYNCING (manual)", "AMBER"}));
  idle.manual_status(true);
  EXPECT_EQ(idle.label(), (StateLabel{"● SYNCING", "GREEN"}));
  idle.manual_status(false);
  EXPECT_EQ(idle.label(), (StateLabel{"● STOPPED", "MUTED"}));
  idle.manual_done();
  // Finishing a manual run leaves the label that its last status set.
  EXPECT_EQ(idle.label(), (StateLabel{"● STOPPED", "MUTED"}));
  idle.no_folder();
  EXPECT_EQ(idle.label(), (StateLabel{"● NO FOLDER SET", "RED"}));
}
