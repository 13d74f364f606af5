/*
 * Serves the requests of one connection in turn while limiting the total time a client may take to
 * send its headers. For each request the loop wraps the socket in a fresh DeadlineStream and
 * passes it to process_request, whose callback tells the stream that the headers are in. From then
 * on reads use the ordinary read timeout. The loop closes the socket when it is done, so the
 * caller must not use it afterwards.
 */
#include "header_deadline.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace devserver {
namespace {

using Clock = std::chrono::steady_clock;

// For example, 5 seconds and 250000 microseconds give 5250; anything below a millisecond is
// dropped.
int ms_of(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// A negative timeout would make poll wait without end, hence the clamp to 0. Hang-up and error
// count as ready, so the recv or send that follows can report them.
bool wait_for(int sock, short events, int timeout_ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, std::max(0, timeout_ms));
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                     : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  // On failure ip and port keep the values the caller gave them.
  if (r != 0) return;
  char host[NI_MAXHOST] = {0}, serv[NI_MAXSERV] = {0};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

// The socket of one request. Reads are buffered (the header reader asks for single
// bytes); until the headers are read, no read waits past the deadline.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, Clock::time_point deadline, int read_ms, int write_ms)
      : sock_(sock), deadline_(deadline), read_ms_(read_ms), write_ms_(write_ms) {}

  void headers_read() { headers_read_ = true; }
  bool were_headers_read() const { return headers_read_; }

  // Bytes already buffered count as readable, as poll on the socket knows nothing of them.
  bool is_readable() const override { return begin_ < end_ || wait_for(sock_, POLLIN, read_wait_ms()); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      const int wait = read_wait_ms();
      // Once the deadline has passed the read fails even if more bytes are waiting, so a client
      // sending one byte at a time cannot stretch the limit.
      if (wait <= 0 || !wait_for(sock_, POLLIN, wait)) return -1;
      ssize_t n;
      do n = ::recv(sock_, buf_, sizeof buf_, 0);
      while (n < 0 && errno == EINTR);
      // Zero means the peer closed its side; it is passed on unchanged, as is an error, and the
      // buffer stays empty.
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, end_ - begin_);
    std::copy(buf_ + begin_, buf_ + begin_ + n, ptr);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait_for(sock_, POLLOUT, write_ms_)) return -1;
    ssize_t n;
    // May send less than asked, and the count is returned to tell the caller. MSG_NOSIGNAL turns a
    // write to a closed connection into an error instead of a SIGPIPE.
    do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  int read_wait_ms() const {
    if (headers_read_) return read_ms_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    // The shorter limit wins: with a read timeout of 5000 ms and 1200 ms left, the wait is 1200
    // ms. After the deadline it is 0, not negative.
    return static_cast<int>(std::min<long long>(read_ms_, std::max<long long>(0, left)));
  }

  int sock_;
  Clock::time_point deadline_;
  int read_ms_, write_ms_;
  bool headers_read_ = false;
  char buf_[4096];
  size_t begin_ = 0, end_ = 0;
};

}  // namespace

// The keep-alive loop of cpp-httplib's own server, with the deadline stream.
bool HeaderDeadlineServer::process_and_close_socket(socket_t sock) {
  const int read_ms = ms_of(read_timeout_sec_, read_timeout_usec_);
  const int write_ms = ms_of(write_timeout_sec_, write_timeout_usec_);
  const auto idle_limit = std::chrono::seconds(keep_alive_timeout_sec_);
  bool ret = false;
  for (size_t left = keep_alive_max_count_; left > 0; --left) {
    // Wait for the next request in short slices, so a stopping server is noticed.
    const auto idle_until = Clock::now() + idle_limit;
    bool readable = false;
    while (svr_sock_ != INVALID_SOCKET && Clock::now() < idle_until) {
      if (wait_for(sock, POLLIN, 100)) {
        readable = true;
        break;
      }
    }
    if (!readable || svr_sock_ == INVALID_SOCKET) break;
    // The deadline starts when the request's first bytes are readable, so idle time between
    // requests does not count against it.
    DeadlineStream strm(sock, Clock::now() + header_deadline_, read_ms, write_ms);
    bool closed = false;
    // On the last permitted request, left == 1 asks for the connection to be closed after the
    // answer.
    ret = process_request(strm, left == 1, closed, [&strm](httplib::Request&) { strm.headers_read(); });
    // Headers that never came whole end the connection, whatever the answer said.
    if (!ret || closed || !strm.were_headers_read()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  // Holds the outcome of the last request handled, or false if none arrived.
  return ret;
}

}  // namespace devserver
