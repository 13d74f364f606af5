#pragma once
// Backend work of the Sync page and Import Review: `work` runs on a worker
// thread, `done(result)` or `fail(text)` on the GUI thread through the window's
// queue, and only while `owner` lives and the window still takes results.
#include <QPointer>
#include <QString>
#include <exception>
#include <type_traits>
#include <utility>

#include "ui/gui_queue.h"
#include "ui/main_window/main_window.h"

namespace tarnwick::ui {

template <class Owner, class Work, class Done, class Fail>
void call_on_worker(MainWindow& win, Owner* owner, Work work, Done done, Fail fail) {
  auto queue = win._gui_q;
  auto guard = win.guard();
  QPointer<Owner> self(owner);
  run_worker(
      [queue, guard, self, work = std::move(work), done = std::move(done), fail = std::move(fail)]() mutable {
        try {
          if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            queue->put(guard, [self, done]() mutable {
              if (self) done();
            });
          } else {
            auto result = work();
            queue->put(guard, [self, done, result = std::move(result)]() mutable {
              if (self) done(std::move(result));
            });
          }
        } catch (const std::exception& e) {
          const QString text = QString::fromStdString(e.what());
          queue->put(guard, [self, fail, text]() mutable {
            if (self) fail(text);
          });
        }
      });
}

}  // namespace tarnwick::ui
