#include "folder_watch/file_moves.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tarnwick {

namespace {

#ifndef _WIN32
// renameat2 with RENAME_NOREPLACE where the kernel and file system know it;
// otherwise link + unlink, which also refuses an existing target.
int rename_noreplace(const char* from, const char* to) {
#if defined(__linux__)
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
  if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
#elif defined(__APPLE__)
  if (::renamex_np(from, to, RENAME_EXCL) == 0) return 0;
  if (errno != ENOTSUP) return errno;
#endif
  if (::link(from, to) != 0) return errno;
  if (::unlink(from) != 0) {
    const int err = errno;
    ::unlink(to);  // keep the one original; the move is reported as failed
    return err;
  }
  return 0;
}
#endif

}  // namespace

void move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec) noexcept {
  ec.clear();
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING the call fails when the target exists.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
    ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
#else
  if (int err = rename_noreplace(from.c_str(), to.c_str()); err != 0)
    ec = std::error_code(err, std::generic_category());
#endif
}

void move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  move_no_replace(from, to, ec);
  if (ec) throw std::filesystem::filesystem_error("cannot move file", from, to, ec);
}

std::string utf8_of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string native_path_text(const std::filesystem::path& p) {
  std::filesystem::path q = p;
  q.make_preferred();
  return utf8_of(q);
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tarnwick
