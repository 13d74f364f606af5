#pragma once
// One pass over a watch folder at a time, whichever engine runs it: two passes
// over the same file would each stage its rows before either could count them
// as used. Within the process passes wait for each other; across processes and
// PCs a pass holds the folder's lock file, and a pass that finds it held skips
// the folder for that poll.
//
// The lock file is held by the operating system, not by its presence: an open
// handle without sharing on Windows, an fcntl write lock elsewhere. Both end
// with the holder, so a lock left by a process that crashed or was killed is
// taken over at once; on a network share the file server lets go when the
// holding PC's session ends (switched off, cable pulled).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick {

// Lies in the watch folder while a pass works there. Not a CSV name, so the
// pass never lists it, imports it or moves it.
inline constexpr const char* kPassLockFileName = ".tarnwick-pass.lock";

// The lock file of one folder, tried once (never waits).
class FolderLockFile {
 public:
  enum class State {
    Held,      // ours until destroyed
    Busy,      // another process or PC holds it
    Unlocked,  // the folder takes no lock (read-only, a file system without locks): go on without
  };
  explicit FolderLockFile(const std::filesystem::path& folder);
  ~FolderLockFile();
  FolderLockFile(const FolderLockFile&) = delete;
  FolderLockFile& operator=(const FolderLockFile&) = delete;

  State state() const { return state_; }
  // For Busy: what the holder wrote about itself ("PC-NAME, process 1234"),
  // empty when it cannot be read.
  const std::string& holder() const { return holder_; }

 private:
  State state_ = State::Unlocked;
  std::string holder_;
  std::filesystem::path path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

class WatchFolderPassLock {
 public:
  // Waits until no other pass of this process holds the folder, then takes the
  // folder's lock file. When `cancelled` turns true while waiting (checked
  // whenever notify_pass_lock_waiters() is called or a holder lets go), gives
  // up: owns() is then false. When another process holds the lock file,
  // owns() is false and busy() true.
  explicit WatchFolderPassLock(const std::filesystem::path& folder,
                               const std::function<bool()>& cancelled = {});
  ~WatchFolderPassLock();
  WatchFolderPassLock(const WatchFolderPassLock&) = delete;
  WatchFolderPassLock& operator=(const WatchFolderPassLock&) = delete;

  bool owns() const { return owns_; }
  bool busy() const { return busy_; }
  const std::string& holder() const { return holder_; }

 private:
  void release_key();
  std::string key_;
  bool owns_ = false;
  bool keyed_ = false;
  bool busy_ = false;
  std::string holder_;
  std::unique_ptr<FolderLockFile> file_;
};

// Wakes every waiter so that it checks its `cancelled` again.
void notify_pass_lock_waiters();

// The text that names a folder for the lock: absolute, normalised, the same for
// every spelling of the folder (case-folded on Windows).
std::string pass_lock_key(const std::filesystem::path& folder);

}  // namespace tarnwick
