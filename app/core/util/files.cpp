/*
 * Reads whole files, replaces a file through a temporary one, and finds the home folder, each with
 * a Windows and a POSIX branch. A replacement is written, flushed, closed and only then renamed
 * over the target; the first error ends that chain and removes the temporary file. Errors come
 * back as values from the system calls.
 */
#include "util/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/uuid.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnwick {

namespace fs = std::filesystem;

std::optional<std::string> read_whole_file(const fs::path& p) {
#ifdef _WIN32
  std::FILE* f = _wfopen(p.c_str(), L"rb");
#else
  std::FILE* f = std::fopen(p.c_str(), "rb");
#endif
  if (!f) return std::nullopt;
  std::string text;
  char buf[16384];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // fread returns 0 both at the end and on an error, so only ferror tells them apart; text read
  // before an error is dropped.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return text;
}

std::error_code replace_file_atomically(const fs::path& target, std::string_view text, fs::path* failed) {
  // The same folder keeps the rename within one file system, and the fresh id keeps two saves of
  // one target from sharing a temporary file.
  const fs::path tmp = target.parent_path() / ("." + target.filename().string() + "." + new_uuid() + ".tmp");
  auto fail = [&](const fs::path& at, std::error_code ec) {
    if (failed) *failed = at;
    return ec;
  };
#ifdef _WIN32
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(tmp, {static_cast<int>(GetLastError()), std::system_category()});
  size_t done = 0;
  DWORD err = 0;
  while (done < text.size()) {
    // WriteFile takes a 32-bit count, so a text of 2.5 GiB goes out in pieces of 1, 1 and 0.5 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, text.data() + done, chunk, &wrote, nullptr)) {
      err = GetLastError();
      break;
    }
    done += wrote;
  }
  if (!err && !FlushFileBuffers(h)) err = GetLastError();
  if (!CloseHandle(h) && !err) err = GetLastError();
  // A reader that holds the target open without delete sharing (another
  // program, a virus scanner) makes the replace fail for as long as it reads:
  // try again for about five seconds before giving up (saves run on workers).
  for (int attempt = 0; !err; ++attempt) {
    if (MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    const DWORD e = GetLastError();
    // Attempts 0 to 9 sleep 1 ms and 10 to 249 sleep 20 ms, 4.81 seconds in all. Attempt 250, or
    // any other error, sets err, which ends the loop.
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION) ||
        attempt >= 250)
      err = e;
    else
      Sleep(attempt < 10 ? 1 : 20);
  }
  if (err) {
    DeleteFileW(tmp.c_str());
    return fail(target, {static_cast<int>(err), std::system_category()});
  }
#else
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(tmp, {errno, std::generic_category()});
  int err = 0;
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by
    // a signal is repeated.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents. The close below runs even after an error, without replacing the first
  // one.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return fail(target, {err, std::generic_category()});
  }
  // Make the rename itself durable; a failure here leaves a correct file anyway.
  int dfd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
#endif
  return {};
}

fs::path home_folder() {
#ifdef _WIN32
  // A variable that is set but empty counts as missing.
  if (const wchar_t* p = _wgetenv(L"USERPROFILE"); p && *p) return fs::path(p);
  const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
  const wchar_t* path = _wgetenv(L"HOMEPATH");
  if (drive && path && *path) return fs::path(std::wstring(drive) + path);
#else
  if (const char* p = std::getenv("HOME"); p && *p) return fs::path(p);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // pw_dir points into buf, so the path has to copy it before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return fs::path(found->pw_dir);
#endif
  std::error_code ec;
  return fs::current_path(ec);
}

}  // namespace tarnwick
