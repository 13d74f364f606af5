// The folder watch on Windows' own terms: a CSV export held open by another
// process with a share mode that refuses readers, moves with MoveFileExW that
// never replace, wide (non-ANSI) names, and drive-letter spellings of a folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine_recorder.h"
#include "fake_backend.h"
#include "fake_tables.h"
#include "fakes.h"
#include "folder_watch/csv.h"
#include "folder_watch/engine.h"
#include "folder_watch/file_moves.h"
#include "folder_watch/pass_lock.h"
#include "folder_watch/watch_entries.h"
#include "temp_files.h"

namespace {

namespace fs = std::filesystem;
using fake::names_in;
using fake::read_file;
using fake::TempDir;
using fake::write_file;
using tarnwick::Record;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The test program's own folder: the holder program is built beside it.
fs::path own_folder() {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return fs::path(buf).parent_path();
}

// Another process holding `file` open with `share` until this object ends.
class HeldByAnotherProcess {
 public:
  HeldByAnotherProcess(const fs::path& file, DWORD share) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr;
    if (!::CreatePipe(&in_r, &in_w, &sa, 0) || !::CreatePipe(&out_r, &out_w, &sa, 0))
      throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    input_.reset(in_w);
    Handle output(out_r);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = out_w;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring cmd = L"\"" + (own_folder() / L"win_hold_file.exe").wstring() + L"\" " +
                       std::to_wstring(share) + L" \"" + file.wstring() + L"\"";
    PROCESS_INFORMATION pi{};
    const BOOL ok =
        ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    ::CloseHandle(in_r);
    ::CloseHandle(out_w);
    if (!ok) throw std::runtime_error("cannot start win_hold_file.exe: " + std::to_string(::GetLastError()));
    ::CloseHandle(pi.hThread);
    process_.reset(pi.hProcess);
    // Its first line comes once the file is open (or it could not be).
    std::string line;
    char c = 0;
    DWORD n = 0;
    while (::ReadFile(output.get(), &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
    if (line.rfind("held", 0) != 0) throw std::runtime_error("the holder did not open the file: " + line);
  }
  ~HeldByAnotherProcess() { release(); }
  // Closing its input ends the holder, and its handle with it.
  void release() {
    if (!process_) return;
    input_.reset();
    ::WaitForSingleObject(process_.get(), 120000);
    process_.reset();
  }

 private:
  Handle input_;
  Handle process_;
};

bool read_is_locked(const fs::path& p) {
  try {
    tarnwick::read_data_rows(p, 0);
    return false;
  } catch (const tarnwick::FileLockedError&) {
    return true;
  }
}

TEST(WindowsSharing, AFileHeldByAnotherProcessIsLockedUnlessItSharesReading) {
  struct Case {
    const char* name;
    DWORD share;
    bool locked;
  };
  const Case cases[] = {
      {"no sharing", 0, true},
      {"write sharing only", FILE_SHARE_WRITE, true},
      {"delete sharing only", FILE_SHARE_DELETE, true},
      {"read sharing", FILE_SHARE_READ, false},
      {"read and write sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const fs::path p = d.path() / "held.csv";
    write_file(p, "T1,5\n");
    HeldByAnotherProcess holder(p, c.share);
    EXPECT_EQ(read_is_locked(p), c.locked);
    holder.release();
    // Let go, it reads as any other file.
    EXPECT_FALSE(read_is_locked(p));
  }
}

TEST(WindowsFileMoves, MoveFileExNeverReplacesAndKeepsWideNames) {
  struct Case {
    const wchar_t* name;
  };
  // Names outside any ANSI code page, and one with a space and a dot run.
  const Case cases[] = {
      {L"weighbridge.csv"}, {L"Ärger ğ İ.csv"}, {L"\u0436\u4e2d \u263a.csv"}, {L"a b..c.csv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(tarnwick::utf8_of(fs::path(c.name)));
    TempDir d;
    fs::create_directories(d.path() / L"processed");
    const fs::path from = d.path() / c.name;
    const fs::path to = d.path() / L"processed" / c.name;
    write_file(from, "new");
    std::error_code ec;
    tarnwick::move_no_replace(from, to, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_file(to), "new");
    // Again onto the same name: refused, both files untouched.
    write_file(from, "second");
    tarnwick::move_no_replace(from, to, ec);
    EXPECT_EQ(ec.value(), ERROR_ALREADY_EXISTS) << ec.message();
    EXPECT_EQ(read_file(from), "second");
    EXPECT_EQ(read_file(to), "new");
  }
}

TEST(WindowsPaths, EverySpellingOfAFolderIsOneKey) {
  TempDir d;
  const std::wstring w = d.path().wstring();
  ASSERT_GE(w.size(), 3u);
  ASSERT_EQ(w[1], L':') << "a temporary folder on a drive";
  std::wstring upper = w, lower = w, slashes = w;
  for (auto& ch : upper) ch = static_cast<wchar_t>(::towupper(ch));
  for (auto& ch : lower) ch = static_cast<wchar_t>(::towlower(ch));
  for (auto& ch : slashes)
    if (ch == L'\\') ch = L'/';
  const std::string key = tarnwick::pass_lock_key(d.path());
  for (const std::wstring& s : {upper, lower, slashes, w + L"\\", w + L"\\.\\"}) {
    SCOPED_TRACE(tarnwick::utf8_of(fs::path(s)));
    EXPECT_EQ(tarnwick::pass_lock_key(fs::path(s)), key);
  }
  EXPECT_NE(tarnwick::pass_lock_key(d.path() / L"sub"), key);
  // Shown to users with backslashes, and back again from UTF-8 text.
  const std::string shown = tarnwick::native_path_text(fs::path(slashes) / L"Ärger");
  EXPECT_EQ(shown.find('/'), std::string::npos) << shown;
  EXPECT_EQ(tarnwick::path_from_utf8(shown), d.path() / L"Ärger");
}

TEST(WindowsPaths, EntryKindsFromFileAttributes) {
  TempDir d;
  write_file(d.path() / L"a.csv", "x");
  fs::create_directories(d.path() / L"processed");
  EXPECT_EQ(tarnwick::entry_kind(d.path() / L"a.csv"), tarnwick::EntryKind::file);
  EXPECT_EQ(tarnwick::entry_kind(d.path() / L"processed"), tarnwick::EntryKind::folder);
  EXPECT_EQ(tarnwick::entry_kind(d.path() / L"gone.csv"), tarnwick::EntryKind::missing);
}

// One pass of the engine over a folder given as Windows writes it (drive
// letter, backslashes): the readable export is staged and moved into
// processed; the one another process holds without sharing stays, reported.
TEST(WindowsFolderWatch, APassStagesAndMovesAndLeavesAHeldFileReported) {
  auto clock = std::make_shared<fake::FakeClock>();
  auto backend = std::make_shared<fake::FakeBackend>(clock);
  fake::FakeTables tables;
  fake::Recorder rec;
  TempDir dir;
  auto client = std::make_shared<tarnwick::SupabaseClient>("http://127.0.0.1:9", "anon", backend,
                                                           tarnwick::ClientOptions{}, clock);
  client->sign_in_with_password(backend->email, backend->password);
  backend->rest = [&](const tarnwick::Request& r) { return tables.handle(r); };

  write_file(dir.path() / L"day 1.csv", "A,T1,10\nA,T2,20\n");
  write_file(dir.path() / L"held.csv", "A,T9,90\n");
  HeldByAnotherProcess holder(dir.path() / L"held.csv", 0);

  const std::string folder = tarnwick::native_path_text(dir.path());
  ASSERT_EQ(folder.find('/'), std::string::npos) << folder;
  tarnwick::FolderWatchOptions opt;
  opt.client = client;
  opt.settle_time = std::chrono::milliseconds(0);
  Record config{{"watch_folder", folder},
                {"col_map", Record{{"company_name", 0}, {"ticket_id", 1}, {"net_weight", 2}}},
                {"poll_interval_seconds", 60}};
  tarnwick::FolderWatchEngine engine(
      config, [&](const Record& e) { rec.on_sync(e); }, [&](const std::string& m) { rec.on_error(m); },
      [&](bool connected, const std::string& m) { rec.on_status(connected, m); }, opt);
  engine.run_once();

  const auto staged = tables.staged();
  ASSERT_EQ(staged.size(), 2u);
  // Moved under a stamped name: "day 1_<date>_<time>.csv".
  const auto processed = names_in(dir.path() / L"processed");
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].rfind("day 1_", 0), 0u) << processed[0];
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"held.csv"});
  bool reported = false;
  for (const auto& e : rec.errors())
    if (e.find("held.csv") != std::string::npos && e.find("locked") != std::string::npos) reported = true;
  EXPECT_TRUE(reported) << "no locked-file report";

  // Let go, the next pass takes it.
  holder.release();
  engine.run_once();
  EXPECT_EQ(tables.staged().size(), 3u);
  const auto after = names_in(dir.path() / L"processed");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].rfind("held_", 0), 0u) << after[1];
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
