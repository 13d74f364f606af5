/*
 * Relays TCP bytes between a client and a loopback port, holding them back in each direction. An
 * acceptor thread pairs each client with a new connection to the target and starts four threads
 * for the pair: a reader and a writer per direction, joined by a Pipe's queue. All threads watch
 * one stopping flag. Connections stay in the list until the destructor stops, joins and closes
 * everything.
 */
#include "delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fake {

namespace {

using Clock = std::chrono::steady_clock;

int port_of(const std::string& url) {
  const auto host = url.find("://");
  const auto colon = url.find(':', host == std::string::npos ? 0 : host + 3);
  if (colon == std::string::npos) throw std::runtime_error("the target URL names no port: " + url);
  return std::stoi(url.substr(colon + 1));
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Without this, Nagle's algorithm could hold small writes back and add to the chosen delay.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One direction of one connection: a reader stamps what arrives, a writer
// sends it on once its time has come.
struct Pipe {
  int from = -1, to = -1;
  std::chrono::milliseconds delay{0};
  std::mutex mu;
  std::condition_variable cv;
  struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the sender closed its side
  };
  std::deque<Chunk> queue;
  std::atomic<bool>* stopping = nullptr;

  void read_loop() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      push(std::string(buf, static_cast<size_t>(n)));
    }
    // Both end of stream and a receive error are queued as an empty chunk. Data chunks hold at
    // least one byte, so the marker cannot be mistaken for one.
    push(std::string());
  }
  void push(std::string bytes) {
    {
      std::lock_guard lock(mu);
      // The time is taken under the lock and the delay is constant, so the queue is already
      // ordered by due time and the writer need only look at the front.
      queue.push_back(Chunk{Clock::now() + delay, std::move(bytes)});
    }
    cv.notify_all();
  }
  void write_loop() {
    for (;;) {
      Chunk c;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !queue.empty() || stopping->load(); });
        if (stopping->load()) return;
        const auto due = queue.front().due;
        // Returns true only when stopping; reaching the due time gives false and falls through to
        // the send. The lock is released while waiting, so the reader can keep queueing.
        if (cv.wait_until(lock, due, [&] { return stopping->load(); })) return;
        c = std::move(queue.front());
        queue.pop_front();
      }
      // The close waits its turn behind earlier data and shuts only the sending side, so the
      // opposite direction can still finish its answer.
      if (c.bytes.empty()) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      size_t done = 0;
      while (done < c.bytes.size()) {
        // send may take only part of the chunk, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(to, c.bytes.data() + done, c.bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
    }
  }
  void wake() { cv.notify_all(); }
};

struct Connection {
  int client = -1, server = -1;
  Pipe up, down;
  std::vector<std::thread> threads;
};

}  // namespace

struct DelayProxy::Impl {
  int listen_fd = -1;
  int port = 0;
  int target_port = 0;
  std::chrono::milliseconds one_way{0};
  std::atomic<bool> stopping{false};
  std::atomic<long> accepted{0};
  std::thread acceptor;
  std::mutex mu;
  std::vector<std::unique_ptr<Connection>> conns;

  void accept_loop() {
    while (!stopping.load()) {
      pollfd p{listen_fd, POLLIN, 0};
      // The 50 ms limit lets the loop notice stopping even when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int s = connect_loopback(target_port);
      if (s < 0) {
        ::close(c);
        continue;
      }
      // Counted only once the target has answered too; a client dropped above does not show in
      // connections().
      ++accepted;
      auto conn = std::make_unique<Connection>();
      conn->client = c;
      conn->server = s;
      for (Pipe* pipe : {&conn->up, &conn->down}) {
        pipe->delay = one_way;
        pipe->stopping = &stopping;
      }
      conn->up.from = c;
      conn->up.to = s;
      conn->down.from = s;
      conn->down.to = c;
      // The threads keep this raw pointer. It stays valid when conn moves into the vector, because
      // only the unique_ptr moves, not the Connection.
      Connection* raw = conn.get();
      raw->threads.emplace_back([raw] { raw->up.read_loop(); });
      raw->threads.emplace_back([raw] { raw->up.write_loop(); });
      raw->threads.emplace_back([raw] { raw->down.read_loop(); });
      raw->threads.emplace_back([raw] { raw->down.write_loop(); });
      std::lock_guard lock(mu);
      conns.push_back(std::move(conn));
    }
  }
};

DelayProxy::DelayProxy(const std::string& target_url, std::chrono::milliseconds round_trip)
    : impl_(std::make_unique<Impl>()) {
  impl_->target_port = port_of(target_url);
  // Integer division: 25 ms gives 12 ms each way, 24 ms in all.
  impl_->one_way = round_trip / 2;
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0) throw std::runtime_error("delay proxy: no socket");
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;  // a free port
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(impl_->listen_fd, 128) != 0) {
    ::close(impl_->listen_fd);
    throw std::runtime_error("delay proxy: cannot listen on loopback");
  }
  // The bind asked for port 0, so the port the kernel chose has to be read back.
  socklen_t len = sizeof a;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
  impl_->port = ntohs(a.sin_port);
  impl_->acceptor = std::thread([i = impl_.get()] { i->accept_loop(); });
}

DelayProxy::~DelayProxy() {
  impl_->stopping = true;
  // Joined first, so that no connection can be added while the list is being torn down.
  impl_->acceptor.join();
  std::lock_guard lock(impl_->mu);
  // Shutting the sockets down releases threads blocked in recv or send, and wake() reaches writers
  // waiting on the queue. The descriptors are closed only after the joins, since a closed number
  // could be reused while a thread still held it.
  for (auto& c : impl_->conns) {
    ::shutdown(c->client, SHUT_RDWR);
    ::shutdown(c->server, SHUT_RDWR);
    c->up.wake();
    c->down.wake();
  }
  for (auto& c : impl_->conns) {
    for (auto& t : c->threads) t.join();
    ::close(c->client);
    ::close(c->server);
  }
  ::close(impl_->listen_fd);
}

std::string DelayProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

long DelayProxy::connections() const { return impl_->accepted.load(); }

}  // namespace fake
