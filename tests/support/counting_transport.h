/*
 * Wraps another transport and passes each request through unchanged, timing it on the way. Totals
 * are grouped by method and path under a mutex, while count is atomic and can be read without it.
 * Requests may run concurrently, since the mutex is taken only after the inner call.
 */
#pragma once
// A transport that counts the requests it carries and the time spent in each
// kind (method and path), over another one (libcurl by default).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend/http.h"

namespace fake {

class CountingTransport : public tarnwick::Transport {
 public:
  explicit CountingTransport(std::shared_ptr<tarnwick::Transport> inner = nullptr)
      : inner_(inner ? std::move(inner) : std::make_shared<tarnwick::CurlTransport>()) {}
  tarnwick::Response perform(const tarnwick::Request& req) override {
    // Counted before the call, so a request whose inner transport throws raises count but adds
    // nothing to kinds_.
    ++count;
    const auto t0 = std::chrono::steady_clock::now();
    tarnwick::Response r = inner_->perform(req);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::string path = req.url.substr(req.url.find('/', req.url.find("://") + 3));
    path = path.substr(0, path.find('?'));
    std::lock_guard lock(mu_);
    auto& k = kinds_[req.method + " " + path];
    k.first += 1;
    k.second += ms;
    return r;
  }
  // Clears the per-kind totals only; count keeps running.
  void reset() {
    std::lock_guard lock(mu_);
    kinds_.clear();
  }
  void print() {
    std::lock_guard lock(mu_);
    for (const auto& [kind, v] : kinds_)
      std::printf("  %-52s %6ld calls  mean %.3f ms\n", kind.c_str(), v.first, v.second / v.first);
  }
  std::atomic<long> count{0};

 private:
  std::shared_ptr<tarnwick::Transport> inner_;
  std::mutex mu_;
  std::map<std::string, std::pair<long, double>> kinds_;
};

}  // namespace fake
