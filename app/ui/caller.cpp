/*
 * Keeps the number of the newest call for each call site, which decides whether a result coming
 * back may still be delivered. Starting a call or cancelling raises the number, and current()
 * compares it on delivery.
 */
#include "ui/caller.h"

#include "ui/main_window/main_window.h"

namespace tarnwick::ui {

Caller::Caller(QObject* owner, MainWindow& win) : Caller(owner, win._gui_q, win.guard()) {}

Caller::Caller(QObject* owner, std::shared_ptr<GuiQueue> queue, GuiQueue::Guard queue_owner)
    : owner_(owner), queue_(std::move(queue)), queue_owner_(std::move(queue_owner)) {}

// Results may still be waiting in the queue with a plain pointer to this object; cutting the
// lifeline makes them return before they use it.
Caller::~Caller() { lifeline_.cut(); }

std::uint64_t Caller::started(const QString& site) const {
  auto it = seq_.find(site);
  return it == seq_.end() ? 0 : it->second;
}

void Caller::cancel_all() {
  // Every site moves on, so whatever is out is older than the newest.
  for (auto& [site, n] : seq_) ++n;
}

bool Caller::current(const QString& site, std::uint64_t n) {
  // With the owner gone the result is dropped without being counted as stale.
  if (!owner_) return false;
  auto it = seq_.find(site);
  // If calls 1 and 2 are out from one site, the stored number is 2, so result 1 is dropped and
  // counted whenever it arrives.
  if (it == seq_.end() || it->second != n) {
    ++stale_dropped_;
    return false;
  }
  return true;
}

QString failure_text(const std::exception_ptr& e) {
  // An exception_ptr cannot be inspected directly; throwing it again lets the handlers sort it by
  // type.
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromStdString(ex.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace tarnwick::ui
