#include "folder_watch/pass_lock.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <set>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "folder_watch/file_moves.h"
#include "util/unicode.h"

namespace tarnwick {

namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> busy;
};

// Never destroyed: a pass still running while the program exits must not meet
// a dead registry.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::string pass_lock_key(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(folder, ec);
  if (ec) p = std::filesystem::absolute(folder, ec).lexically_normal();
  if (ec) p = folder.lexically_normal();
  std::string key = utf8_of(p);
  while (key.size() > 1 && (key.back() == '/' || key.back() == '\\')) key.pop_back();
#ifdef _WIN32
  key = js_lower(key);
#endif
  return key;
}

namespace {

// What a holder writes into the lock file, for the feed line of the one that
// finds it busy.
std::string holder_text() {
#ifdef _WIN32
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD len = MAX_COMPUTERNAME_LENGTH + 1;
  std::string host =
      GetComputerNameW(name, &len) ? utf8_of(std::filesystem::path(std::wstring(name, len))) : "";
  const unsigned long pid = GetCurrentProcessId();
#else
  char name[256] = {};
  std::string host = ::gethostname(name, sizeof name - 1) == 0 ? name : "";
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  if (host.empty()) host = "this PC";
  return fmt::format("{}, process {}", host, pid);
}

// A holder's text, cut to one short line.
std::string tidy_holder(std::string text) {
  if (text.size() > 200) text.resize(200);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

}  // namespace

#ifdef _WIN32

FolderLockFile::FolderLockFile(const std::filesystem::path& folder) : path_(folder / kPassLockFileName) {
  // No write or delete sharing: a second opener fails until this handle is
  // closed, which the system does when the process ends however it ends; the
  // file goes with the handle. Read sharing lets the second one see who holds it.
  HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    const DWORD attrs = GetFileAttributesW(path_.c_str());
    const bool exists = attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
    // Access denied on an existing file: it is being deleted by its last holder.
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
        (err == ERROR_ACCESS_DENIED && exists)) {
      state_ = State::Busy;
      HANDLE r =
          CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (r != INVALID_HANDLE_VALUE) {
        char buf[256];
        DWORD got = 0;
        if (ReadFile(r, buf, sizeof buf, &got, nullptr)) holder_ = tidy_holder(std::string(buf, got));
        CloseHandle(r);
      }
    }
    return;
  }
  handle_ = h;
  state_ = State::Held;
  const std::string text = holder_text() + "\n";
  DWORD written = 0;
  SetEndOfFile(h);
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

FolderLockFile::~FolderLockFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

#else

namespace {

// A write lock over the whole file, tied to this open file (not the process),
// so two holders in one process conflict as well. Falls back to a process lock
// on a system without open-file locks.
int try_lock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  if (errno != EINVAL) return errno;
  fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
#endif
  return ::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : errno;
}

std::string read_holder(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? tidy_holder(std::string(buf, static_cast<size_t>(n))) : std::string();
}

}  // namespace

FolderLockFile::FolderLockFile(const std::filesystem::path& folder) : path_(folder / kPassLockFileName) {
  // A holder removes the file as it lets go; one that opened the old file
  // meanwhile finds it is no longer the one in the folder and tries again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return;  // no lock to be had here: the pass goes on without
    const int err = try_lock(fd);
    if (err == EAGAIN || err == EACCES) {
      ::close(fd);
      state_ = State::Busy;
      holder_ = read_holder(path_);
      return;
    }
    if (err != 0) {
      ::close(fd);
      return;  // a file system without locks
    }
    struct stat mine {
    }, there{};
    if (::fstat(fd, &mine) != 0 || ::lstat(path_.c_str(), &there) != 0 || mine.st_dev != there.st_dev ||
        mine.st_ino != there.st_ino) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    state_ = State::Held;
    const std::string text = holder_text() + "\n";
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) < 0) {
      // who holds it is only for the message of the one that finds it busy
    }
    return;
  }
  state_ = State::Busy;  // taken and let go over and over: others are at work
}

FolderLockFile::~FolderLockFile() {
  if (fd_ < 0) return;
  // Removed while still held, so nobody takes a lock on a file that is gone.
  // Emptied before the close: closing an unlinked file that still holds
  // unwritten data costs the file system far more (about half a millisecond).
  ::unlink(path_.c_str());
  if (::ftruncate(fd_, 0) != 0) {
    // only a matter of time; the file is gone either way
  }
  ::close(fd_);
}

#endif

WatchFolderPassLock::WatchFolderPassLock(const std::filesystem::path& folder,
                                         const std::function<bool()>& cancelled)
    : key_(pass_lock_key(folder)) {
  Registry& r = registry();
  {
    std::unique_lock lock(r.mu);
    r.cv.wait(lock, [&] { return !r.busy.count(key_) || (cancelled && cancelled()); });
    if (r.busy.count(key_)) return;
    r.busy.insert(key_);
    keyed_ = true;
  }
  file_ = std::make_unique<FolderLockFile>(folder);
  if (file_->state() == FolderLockFile::State::Busy) {
    busy_ = true;
    holder_ = file_->holder();
    file_.reset();
    release_key();
    return;
  }
  owns_ = true;
}

void WatchFolderPassLock::release_key() {
  if (!keyed_) return;
  keyed_ = false;
  Registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    r.busy.erase(key_);
  }
  r.cv.notify_all();
}

WatchFolderPassLock::~WatchFolderPassLock() {
  file_.reset();  // the folder is let go before the next pass of this process may take it
  release_key();
}

// Taking the mutex first closes a gap: a waiter that has just read `cancelled` as false holds it
// until it sleeps, so the notify cannot slip in between. Set the flag before calling.
void notify_pass_lock_waiters() {
  Registry& r = registry();
  { std::lock_guard lock(r.mu); }
  r.cv.notify_all();
}

}  // namespace tarnwick
