#pragma once
// HTTP for the backend client: a request value in, one response out, or a
// BackendError (network, time-out). The Transport seam lets tests fake slow,
// failing or hanging services.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/cancel.h"

namespace tarnwick {

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order. Values may hold credentials: never log them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connect_timeout{10000};
  // Ends the transfer (BackendError of kind Cancelled) once raised; null takes
  // the flag of the sending thread's CancelScope, if any.
  std::shared_ptr<const CancelFlag> cancel;

  Request& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct Response {
  int status = 0;
  // Names as received; look them up with header(), which ignores case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case), or "" when absent.
  std::string header(std::string_view name) const;
  bool ok() const { return status >= 200 && status < 300; }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and returns whatever status came back. Throws BackendError
  // of kind Network or Timeout when no complete answer arrives, and of kind
  // Cancelled when the request's cancel flag was raised.
  virtual Response perform(const Request& req) = 0;
};

// libcurl underneath. Keeps a pool of easy handles, so connections are reused
// across calls and threads (keep-alive); verifies TLS peers and host names
// always (system store; the native one on Windows); takes proxies from the
// environment (never for loopback); never follows redirects, which could carry
// the Authorization header elsewhere. Only https:// URLs, or http:// to loopback.
class CurlTransport : public Transport {
 public:
  CurlTransport();
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Response perform(const Request& req) override;

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// Throws BackendError(Config) unless the URL is https://, or http:// to
// 127.0.0.1, localhost or [::1]. The message names the rule, never a query.
void check_url_allowed(std::string_view url);
bool is_loopback_url(std::string_view url);

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (so "+" becomes %2B and
// non-ASCII text its UTF-8 bytes).
std::string percent_encode(std::string_view s);

}  // namespace tarnwick
