#include "ui/caller.h"

#include "ui/engine_relay.h"
#include "ui/page_host.h"

namespace tarnwick::ui {

void CallHub::add(const std::shared_ptr<CancelFlag>& flag) {
  std::erase_if(flags_, [](const std::weak_ptr<CancelFlag>& f) { return f.expired(); });
  flags_.push_back(flag);
}

void CallHub::cancel_all() {
  for (auto& f : flags_)
    if (auto flag = f.lock()) flag->cancel();
  flags_.clear();
}

Caller::Caller(QObject* owner, PageHost& host) : Caller(owner, host.route()) {}

Caller::Caller(QObject* owner, CallRoute route) : owner_(owner), route_(std::move(route)) {}

Caller::Caller(QObject* owner, std::shared_ptr<GuiQueue> queue, GuiQueue::Guard queue_owner)
    : Caller(owner, CallRoute{std::move(queue), std::move(queue_owner), nullptr}) {}

Caller::~Caller() {
  lifeline_.cut();
  // Nobody takes the answers of loads still out: end their transfers.
  for (auto& f : flags_)
    if (auto flag = f.lock()) flag->cancel();
}

std::uint64_t Caller::started(const QString& site) const {
  auto it = seq_.find(site);
  return it == seq_.end() ? 0 : it->second;
}

std::shared_ptr<const CancelFlag> Caller::loadFlag() {
  auto flag = std::make_shared<CancelFlag>();
  std::erase_if(flags_, [](const std::weak_ptr<CancelFlag>& f) { return f.expired(); });
  flags_.push_back(flag);
  if (route_.hub) route_.hub->add(flag);
  return flag;
}

void Caller::cancel_all() {
  // Every site moves on, so whatever is out is older than the newest.
  for (auto& [site, n] : seq_) ++n;
  ordered_next_ = ordered_issued_ + 1;
  held_.clear();
  for (auto& f : flags_)
    if (auto flag = f.lock()) flag->cancel();
  flags_.clear();
}

bool Caller::wanted(const Ticket& t) {
  if (!owner_) return false;
  if (t.in_order) return t.n >= ordered_next_;
  auto it = seq_.find(t.site);
  if (it == seq_.end() || it->second != t.n) {
    ++stale_dropped_;
    return false;
  }
  return true;
}

void Caller::deliver(const Ticket& t, std::function<void()> f) {
  if (!t.in_order) {
    f();
    return;
  }
  held_[t.n] = std::move(f);
  // An outcome may end this caller (a dialog that closes): stop when it did.
  const GuiQueue::Guard alive = lifeline_.guard();
  while (!alive.expired()) {
    auto next = held_.find(ordered_next_);
    if (next == held_.end()) break;
    std::function<void()> g = std::move(next->second);
    held_.erase(next);
    ++ordered_next_;
    g();
  }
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

namespace tarnwick::ui {

EngineRelay::EngineRelay(PageHost& host) : route_(host.route()) {}

}  // namespace tarnwick::ui
