#pragma once
// The HTTP front: routes /auth/v1, /rest/v1, /functions/v1 and /__admin, applies
// injected faults, and turns every failure into a JSON answer.

#include <httplib.h>

#include <memory>

#include "context.h"
#include "header_deadline.h"

namespace devserver {

// Handles one request completely (also used for requests that cpp-httplib refused
// before routing because of their Range header).
void dispatch(Context& ctx, const httplib::Request& req, httplib::Response& res);

class HttpServer {
 public:
  explicit HttpServer(Context& ctx);
  // Binds to ctx.cfg.host:port (0: any free port); returns the port or -1.
  int bind();
  void run();  // blocks until stop()
  void stop();

 private:
  Context& ctx_;
  HeaderDeadlineServer svr_;
  int listen_fd_ = -1;
};

bool is_loopback_host(const std::string& host);

}  // namespace devserver
