#pragma once
// Small fakes beside the fake backend: a protector without a keyring, a
// transport wrapper that tells when a request is under way, a hanging answer
// that ends only when the sender cancels it, and "eventually" for conditions
// that no callback announces.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "backend/backend_error.h"
#include "backend/data_protection.h"
#include "backend/http.h"
#include "util/cancel.h"

namespace fake {

// Reversible but never plain. `up` false: no keyring. `gate`, when set, is
// called at the start of every protect() (a slow keyring holds it there).
class FakeProtector : public tarnwick::DataProtector {
 public:
  bool up = true;
  std::function<void()> gate;
  std::string name() const override { return "test"; }
  bool available(std::string* why) const override {
    if (!up && why) *why = "no keyring here";
    return up;
  }
  std::string protect(std::string_view plain) const override {
    if (gate) gate();
    if (!up) throw tarnwick::ProtectionError("no keyring here");
    std::string out = "P1";
    for (char c : plain) out += static_cast<char>(c ^ 0x5A);
    return out;
  }
  std::string unprotect(std::string_view blob) const override {
    if (blob.substr(0, 2) != "P1") throw tarnwick::ProtectionError("not ours");
    std::string out;
    for (char c : blob.substr(2)) out += static_cast<char>(c ^ 0x5A);
    return out;
  }
};

// A latch the test opens once; waits are bounded so a broken test fails
// instead of hanging.
class Latch {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls a condition that no callback announces (a flag cleared after the last
// report, a file leaving a folder) until it holds or a generous deadline passes.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What a server that never answers does to its client: holds the request
// until the sender's cancel flag is raised (then the transfer ends as a
// cancelled one), or throws a time-out after `limit`.
inline tarnwick::Response hang_until_cancelled(const tarnwick::Request& req,
                                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto flag = req.cancel ? req.cancel : tarnwick::CancelScope::flag();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (flag && flag->cancelled())
      throw tarnwick::BackendError(tarnwick::BackendError::Kind::Cancelled, 0, "cancelled",
                                   "The request was cancelled");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw tarnwick::BackendError(tarnwick::BackendError::Kind::Timeout, 0, "timeout", "no answer");
}

// Passes every request to `inner`; `on_request` sees it first, on the sending thread.
class SpyTransport : public tarnwick::Transport {
 public:
  SpyTransport(std::shared_ptr<tarnwick::Transport> inner,
               std::function<void(const tarnwick::Request&)> on_request)
      : inner_(std::move(inner)), on_request_(std::move(on_request)) {}
  tarnwick::Response perform(const tarnwick::Request& req) override {
    if (on_request_) on_request_(req);
    return inner_->perform(req);
  }

 private:
  std::shared_ptr<tarnwick::Transport> inner_;
  std::function<void(const tarnwick::Request&)> on_request_;
};

}  // namespace fake
