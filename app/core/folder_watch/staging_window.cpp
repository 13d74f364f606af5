#include "folder_watch/staging_window.h"

#include <utility>

namespace tarnwick {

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

// One row on its own, after its request was refused. False: stop the pass.
bool StagingWindow::stage_alone(const Item& it) {
  try {
    hooks_.insert("[" + it.payload + "]");
  } catch (const BackendError& e) {
    if (e.kind() == BackendError::Kind::Cancelled) return false;
    if (stops_pass(e)) {
      hooks_.outage(it.row, e);
      return false;
    }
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
  hooks_.sync(it.entry);
  used_.insert(it.ref);
  return true;
}

bool StagingWindow::flush() {
  std::vector<Item> items = std::move(items_);
  items_.clear();
  refs_.clear();
  const std::size_t inserts = std::exchange(inserts_, 0);
  const std::size_t bytes = std::exchange(bytes_, 0);

  bool sent = true;  // every row to stage is staged
  if (inserts > 1) {
    std::string rows;
    rows.reserve(bytes + 2);
    rows += '[';
    for (const auto& it : items)
      if (it.kind == Kind::Stage) {
        if (rows.size() > 1) rows += ',';
        rows += it.payload;
      }
    rows += ']';
    try {
      hooks_.insert(rows);
    } catch (const BackendError& e) {
      if (e.kind() == BackendError::Kind::Cancelled) return false;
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
    } catch (const std::exception&) {
      sent = false;
    }
  }
  for (const auto& it : items) {
    switch (it.kind) {
      case Kind::Duplicate:
        hooks_.sync(it.entry);
        break;
      case Kind::Failed:
        hooks_.row_failed(it.row, it.message);
        all_ok_ = false;
        break;
      case Kind::Stage:
        if (inserts == 1 || !sent) {
          if (!stage_alone(it)) return false;
        } else {
          hooks_.sync(it.entry);
          used_.insert(it.ref);
        }
        break;
    }
  }
  return true;
}

}  // namespace tarnwick
