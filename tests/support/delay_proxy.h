#pragma once
// A loopback TCP proxy that holds every chunk of bytes for a fixed time in
// each direction, so a request over it takes a chosen round trip (2 x the
// one-way delay) as it would to a hosted backend. Connections are kept as the
// client keeps them, so connection reuse shows as it would over a real network.
#include <chrono>
#include <memory>
#include <string>

namespace fake {

class DelayProxy {
 public:
  // Forwards to http://127.0.0.1:<port> of `target_url`; listens on a free
  // loopback port. Throws std::runtime_error when it cannot.
  DelayProxy(const std::string& target_url, std::chrono::milliseconds round_trip);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  // "http://127.0.0.1:<port>", the address to give the client.
  std::string url() const;
  // Connections accepted so far.
  long connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake
