#pragma once
// How an engine's callbacks reach a page. The engines call back on their own
// thread (or a worker's); relay.bind(f) gives a callback for the engine that
// hands f and a copy of its arguments to the GUI queue, and f runs there only
// while the relay's owner lives and the window has not signed out or closed.
// Nothing of the page or the window is touched on the engine's thread.
//
//   engine = std::make_unique<FolderWatchEngine>(
//       config, relay_.bind([this](const Record& e) { _on_sync_entry(e); }), …);
//
// bind() and cut() on the GUI thread; the callbacks bind() gives on any thread.
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "ui/caller.h"
#include "ui/gui_queue.h"

namespace tarnwick::ui {

class PageHost;

class EngineRelay {
 public:
  explicit EngineRelay(PageHost& host);
  explicit EngineRelay(CallRoute route) : route_(std::move(route)) {}
  ~EngineRelay() { cut(); }
  EngineRelay(const EngineRelay&) = delete;
  EngineRelay& operator=(const EngineRelay&) = delete;

  // From now on nothing bound here runs (call it first in the owner's destructor).
  void cut() { lifeline_.cut(); }

  template <class F>
  auto bind(F f) const {
    return [queue = route_.queue, owner = route_.owner, alive = lifeline_.guard(),
            f = std::make_shared<F>(std::move(f))](const auto&... args) {
      queue->put(owner, [alive, f, args...] {
        if (!alive.expired()) (*f)(args...);
      });
    };
  }

 private:
  CallRoute route_;
  Lifeline lifeline_;
};

}  // namespace tarnwick::ui
