#pragma once
// cpp-httplib's server with a total deadline for a request's headers. Its own read
// time-out applies to each read alone, so a client sending a header line now and then
// keeps a worker thread for as long as it likes; a few hundred such clients took every
// worker. Here the headers must be complete within the deadline from the request's first
// byte, or the connection is answered 400 and closed.

#include <httplib.h>

#include <chrono>

namespace devserver {

class HeaderDeadlineServer : public httplib::Server {
 public:
  void set_header_deadline(std::chrono::milliseconds d) { header_deadline_ = d; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  std::chrono::milliseconds header_deadline_{10000};
};

}  // namespace devserver
