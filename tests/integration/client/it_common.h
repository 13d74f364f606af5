#pragma once
// Shared bits of the client's integration tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "backend/http.h"
#include "backend/supabase_client.h"
#include "integration_support.h"

namespace it {

namespace ts = tarnwick::testing;

inline std::unique_ptr<tarnwick::SupabaseClient> new_client(
    tarnwick::ClientOptions o = {}, std::shared_ptr<tarnwick::Transport> t = nullptr,
    std::shared_ptr<tarnwick::Clock> clock = nullptr) {
  return std::make_unique<tarnwick::SupabaseClient>(ts::backend_url(), ts::anon_key(), std::move(t), o,
                                                    std::move(clock));
}

// A loopback port with no listener: connecting to it is refused.
inline int dead_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(s);
  return port;
}

inline std::string path_of(const std::string& url) {
  auto p = url.find("://");
  auto s = url.find('/', p == std::string::npos ? 0 : p + 3);
  if (s == std::string::npos) return "/";
  auto q = url.find('?', s);
  return url.substr(s, q == std::string::npos ? std::string::npos : q - s);
}

// The real transport, except that requests chosen by `refuse` go to a dead
// port, so they meet a real refused connection.
class RefusingTransport : public tarnwick::Transport {
 public:
  std::function<bool(const tarnwick::Request&)> refuse;
  tarnwick::Response perform(const tarnwick::Request& req) override {
    if (refuse && refuse(req)) {
      tarnwick::Request moved = req;
      moved.url = "http://127.0.0.1:" + std::to_string(dead_port()) + path_of(req.url);
      return inner_.perform(moved);
    }
    return inner_.perform(req);
  }

 private:
  tarnwick::CurlTransport inner_;
};

// A clock that runs ahead of the real one, so the client takes a still valid
// access token for an expired one.
class AheadClock : public tarnwick::Clock {
 public:
  explicit AheadClock(std::int64_t seconds) : ahead_(seconds) {}
  std::int64_t unix_now() const override { return tarnwick::Clock::unix_now() + ahead_; }
  std::chrono::steady_clock::time_point steady_now() const override {
    return tarnwick::Clock::steady_now() + std::chrono::seconds(ahead_);
  }

 private:
  std::int64_t ahead_;
};

// Waits (polling, with a deadline) until `done` holds.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::seconds deadline = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

inline std::string text(const tarnwick::Record& r, const char* key) {
  const auto& v = tarnwick::field(r, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace it
