#include "companion/log_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <vector>

#include "temp_folder.h"
#include "util/files.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

LocalTime at(int y, unsigned m, unsigned d, int hh = 12, int mm = 0) {
  return LocalTime(local_days(year{y} / month{m} / day{d}).time_since_epoch() + hours(hh) + minutes(mm));
}

std::string read(const fs::path& p) { return read_whole_file(p).value_or("<missing>"); }

// A clock the test moves by hand; read from the caller's thread only.
struct ManualClock {
  std::atomic<LocalTime::rep> us{0};
  void set(LocalTime t) { us = t.time_since_epoch().count(); }
  LocalTime operator()() const { return LocalTime(microseconds(us.load())); }
};

TEST(LogFileName, RoundTripsAndRejectsOthers) {
  const year_month_day d{year{2027}, month{1}, day{3}};
  EXPECT_EQ(log_file_name(d), "divovu-2027-01-03.log");
  EXPECT_EQ(log_file_day("divovu-2027-01-03.log"), d);
  for (const char* other : {"divovu-2027-13-03.log", "divovu-2027-02-30.log", "divovu-2027-01-03.txt",
                            "notes-2027-01-03.log", "divovu-2027-01-3.log", "divovu-20x7-01-03.log"})
    EXPECT_FALSE(log_file_day(other).has_value()) << other;
}

TEST(LogFileLine, IsOneStampedLine) {
  EXPECT_EQ(format_log_line(at(2027, 1, 3, 14, 5), LogKind::feed, "TX-1 → Staged"),
            "2027-01-03 14:05:00  feed      TX-1 → Staged");
}

TEST(LogFile, OneFilePerLocalDay) {
  test::TempFolder tmp;
  ManualClock clock;
  {
    LogFile log(tmp.path(), [&] { return clock(); });
    clock.set(at(2027, 1, 3, 23, 59));
    log.write(LogKind::engine, "Watching C:\\exports");
    clock.set(at(2027, 1, 4, 0, 1));
    log.write(LogKind::feed, "TX-7 → Staged");
    log.flush();
    EXPECT_EQ(read(tmp.path() / "divovu-2027-01-03.log"),
              "2027-01-03 23:59:00  engine    Watching C:\\exports\n");
    EXPECT_EQ(read(tmp.path() / "divovu-2027-01-04.log"), "2027-01-04 00:01:00  feed      TX-7 → Staged\n");
    clock.set(at(2027, 1, 4, 9, 30));
    log.write(LogKind::dwt, "run done");
  }  // the destructor writes what was queued
  EXPECT_NE(read(tmp.path() / "divovu-2027-01-04.log").find("09:30:00  dwt       run done"),
            std::string::npos);
}

TEST(LogFile, KeepsThirtyDays) {
  struct Case {
    const char* name;
    bool kept;
  };
  // Today is 2027-03-31: the 30 days kept run from 2027-03-02.
  const std::vector<Case> cases = {{"divovu-2027-03-31.log", true},
                                   {"divovu-2027-03-02.log", true},
                                   {"divovu-2027-03-01.log", false},
                                   {"divovu-2026-12-31.log", false},
                                   {"divovu-2027-04-02.log", true},  // a clock set back leaves it
                                   {"other.log", true},
                                   {"divovu-notes.log", true}};
  test::TempFolder tmp;
  for (const auto& c : cases) std::ofstream(tmp.path() / c.name) << "x\n";
  {
    LogFile log(tmp.path(), [] { return at(2027, 3, 31); });
    log.write(LogKind::program, "started");
    log.flush();
  }
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp.path() / c.name), c.kept) << c.name;
}

TEST(LogFile, PrunesAgainWhenTheDayTurns) {
  test::TempFolder tmp;
  ManualClock clock;
  clock.set(at(2027, 3, 31));
  std::ofstream(tmp.path() / "divovu-2027-03-02.log") << "x\n";
  LogFile log(tmp.path(), [&] { return clock(); });
  log.write(LogKind::program, "a");
  log.flush();
  EXPECT_TRUE(fs::exists(tmp.path() / "divovu-2027-03-02.log"));
  clock.set(at(2027, 4, 1, 0, 0));
  log.write(LogKind::program, "b");
  log.flush();
  EXPECT_FALSE(fs::exists(tmp.path() / "divovu-2027-03-02.log"));
}

TEST(LogFile, NeverWritesASecret) {
  test::TempFolder tmp;
  const std::string anon = "anon-key-without-any-shape-1234";
  {
    LogFile log(tmp.path(), [] { return at(2027, 1, 3); });
    log.add_secret(anon);
    log.write(LogKind::failure,
              "HTTP 401 from /rest/v1/x apikey: " + anon +
                  " Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1In0.c2lnbmF0dXJl");
    log.write(LogKind::session,
              R"({"access_token":"at-123456","refresh_token":"rt-654321","email":"a@b.co"})");
  }
  const std::string text = read(tmp.path() / "divovu-2027-01-03.log");
  for (const char* s : {"anon-key-without", "eyJhbGci", "c2lnbmF0dXJl", "at-123456", "rt-654321"})
    EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << text;
  EXPECT_NE(text.find("a@b.co"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(LogFile, AFullQueueDropsAndSaysSo) {
  test::TempFolder tmp;
  // Capacity 1 and a blocked folder path are not needed: a write burst far
  // above capacity must end with every line either written or counted.
  {
    LogFile log(
        tmp.path(), [] { return at(2027, 1, 3); }, 4);
    for (int i = 0; i < 2000; ++i) log.write(LogKind::feed, "line " + std::to_string(i));
  }
  const std::string text = read(tmp.path() / "divovu-2027-01-03.log");
  std::istringstream in(text);
  std::string line;
  long written = 0, dropped = 0;
  while (std::getline(in, line)) {
    auto pos = line.find(" log lines were dropped");
    if (pos != std::string::npos) {
      auto start = line.rfind(' ', pos - 1);
      dropped += std::stol(line.substr(start + 1, pos - start - 1));
    } else {
      ++written;
    }
  }
  EXPECT_EQ(written + dropped, 2000) << text.substr(0, 400);
  EXPECT_NE(text.find("line 0\n"), std::string::npos);
}

TEST(LogFile, AnUnwritableFolderIsCountedNotThrown) {
  test::TempFolder tmp;
  const fs::path blocker = tmp.path() / "file-not-folder";
  std::ofstream(blocker) << "x";
  LogFile log(blocker / "logs", [] { return at(2027, 1, 3); });
  log.write(LogKind::failure, "x");
  log.flush();
  EXPECT_EQ(log.failed_writes(), 1u);
}

TEST(ProgramLog, LogEventReachesTheProgramLogOnly) {
  test::TempFolder tmp;
  log_event(LogKind::program, "nowhere");  // no program log: nothing happens
  {
    LogFile log(tmp.path(), [] { return at(2027, 1, 3); });
    set_program_log(&log);
    log_event(LogKind::program, "here");
  }
  EXPECT_EQ(program_log(), nullptr);  // a log going away unregisters itself
  EXPECT_NE(read(tmp.path() / "divovu-2027-01-03.log").find("here"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
