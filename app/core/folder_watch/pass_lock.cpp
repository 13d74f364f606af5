/*
 * Serialises passes over a folder within the process. The constructor reduces the path to a text
 * key and waits on a shared condition variable until that key is absent from `busy`, then adds it;
 * the destructor removes the key and wakes the waiters. One mutex guards the set for all folders,
 * but it is not held during a pass.
 */
#include "folder_watch/pass_lock.h"

#include <condition_variable>
#include <mutex>
#include <set>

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

WatchFolderPassLock::WatchFolderPassLock(const std::filesystem::path& folder,
                                         const std::function<bool()>& cancelled)
    : key_(pass_lock_key(folder)) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  // `cancelled` runs with the registry mutex held, so it must not create or release a pass lock or
  // call notify_pass_lock_waiters().
  r.cv.wait(lock, [&] { return !r.busy.count(key_) || (cancelled && cancelled()); });
  // The wait may have ended through `cancelled`, so the key is tested again; a free folder is
  // taken even then.
  if (!r.busy.count(key_)) {
    r.busy.insert(key_);
    owns_ = true;
  }
}

WatchFolderPassLock::~WatchFolderPassLock() {
  if (!owns_) return;
  Registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    r.busy.erase(key_);
  }
  r.cv.notify_all();
}

// Taking the mutex first closes a gap: a waiter that has just read `cancelled` as false holds it
// until it sleeps, so the notify cannot slip in between. Set the flag before calling.
void notify_pass_lock_waiters() {
  Registry& r = registry();
  { std::lock_guard lock(r.mu); }
  r.cv.notify_all();
}

}  // namespace tarnwick
