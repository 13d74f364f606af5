// The engine's pieces that need no backend: no-replace moves, the listing,
// the configuration defaults, stamped names and the pass lock's folder key.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "folder_watch/engine.h"
#include "folder_watch/file_moves.h"
#include "folder_watch/pass_lock.h"
#include "folder_watch/watch_entries.h"
#include "temp_files.h"

namespace {

using namespace fake;
using tarnwick::LocalTime;
using tarnwick::Record;

TEST(FileMoves, MovesAndNeverReplacesAnExistingFile) {
  TempDir d;
  write_file(d.path() / "a.csv", "new");
  write_file(d.path() / "b.csv", "old");
  std::error_code ec;
  // With an error code the refusal is reported through ec; the overload without one, used below,
  // throws. Both files must be untouched either way.
  tarnwick::move_no_replace(d.path() / "a.csv", d.path() / "b.csv", ec);
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(read_file(d.path() / "a.csv"), "new");
  EXPECT_EQ(read_file(d.path() / "b.csv"), "old");
  EXPECT_THROW(tarnwick::move_no_replace(d.path() / "a.csv", d.path() / "b.csv"), fs::filesystem_error);

  // ec still holds file_exists from the refused move, so this also shows that success clears it.
  tarnwick::move_no_replace(d.path() / "a.csv", d.path() / "c.csv", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(d.path() / "a.csv"));
  EXPECT_EQ(read_file(d.path() / "c.csv"), "new");

  // A source that is not there is told apart from a target that is taken.
  tarnwick::move_no_replace(d.path() / "missing.csv", d.path() / "d.csv", ec);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(FileMoves, OnlyOneOfManyConcurrentMovesOntoOneNameWins) {
  TempDir d;
  constexpr int kN = 8;
  for (int i = 0; i < kN; ++i) write_file(d.path() / ("f" + std::to_string(i)), std::to_string(i));
  std::atomic<int> wins{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kN; ++i)
    ts.emplace_back([&, i] {
      // One per thread; a shared error code would be a data race and mix up the results.
      std::error_code ec;
      tarnwick::move_no_replace(d.path() / ("f" + std::to_string(i)), d.path() / "target", ec);
      if (!ec) ++wins;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(names_in(d.path()).size(), static_cast<size_t>(kN));  // kN-1 sources + the target
}

TEST(ListCsvFiles, TakesCsvFilesOfTheFolderSortedWithoutRegardToCase) {
  TempDir d;
  // The names are UTF-8 (on Windows the narrow encoding is not).
  for (const char* n : {"b.csv", "A.CSV", "c.cSv", "Ä.csv", "a.csv.txt", ".csv", "csv"})
    write_file(d.path() / tarnwick::path_from_utf8(n), "");
  fs::create_directories(d.path() / "z.csv");
  std::vector<std::string> got;
  for (const auto& p : tarnwick::list_csv_files(d.path())) got.push_back(tarnwick::utf8_of(p.filename()));
  EXPECT_EQ(got, (std::vector<std::string>{".csv", "A.CSV", "b.csv", "c.cSv", "Ä.csv"}));
  EXPECT_THROW(tarnwick::list_csv_files(d.path() / "nope"), fs::filesystem_error);
}

// A symbolic link; false where the system makes none. mingw's std::filesystem
// has no links on Windows, and Windows grants them only in developer mode or
// with a privilege.
bool make_link(const fs::path& target, const fs::path& link, bool folder = false) {
#ifdef _WIN32
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
  // wine makes a link that is no reparse point, unlike Windows.
  const DWORD attrs = ::GetFileAttributesW(link.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  if (folder)
    fs::create_directory_symlink(target, link);
  else
    fs::create_symlink(target, link);
  return true;
#endif
}

TEST(ListWatchFolder, LinksAreNamedApartAndNeverListedAsFiles) {
  TempDir d, elsewhere;
  write_file(elsewhere.path() / "real.csv", "x");
  write_file(d.path() / "mine.csv", "x");
  if (!make_link(elsewhere.path() / "real.csv", d.path() / "to_file.csv"))
    GTEST_SKIP() << "this system makes no symbolic links for this user";
  ASSERT_TRUE(make_link(elsewhere.path() / "gone.csv", d.path() / "Dangling.csv"));
  ASSERT_TRUE(make_link(elsewhere.path(), d.path() / "to_folder.csv", true));
  ASSERT_TRUE(make_link(elsewhere.path() / "real.csv", d.path() / "not_csv.txt"));
  const tarnwick::WatchListing l = tarnwick::list_watch_folder(d.path());
  ASSERT_EQ(l.files.size(), 1u);
  EXPECT_EQ(l.files[0].filename().string(), "mine.csv");
  EXPECT_EQ(l.links, (std::vector<std::string>{"Dangling.csv", "to_file.csv", "to_folder.csv"}));

  struct Case {
    fs::path path;
    tarnwick::EntryKind kind;
  };
  const Case kinds[] = {{d.path() / "mine.csv", tarnwick::EntryKind::file},
                        {d.path() / "to_file.csv", tarnwick::EntryKind::link},
                        {d.path() / "to_folder.csv", tarnwick::EntryKind::link},
                        {elsewhere.path(), tarnwick::EntryKind::folder},
                        {d.path() / "absent", tarnwick::EntryKind::missing}};
  for (const auto& c : kinds) EXPECT_EQ(tarnwick::entry_kind(c.path), c.kind) << c.path;
  EXPECT_EQ(tarnwick::subfolder_problem(elsewhere.path()), std::nullopt);
  EXPECT_NE(tarnwick::subfolder_problem(d.path() / "to_folder.csv"), std::nullopt);
  EXPECT_NE(tarnwick::subfolder_problem(d.path() / "mine.csv"), std::nullopt);
}

TEST(FolderWatchConfig, DefaultsAndFallbacks) {
  struct Case {
    Record config;
    int skip;
    std::string unit;
    double interval;
  };
  // Values that cannot be used fall back to the defaults: no skipped rows, kg, 60 seconds. A
  // negative skip count becomes 0 and 1.9 is cut to 1, while an interval of half a second is kept
  // as it is.
  const Case cases[] = {
      {Record{{"watch_folder", "/w"}}, 0, "kg", 60},
      {Record{{"watch_folder", "/w"},
              {"skip_rows", 2},
              {"weight_unit", "tonnes"},
              {"poll_interval_seconds", 30}},
       2, "tonnes", 30},
      {Record{{"skip_rows", -3}, {"weight_unit", ""}, {"poll_interval_seconds", 0}}, 0, "kg", 60},
      {Record{{"skip_rows", "x"}, {"weight_unit", nullptr}, {"poll_interval_seconds", -5}}, 0, "kg", 60},
      {Record{{"poll_interval_seconds", 0.5}, {"skip_rows", 1.9}}, 1, "kg", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    const auto cfg = tarnwick::read_folder_watch_config(c.config);
    EXPECT_EQ(cfg.skip_rows, c.skip);
    EXPECT_EQ(cfg.weight_unit, c.unit);
    EXPECT_DOUBLE_EQ(cfg.poll_interval_seconds, c.interval);
  }
  // The path is read as UTF-8, so a folder name outside ASCII survives.
  EXPECT_EQ(tarnwick::read_folder_watch_config(Record{{"watch_folder", "/w/ä"}}).watch_folder,
            tarnwick::path_from_utf8("/w/ä"));
}

TEST(StampedFileName, KeepsTheExtensionAndMarksPartialFiles) {
  using namespace std::chrono;
  // One microsecond short of the next second: the stamp must cut the fraction off and say 09, not
  // round up to 10.
  const LocalTime t(local_days{year{2025} / 3 / 5} + hours{4} + minutes{7} + seconds{9} +
                    microseconds{999999});
  EXPECT_EQ(tarnwick::stamped_file_name("weighbridge_0312.csv", false, t),
            "weighbridge_0312_20250305_040709.csv");
  EXPECT_EQ(tarnwick::stamped_file_name("weighbridge_0312.csv", true, t),
            "weighbridge_0312_partial_20250305_040709.csv");
  EXPECT_EQ(tarnwick::stamped_file_name("DATA.CSV", false, t), "DATA_20250305_040709.CSV");
  EXPECT_EQ(tarnwick::stamped_file_name("a.b.csv", false, t), "a.b_20250305_040709.csv");
  // Here ".csv" is all extension with an empty base, unlike std::filesystem, which takes such a
  // name as a stem without extension. The stamp therefore comes first, and "..csv" below has the
  // base ".".
  EXPECT_EQ(tarnwick::stamped_file_name(".csv", false, t), "_20250305_040709.csv");
  EXPECT_EQ(tarnwick::stamped_file_name("..csv", true, t), "._partial_20250305_040709.csv");
}

TEST(StampedFileName, ALongNameIsCutToFitKeepingStampAndExtension) {
  using namespace std::chrono;
  const LocalTime t(local_days{year{2025} / 3 / 5} + hours{4} + minutes{7} + seconds{9});
  struct Case {
    std::string base;
    bool partial;
    std::string kept;  // what stays of the base
  };
  const std::string e_acute = "\xC3\xA9";
  // 120 characters of two bytes, 240 bytes in all, since the limit counts bytes and not
  // characters.
  std::string e120;
  for (int i = 0; i < 120; ++i) e120 += e_acute;
  // The partial mark makes the stamp 24 bytes long, leaving 255 - 24 - 4 = 227 for the base. A
  // name of 251 + 4 bytes was legal before stamping and still has to be cut. In the last case 227
  // is odd, so 113 whole characters, 226 bytes, remain.
  const Case cases[] = {
      // 235 + 16 + 4 = 255 bytes: fits as it is.
      {std::string(235, 'w'), false, std::string(235, 'w')},
      {std::string(236, 'w'), false, std::string(235, 'w')},
      {std::string(251, 'w'), true, std::string(227, 'w')},
      // Never half a character: 227 bytes would split the 114th.
      {e120, true, e120.substr(0, 226)},
  };
  for (const auto& c : cases) {
    const std::string stamp = std::string(c.partial ? "_partial_" : "_") + "20250305_040709.csv";
    const std::string got = tarnwick::stamped_file_name(c.base + ".csv", c.partial, t);
    EXPECT_EQ(got, c.kept + stamp) << c.base.size();
    EXPECT_LE(got.size(), tarnwick::kMaxFileNameBytes);
  }
}

TEST(PassLock, EverySpellingOfAFolderIsOneKey) {
  TempDir d;
  fs::create_directories(d.path() / "sub");
  const std::string key = tarnwick::pass_lock_key(d.path());
  // Appending an empty path adds just a trailing separator.
  EXPECT_EQ(tarnwick::pass_lock_key(d.path() / ""), key);
  EXPECT_EQ(tarnwick::pass_lock_key(d.path() / "."), key);
  EXPECT_EQ(tarnwick::pass_lock_key(d.path() / "sub" / ".."), key);
  EXPECT_NE(tarnwick::pass_lock_key(d.path() / "sub"), key);
}

TEST(PassLock, ASecondHolderWaitsAndACancelledWaiterGivesUp) {
  TempDir d;
  std::atomic<bool> cancelled{false};
  auto held = std::make_unique<tarnwick::WatchFolderPassLock>(d.path());
  ASSERT_TRUE(held->owns());
  // Starts as true, so the false expected below can only come from the waiter.
  bool owned = true;
  std::thread waiter([&] {
    tarnwick::WatchFolderPassLock second(d.path(), [&] { return cancelled.load(); });
    owned = second.owns();
  });
  // The flag is set before the notification, so a waiter that wakes up finds it. If the thread
  // gets going only after this, it sees the flag as well and gives up; the outcome does not depend
  // on timing.
  cancelled = true;
  tarnwick::notify_pass_lock_waiters();
  // The join also makes it sound to read owned, which is a plain bool written by the other thread.
  waiter.join();
  EXPECT_FALSE(owned);

  // Not cancelled: it gets the folder once the first holder lets go.
  std::atomic<bool> got{false};
  std::thread second([&] {
    tarnwick::WatchFolderPassLock l(d.path());
    got = l.owns();
  });
  // Whether the second thread is already waiting or has yet to ask, it ends up with the folder.
  held.reset();
  second.join();
  EXPECT_TRUE(got.load());
}

using LockState = tarnwick::FolderLockFile::State;

TEST(PassLockFile, ALeftOverLockFileIsTakenAndRemovedOnRelease) {
  TempDir d;
  const fs::path lock = d.path() / tarnwick::kPassLockFileName;
  // What a holder that crashed leaves: the file, with nobody holding it.
  write_file(lock, "OLD-PC, process 1\n");
  {
    tarnwick::FolderLockFile held(d.path());
    EXPECT_EQ(held.state(), LockState::Held);
#ifndef _WIN32
    // (Windows lets only a reader that shares deletion open a held lock file.)
    EXPECT_NE(read_file(lock).find("process"), std::string::npos);
    EXPECT_EQ(read_file(lock).find("OLD-PC"), std::string::npos);
#endif
    // A second holder, even in this process, finds it busy and learns who holds it.
    tarnwick::FolderLockFile second(d.path());
    EXPECT_EQ(second.state(), LockState::Busy);
    EXPECT_NE(second.holder().find("process"), std::string::npos) << second.holder();
    EXPECT_EQ(second.holder().find("OLD-PC"), std::string::npos) << second.holder();
  }
  EXPECT_FALSE(fs::exists(lock));
  // Never a CSV of the pass.
  EXPECT_TRUE(tarnwick::list_csv_files(d.path()).empty());
  tarnwick::FolderLockFile again(d.path());
  EXPECT_EQ(again.state(), LockState::Held);
}

TEST(PassLockFile, AFolderThatTakesNoLockFileIsNotBusy) {
  TempDir d;
  fs::create_directory(d.path() / tarnwick::kPassLockFileName);  // in the way: cannot be opened as a file
  tarnwick::FolderLockFile l(d.path());
  EXPECT_EQ(l.state(), LockState::Unlocked);
  tarnwick::WatchFolderPassLock pass(d.path());
  EXPECT_TRUE(pass.owns());
  EXPECT_FALSE(pass.busy());
}

#ifndef _WIN32
// Another process holds the folder: a pass lock of this process is refused at
// once (no wait) with the holder's text; once that process is killed, its lock
// is gone with it and the folder is taken over.
TEST(PassLockFile, HeldByAnotherProcessIsBusyUntilThatProcessDies) {
  TempDir d;
  const std::string lock = (d.path() / tarnwick::kPassLockFileName).string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls here: the same lock the program takes.
    ::close(ready[0]);
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(3);
    static const char text[] = "OTHER-PC, process 4242\n";
    if (::write(fd, text, sizeof text - 1) < 0) ::_exit(4);
    if (::write(ready[1], "x", 1) != 1) ::_exit(5);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  {
    tarnwick::WatchFolderPassLock pass(d.path());
    EXPECT_FALSE(pass.owns());
    EXPECT_TRUE(pass.busy());
    EXPECT_EQ(pass.holder(), "OTHER-PC, process 4242");
  }
  // The in-process part was let go too: a second try is refused the same way, not left waiting.
  EXPECT_TRUE(tarnwick::WatchFolderPassLock(d.path()).busy());

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  tarnwick::WatchFolderPassLock pass(d.path());
  EXPECT_TRUE(pass.owns());
  EXPECT_FALSE(pass.busy());
}
#endif

}  // namespace
