// Nothing is lost: passes run in a child process that is killed at random
// moments; after each kill every CSV file is in the watch folder, `processed`
// or `errors`, and after one clean pass every ticket is staged exactly once.
// Also the real locked-file case, which needs a process without the right to
// read the file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "child_process.h"
#include "delay_proxy.h"
#include "engine_test_support.h"
#include "folder_watch/engine.h"
#include "folder_watch/pass_lock.h"

namespace {

using namespace engine_test;
namespace tt = tarnwick::testing;

// A running engine_child with its stdout read line by line.
class Child : public fake::ChildProcess {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env)
      : ChildProcess(TW_ENGINE_CHILD, args, extra_env) {}
};

std::vector<std::string> child_env(const tt::Account& a) {
  return {"TW_CHILD_EMAIL=" + a.email, "TW_CHILD_PASSWORD=" + a.password};
}

// The name a file had in the watch folder: moved names carry "_" and a stamp.
std::string original_base(const std::string& name) { return name.substr(0, name.find_first_of("_.")); }

class KillIT : public ::testing::Test {
 protected:
  void SetUp() override { TARNWICK_REQUIRE_BACKEND(); }
};

// Kills a child pass at random moments, trial after trial, then runs a clean
// pass. With `round_trip` the child reaches the backend through a delay proxy,
// so a kill also lands while a request is on the way or its answer is.
void kill_at_random_moments(std::chrono::milliseconds round_trip, int default_trials) {
  const int trials = [default_trials] {
    const char* v = std::getenv("TARNWICK_KILL_TRIALS");
    return v ? std::max(1, std::atoi(v)) : default_trials;
  }();
  std::unique_ptr<fake::DelayProxy> proxy;
  if (round_trip.count() > 0) proxy = std::make_unique<fake::DelayProxy>(tt::backend_url(), round_trip);
  const auto extra_us = std::max<long long>(3000, std::chrono::microseconds(round_trip).count() * 4 / 3);
  std::random_device rd;
  const unsigned seed = rd();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  const auto account = tt::create_account();
  TempDir dir;
  const fs::path watch = dir.path();
  std::set<std::string> bases;    // every file ever written
  std::set<std::string> tickets;  // every ticket ever written
  std::vector<std::string> old_tickets;

  auto check_files = [&](const std::string& when) {
    std::map<std::string, int> seen;
    for (const char* sub : {"", "processed", "errors"})
      for (const auto& n : names_in(watch / sub))
        if (n != tarnwick::kPassLockFileName)
          ++seen[original_base(n)];  // a killed pass leaves its (free) lock
    for (const auto& b : bases) EXPECT_EQ(seen[b], 1) << b << " " << when;
    EXPECT_EQ(seen.size(), bases.size()) << when;
  };

  int killed_mid_pass = 0;
  for (int t = 0; t < trials; ++t) {
    const std::string tag = "k" + std::to_string(100 + t);
    // New tickets in two files, earlier tickets again in a third, sometimes an empty one.
    int rows_this_trial = 5;
    for (const char* part : {"a", "b"}) {
      std::string rows;
      const int n = 4 + static_cast<int>(rng() % 10);
      rows_this_trial += n;
      for (int i = 0; i < n; ++i) {
        const std::string tk = tag + part + "-" + std::to_string(i);
        rows += csv_row("Co", tk, 10 + i);
        tickets.insert(tk);
        old_tickets.push_back(tk);
      }
      write_file(watch / (tag + part + ".csv"), rows);
      bases.insert(tag + part);
    }
    {
      std::string rows;
      for (int i = 0; i < 5; ++i) rows += csv_row("Co", old_tickets[rng() % old_tickets.size()], 1);
      write_file(watch / (tag + "c.csv"), rows);
      bases.insert(tag + "c");
    }
    if (t % 4 == 0) {
      write_file(watch / (tag + "e.csv"), "");
      bases.insert(tag + "e");
    }

    auto env = child_env(account);
    if (proxy) env.push_back("TARNWICK_SUPABASE_URL=" + proxy->url());
    Child child({"--watch", watch.string(), "--passes", "2"}, env);
    // Kill after a random number of reported rows (0: while signing in or
    // listing), then a random fraction of a row's time more.
    const int kill_after = static_cast<int>(rng() % static_cast<unsigned>(rows_this_trial + 1));
    int rows_seen = 0;
    bool ended = false;
    while (rows_seen < kill_after) {
      auto line = child.next_line();
      if (!line) {
        ended = true;
        break;
      }
      if (line->rfind("SYNC ", 0) == 0) ++rows_seen;
      ASSERT_NE(line->rfind("FAILED", 0), 0u) << *line;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % static_cast<unsigned>(extra_us)));
    if (!ended) ++killed_mid_pass;
    child.kill();
    check_files("after trial " + std::to_string(t));
  }
  EXPECT_GE(killed_mid_pass, trials / 2);

  // The clean pass.
  auto client = client_for(account);
  Recorder rec;
  tarnwick::FolderWatchOptions opt;
  opt.client = client;
  tarnwick::FolderWatchEngine engine(
      Record{{"watch_folder", watch.string()}, {"col_map", standard_col_map()}},
      [&](const Record& e) { rec.on_sync(e); }, [&](const std::string& m) { rec.on_error(m); },
      [&](bool c, const std::string& m) { rec.on_status(c, m); }, opt);
  engine.run_once();
  EXPECT_TRUE(rec.errors().empty()) << rec.errors().front();
  check_files("after the clean pass");
  EXPECT_TRUE(names_in(watch).empty());
  EXPECT_TRUE(names_in(watch / "errors").empty());

  const auto counts = staged_ticket_counts(account.user_id);
  std::map<std::string, int> want;
  for (const auto& tk : tickets) want[tk] = 1;
  EXPECT_EQ(counts, want);
}

TEST_F(KillIT, KilledAtRandomMomentsNothingIsLostAndACleanPassStagesEveryTicketOnce) {
  kill_at_random_moments(std::chrono::milliseconds(0), 24);
}

TEST_F(KillIT, KilledAtRandomMomentsAtA30msRoundTripNothingIsLost) {
  kill_at_random_moments(std::chrono::milliseconds(30), 12);
}

TEST_F(KillIT, AFileThatCannotBeReadForLackOfPermissionIsLockedUntilReleased) {
  const auto account = tt::create_account();
  TempDir dir;
  const fs::path watch = dir.path();
  write_file(watch / "held.csv", csv_row("A", "PERM-1", 10));
  write_file(watch / "free.csv", csv_row("A", "PERM-2", 10));
  fs::permissions(watch, fs::perms::all);
  fs::permissions(watch / "free.csv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
  fs::permissions(watch / "held.csv", fs::perms::none);

  std::vector<std::string> args = {"--watch", watch.string()};
  if (::geteuid() == 0) args.push_back("--drop-privileges");  // root reads anything
  Child child(args, child_env(account));
  while (auto line = child.next_line()) {
    ASSERT_NE(line->rfind("FAILED", 0), 0u) << *line;
    if (*line == "DONE") break;
  }
  EXPECT_EQ(child.wait(), 0);
  std::vector<std::string> errors;
  for (const auto& l : child.lines())
    if (l.rfind("ERROR ", 0) == 0) errors.push_back(l.substr(6));
  EXPECT_EQ(errors, std::vector<std::string>{
                        "held.csv: file is locked by another application — will retry next poll"});
  EXPECT_EQ(names_in(watch), std::vector<std::string>{"held.csv"});

  fs::permissions(watch / "held.csv",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  Child again(args, child_env(account));
  while (auto line = again.next_line())
    if (*line == "DONE") break;
  EXPECT_EQ(again.wait(), 0);
  EXPECT_TRUE(names_in(watch).empty());
  EXPECT_EQ(staged_ticket_counts(account.user_id),
            (std::map<std::string, int>{{"PERM-1", 1}, {"PERM-2", 1}}));
}

TEST_F(KillIT, AWatchFolderThatCannotBeListedEndsTheRunWithAStatus) {
  const auto account = tt::create_account();
  TempDir dir;
  const fs::path watch = dir.path();
  fs::create_directories(watch / "processed");
  fs::create_directories(watch / "errors");
  write_file(watch / "a.csv", csv_row("A", "LIST-1", 10));
  // The subfolders can still be reached, but the folder cannot be read.
  fs::permissions(watch, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  const std::string failure = "Cannot list watch folder " + watch.string() + ": Permission denied";

  struct Case {
    const char* name;
    bool poll;
    std::vector<std::string> want;  // everything after READY
  };
  const Case cases[] = {
      {"single pass",
       false,
       {"STATUS 1 Scanning " + watch.string() + "…", "STATUS 0 " + failure, "PASS", "DONE"}},
      {"poller", true, {"STATUS 1 Watching " + watch.string(), "STATUS 0 " + failure, "RUNNING 0", "DONE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--watch", watch.string()};
    if (c.poll) args.push_back("--poll");
    if (::geteuid() == 0) args.push_back("--drop-privileges");  // root reads anything
    Child child(args, child_env(account));
    std::vector<std::string> got;
    bool ready = false;
    while (auto line = child.next_line()) {
      if (ready) got.push_back(*line);
      if (*line == "READY") ready = true;
      if (*line == "DONE" || line->rfind("FAILED", 0) == 0) break;
    }
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(got, c.want);
  }
  fs::permissions(watch, fs::perms::owner_all);
  EXPECT_EQ(names_in(watch), std::vector<std::string>{"a.csv"});
  EXPECT_EQ(staged_count(account.user_id), 0);
}

// Runs engine_child processes side by side to their end; returns each one's lines.
std::vector<std::vector<std::string>> run_children(const std::vector<std::vector<std::string>>& args,
                                                   const tt::Account& account) {
  std::vector<std::unique_ptr<Child>> children;
  for (const auto& a : args) children.push_back(std::make_unique<Child>(a, child_env(account)));
  std::vector<std::vector<std::string>> out;
  for (auto& c : children) {
    while (auto line = c->next_line()) {
      EXPECT_NE(line->rfind("FAILED", 0), 0u) << *line;
      if (*line == "DONE" || line->rfind("FAILED", 0) == 0) break;
    }
    EXPECT_EQ(c->wait(), 0);
    out.push_back(c->lines());
  }
  return out;
}

// Two copies of the program (two PCs on one shared folder, or the program
// started twice) polling one folder at once: every ticket is staged once,
// every file ends in `processed` once.
TEST_F(KillIT, TwoEngineProcessesOnOneFolderStageEachTicketOnce) {
  const auto account = tt::create_account();
  TempDir dir;
  const fs::path watch = dir.path();
  std::map<std::string, int> want;
  for (int f = 0; f < 6; ++f) {
    std::string rows;
    for (int i = 0; i < 40; ++i) {
      const std::string tk = "TWO-" + std::to_string(f) + "-" + std::to_string(i);
      rows += csv_row("Co", tk, 10 + i);
      want[tk] = 1;
    }
    write_file(watch / ("two" + std::to_string(f) + ".csv"), rows);
  }
  const std::vector<std::string> args = {"--watch", watch.string(), "--passes", "3"};
  const auto lines = run_children({args, args}, account);
  EXPECT_EQ(staged_ticket_counts(account.user_id), want);
  EXPECT_TRUE(names_in(watch).empty());
  EXPECT_EQ(names_in(watch / "processed").size(), 6u);
  EXPECT_TRUE(names_in(watch / "errors").empty());
  // Each row was reported as staged by exactly one of them.
  int staged_reports = 0;
  for (const auto& ls : lines)
    for (const auto& l : ls) {
      if (l.rfind("SYNC ", 0) == 0 && l.size() > 7 && l.substr(l.size() - 7) == " Staged") ++staged_reports;
      if (l.rfind("ERROR ", 0) == 0) {
        EXPECT_NE(l.find("is in use by another copy of the program"), std::string::npos) << l;
      }
    }
  EXPECT_EQ(staged_reports, 240);
}

// Two PCs each with a folder of its own, given the same export: the lock file
// cannot help, the database does. Every ticket is staged once; the rows the
// other one staged first are reported as duplicates, and both files are done.
TEST_F(KillIT, TwoProcessesStagingTheSameTicketsFromTwoFoldersStageEachOnce) {
  const auto account = tt::create_account();
  TempDir one, two;
  std::string rows;
  std::map<std::string, int> want;
  for (int i = 0; i < 200; ++i) {
    const std::string tk = "SAME-" + std::to_string(i);
    rows += csv_row("Co", tk, 10 + i);
    want[tk] = 1;
  }
  write_file(one.path() / "same.csv", rows);
  write_file(two.path() / "same.csv", rows);
  const auto lines =
      run_children({{"--watch", one.path().string()}, {"--watch", two.path().string()}}, account);
  EXPECT_EQ(staged_ticket_counts(account.user_id), want);
  int staged = 0, duplicates = 0;
  for (const auto& ls : lines)
    for (const auto& l : ls) {
      if (l.rfind("SYNC ", 0) != 0) continue;
      if (l.substr(l.size() - 7) == " Staged") ++staged;
      if (l.substr(l.size() - 10) == " Duplicate") ++duplicates;
    }
  EXPECT_EQ(staged, 200);
  EXPECT_EQ(duplicates, 200);
  for (const auto* d : {&one, &two}) {
    EXPECT_TRUE(names_in(d->path()).empty());
    EXPECT_EQ(names_in(d->path() / "processed").size(), 1u);
    EXPECT_TRUE(names_in(d->path() / "errors").empty());
  }
}

// A folder whose lock another process holds is skipped at every pass with a
// feed line, its files untouched; once that process is gone (killed, as a
// crash or a switched-off PC would leave it), the next pass takes over.
TEST_F(KillIT, AFolderHeldByAnotherProcessIsSkippedThenTakenOverWhenItDies) {
  const auto account = tt::create_account();
  TempDir dir;
  const fs::path watch = dir.path();
  write_file(watch / "held.csv", csv_row("A", "HOLD-1", 10) + csv_row("A", "HOLD-2", 10));
  auto holder = std::make_unique<Child>(std::vector<std::string>{"--watch", watch.string(), "--hold"},
                                        child_env(account));
  ASSERT_EQ(holder->next_line(), std::optional<std::string>("HELD"));

  auto client = client_for(account);
  struct Seen {
    std::vector<Record> entries;
    std::vector<std::string> errors;
    std::string last_status;
  };
  auto pass = [&] {
    Recorder rec;
    tarnwick::FolderWatchOptions opt;
    opt.client = client;
    tarnwick::FolderWatchEngine engine(
        Record{{"watch_folder", watch.string()}, {"col_map", standard_col_map()}},
        [&](const Record& e) { rec.on_sync(e); }, [&](const std::string& m) { rec.on_error(m); },
        [&](bool c, const std::string& m) { rec.on_status(c, m); }, opt);
    engine.run_once();
    return Seen{rec.entries(), rec.errors(), rec.statuses().empty() ? "" : rec.statuses().back().message};
  };
  for (int i = 0; i < 2; ++i) {
    const Seen rec = pass();
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].rfind(
                  "Watch folder " + watch.string() + " is in use by another copy of the program (", 0),
              0u)
        << rec.errors[0];
    EXPECT_NE(rec.errors[0].find("will retry next poll"), std::string::npos) << rec.errors[0];
    EXPECT_TRUE(rec.entries.empty());
    EXPECT_EQ(rec.last_status,
              "Manual sync skipped — the watch folder is in use by another copy of the program.");
  }
  EXPECT_EQ(names_in(watch), (std::vector<std::string>{tarnwick::kPassLockFileName, "held.csv"}));
  EXPECT_EQ(staged_count(account.user_id), 0);

  holder.reset();  // SIGKILL: the lock file stays behind, held by nobody
  ASSERT_TRUE(fs::exists(watch / tarnwick::kPassLockFileName));
  const Seen rec = pass();
  EXPECT_TRUE(rec.errors.empty());
  EXPECT_EQ(rec.entries.size(), 2u);
  EXPECT_EQ(staged_ticket_counts(account.user_id),
            (std::map<std::string, int>{{"HOLD-1", 1}, {"HOLD-2", 1}}));
  EXPECT_TRUE(names_in(watch).empty());  // the lock file went with the pass, and was never moved
  EXPECT_TRUE(names_in(watch / "errors").empty());
  EXPECT_EQ(names_in(watch / "processed").size(), 1u);
}

}  // namespace
