#include "folder_watch/staging_window.h"

#include <algorithm>
#include <utility>

#include "util/cancel.h"

namespace tarnwick {

// An HTTP 503 stops the pass, while a 400 or a 500 gives false and is handled as a refusal.
bool stops_pass(const BackendError& e) {
  switch (e.kind()) {
    case BackendError::Kind::Network:
    case BackendError::Kind::Timeout:
    case BackendError::Kind::NotSignedIn:
    case BackendError::Kind::Config:
    case BackendError::Kind::Cancelled:
      return true;
    case BackendError::Kind::Http:
      return e.status() == 502 || e.status() == 503 || e.status() == 504;
  }
  return false;
}

bool is_already_staged(const BackendError& e) {
  return e.kind() == BackendError::Kind::Http && e.code() == "23505";
}

// A `max_rows` of 0 becomes 1, otherwise full() would be true with nothing queued.
StagingWindow::StagingWindow(Hooks hooks, std::set<std::string>& used, std::size_t max_rows)
    : hooks_(std::move(hooks)), used_(used), max_rows_(max_rows == 0 ? 1 : max_rows) {}

void StagingWindow::duplicate(Record entry) {
  items_.push_back(Item{Kind::Duplicate, 0, {}, {}, std::move(entry), {}});
}

void StagingWindow::failed(std::size_t row, std::string message) {
  items_.push_back(Item{Kind::Failed, row, {}, {}, nullptr, std::move(message)});
}

void StagingWindow::stage(std::size_t row, std::string ref, std::string payload, Record entry) {
  refs_.insert(ref);
  ++inserts_;
  bytes_ += payload.size() + 1;
  items_.push_back(Item{Kind::Stage, row, std::move(ref), std::move(payload), std::move(entry), {}});
}

namespace {

bool is_check_failure(const BackendError& e) {
  return e.kind() == BackendError::Kind::Http && e.code() == "TW001";
}

}  // namespace

std::string StagingWindow::body_of(const std::vector<Item>& items, std::size_t bytes) const {
  std::string body;
  body.reserve(hooks_.body_prefix.size() + bytes + 2 + hooks_.body_suffix.size());
  body += hooks_.body_prefix;
  body += '[';
  bool first = true;
  for (const auto& it : items)
    if (it.kind == Kind::Stage) {
      if (!first) body += ',';
      first = false;
      body += it.payload;
    }
  body += ']';
  body += hooks_.body_suffix;
  return body;
}

void StagingWindow::report_staged(const Item& it, bool used) {
  // Two calls, not one with a choice of argument: the choice would copy the entry.
  if (used && hooks_.already_staged)
    hooks_.sync(hooks_.already_staged(it.ref));
  else
    hooks_.sync(it.entry);
}

// One row on its own, after its request was refused. False: stop the pass.
bool StagingWindow::stage_alone(const Item& it) {
  std::vector<std::size_t> dups;
  try {
    dups = hooks_.insert(hooks_.body_prefix + "[" + it.payload + "]" + hooks_.body_suffix);
  } catch (...) {
    return settle_alone(it, std::current_exception(), {});
  }
  return settle_alone(it, nullptr, dups);
}

bool StagingWindow::settle_alone(const Item& it, const std::exception_ptr& failure,
                                 const std::vector<std::size_t>& dups) {
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const BackendError& e) {
      if (e.kind() == BackendError::Kind::Cancelled) return false;
      if (!answered_ && hooks_.function_missing && hooks_.function_missing(e)) {
        missing_ = true;
        return false;
      }
      if (is_check_failure(e) && hooks_.check_failed) {
        hooks_.check_failed(it.row, !answered_, e);
        left_ = true;
        return false;
      }
      if (stops_pass(e)) {
        hooks_.outage(it.row, e);
        return false;
      }
      answered_ = true;
      if (is_already_staged(e) && hooks_.already_staged) {
        hooks_.sync(hooks_.already_staged(it.ref));
        used_.insert(it.ref);
        return true;
      }
      hooks_.row_failed(it.row, e.what());
      all_ok_ = false;
      return true;
    } catch (const std::exception& e) {
      hooks_.row_failed(it.row, e.what());
      all_ok_ = false;
      return true;
    }
  }
  answered_ = true;
  report_staged(it, !dups.empty());
  used_.insert(it.ref);
  return true;
}

StagingWindow::~StagingWindow() {
  if (pending_) pending_->answer.wait();  // it works on this window's hooks
}

StagingWindow::Group StagingWindow::take() {
  Group g;
  g.items = std::move(items_);
  items_.clear();
  refs_.clear();
  g.inserts = std::exchange(inserts_, 0);
  g.bytes = std::exchange(bytes_, 0);
  // A backend that checks the tickets itself is asked before anything is
  // reported, even for one row: its answer may be that it lacks the check.
  g.ask_first = g.inserts > 1 || (g.inserts == 1 && hooks_.function_missing);
  return g;
}

StagingWindow::Answer StagingWindow::ask(std::string body) {
  Answer a;
  try {
    a.dups = hooks_.insert(std::move(body));
  } catch (...) {
    a.error = std::current_exception();
  }
  return a;
}

std::unique_ptr<StagingWindow::Pending> StagingWindow::prepare(Group g) {
  // The body is written and the thread that sends it started now; it waits
  // for `go`, so the request leaves the moment the one before is settled.
  auto p = std::make_unique<Pending>();
  p->group = std::move(g);
  p->answer = std::async(std::launch::async,
                         [this, go = p->go.get_future(), body = body_of(p->group.items, p->group.bytes),
                          cancel = CancelScope::flag()]() mutable {
                           if (!go.get()) return Answer{};
                           CancelScope scope(cancel);
                           return ask(std::move(body));
                         });
  return p;
}

bool StagingWindow::settle_pending() {
  if (!pending_) return true;
  std::unique_ptr<Pending> p = std::move(pending_);
  return settle(p->group, p->answer.get());
}

bool StagingWindow::send_ahead() {
  Group g = take();
  // Only a backend that checks the used tickets itself finds a row of this
  // group whose ticket the request in flight stages: it answers it as used.
  if (!hooks_.function_missing || !g.ask_first) {
    if (!settle_pending()) return false;
    return settle(g, g.ask_first ? ask(body_of(g.items, g.bytes)) : Answer{});
  }
  std::unique_ptr<Pending> next = prepare(std::move(g));
  if (pending_) {
    // This group goes once the one in flight is answered and its rows are
    // reported, as if the two had been sent one after another from here.
    std::unique_ptr<Pending> p = std::move(pending_);
    std::vector<std::string*> staged;
    const bool go_on = settle(p->group, p->answer.get(), &staged);
    next->go.set_value(go_on);
    if (!go_on) return false;
    pending_ = std::move(next);
    // What only later groups need, and the freeing of the rows sent, after it has left.
    for (std::string* ref : staged) used_.insert(std::move(*ref));
    return true;
  }
  next->go.set_value(true);
  pending_ = std::move(next);
  return true;
}

bool StagingWindow::flush() {
  if (!send_ahead()) return false;
  return settle_pending();
}

bool StagingWindow::settle(Group& g, Answer a, std::vector<std::string*>* staged) {
  std::vector<Item>& items = g.items;
  const std::size_t inserts = g.inserts;
  const bool ask_first = g.ask_first;
  bool sent = true;  // every row to stage is staged (or found used)
  std::exception_ptr single_failure;
  std::vector<std::size_t>& dups = a.dups;
  if (ask_first && !a.error) answered_ = true;
  if (ask_first && a.error) {
    try {
      std::rethrow_exception(a.error);
    } catch (const BackendError& e) {
      if (e.kind() == BackendError::Kind::Cancelled) return false;
      if (!answered_ && hooks_.function_missing && hooks_.function_missing(e)) {
        missing_ = true;
        return false;
      }
      std::size_t first_row = 0;
      for (const auto& it : items)
        if (it.kind == Kind::Stage) {
          first_row = it.row;
          break;
        }
      if (is_check_failure(e) && hooks_.check_failed) {
        // Nothing of the request was staged, and which rows were used is unknown.
        hooks_.check_failed(first_row, !answered_, e);
        left_ = true;
        return false;
      }
      if (stops_pass(e)) {
        // Nothing of the request was written: report up to its first row.
        for (const auto& it : items) {
          if (it.kind == Kind::Stage) {
            hooks_.outage(it.row, e);
            return false;
          }
          if (it.kind == Kind::Duplicate) hooks_.sync(it.entry);
          if (it.kind == Kind::Failed) {
            hooks_.row_failed(it.row, it.message);
            all_ok_ = false;
          }
        }
        return false;
      }
      sent = false;  // refused: row by row, so exactly the refusing rows fail
      if (inserts == 1) single_failure = std::current_exception();
    } catch (const std::exception&) {
      sent = false;
      if (inserts == 1) single_failure = std::current_exception();
    }
  }
  std::sort(dups.begin(), dups.end());
  std::size_t position = 0;  // among the rows sent
  for (auto& it : items) {
    switch (it.kind) {
      case Kind::Duplicate:
        hooks_.sync(it.entry);
        break;
      case Kind::Failed:
        hooks_.row_failed(it.row, it.message);
        all_ok_ = false;
        break;
      case Kind::Stage:
        if (!ask_first) {
          if (!stage_alone(it)) return false;
        } else if (!sent) {
          // The refusal of a lone row is its own outcome; a group's rows go again one by one.
          if (!(single_failure ? settle_alone(it, single_failure, {}) : stage_alone(it))) return false;
        } else {
          const bool used = std::binary_search(dups.begin(), dups.end(), position);
          report_staged(it, used);
          if (staged)
            staged->push_back(&it.ref);
          else
            used_.insert(it.ref);
        }
        ++position;
        break;
    }
  }
  return true;
}

}  // namespace tarnwick
