#pragma once
// One pass over a watch folder at a time in the whole process, whichever engine
// runs it: two passes over the same file would each stage its rows before
// either could count them as used.
#include <filesystem>
#include <functional>
#include <string>

namespace tarnwick {

class WatchFolderPassLock {
 public:
  // Waits until no other pass holds the folder, then holds it. When `cancelled`
  // turns true while waiting (checked whenever notify_pass_lock_waiters() is
  // called or a holder lets go), gives up: owns() is then false.
  explicit WatchFolderPassLock(const std::filesystem::path& folder,
                               const std::function<bool()>& cancelled = {});
  ~WatchFolderPassLock();
  WatchFolderPassLock(const WatchFolderPassLock&) = delete;
  WatchFolderPassLock& operator=(const WatchFolderPassLock&) = delete;

  bool owns() const { return owns_; }

 private:
  std::string key_;
  bool owns_ = false;
};

// Wakes every waiter so that it checks its `cancelled` again.
void notify_pass_lock_waiters();

// The text that names a folder for the lock: absolute, normalised, the same for
// every spelling of the folder (case-folded on Windows).
std::string pass_lock_key(const std::filesystem::path& folder);

}  // namespace tarnwick
