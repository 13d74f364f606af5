/*
 * Keeps a list of injected faults and plays them out on requests. take() picks the first fault
 * that fits a request, uses up one of its turns and returns a copy; apply_fault() then cuts the
 * connection, stalls or writes a false answer from that copy. One mutex guards the list and the id
 * counter, and playing a fault needs no lock.
 */
#include "faults.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

namespace devserver {

// Ids are not reused after clear(), since the counter runs on.
std::string FaultRegistry::add(Fault f) {
  std::lock_guard<std::mutex> l(mu_);
  f.id = std::to_string(next_id_++);
  faults_.push_back(f);
  return f.id;
}

void FaultRegistry::clear() {
  std::lock_guard<std::mutex> l(mu_);
  faults_.clear();
}

bool FaultRegistry::empty() const {
  std::lock_guard<std::mutex> l(mu_);
  return faults_.empty();
}

// Zero means used up, cleared or never added: take() erases a fault on its last turn.
int FaultRegistry::remaining(const std::string& id) const {
  std::lock_guard<std::mutex> l(mu_);
  for (const auto& f : faults_)
    if (f.id == id) return f.remaining;
  return 0;
}

std::optional<Fault> FaultRegistry::take(const std::string& method, const std::string& path,
                                         const std::function<std::string()>& user_of) {
  // An empty method or prefix matches everything. The prefix is compared as plain text, so "/a/b"
  // also matches "/a/bc".
  const auto matches = [&](const Fault& f) {
    return (f.method.empty() || f.method == method) &&
           (f.path_prefix.empty() || path.rfind(f.path_prefix, 0) == 0);
  };
  // The user is looked up only if some fault that fits this request names one, so other requests
  // don't pay for it.
  bool need_user = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (faults_.empty()) return std::nullopt;
    for (const auto& f : faults_) need_user = need_user || (matches(f) && !f.user_id.empty());
  }
  // The look-up may touch the database: not under the lock.
  const std::string user = need_user ? user_of() : std::string();
  // The list may have changed while unlocked, so everything is matched again. A user-bound fault
  // added in between is passed over if no user was looked up.
  std::lock_guard<std::mutex> l(mu_);
  for (size_t i = 0; i < faults_.size(); ++i) {
    Fault& f = faults_[i];
    if (!matches(f) || (!f.user_id.empty() && f.user_id != user)) continue;
    // Copied before the erase, which would leave `f` dangling. With remaining at 1, this turn
    // brings it to 0 and removes the fault.
    Fault out = f;
    if (--f.remaining <= 0) faults_.erase(faults_.begin() + static_cast<long>(i));
    return out;
  }
  return std::nullopt;
}

namespace {
// The accepted socket of this request, found by its two ports.
int find_socket(const httplib::Request& req) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers.
    if (!end || *end != '\0' || fd < 0) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    // Fails for descriptors that aren't sockets; getpeername below also drops listening sockets,
    // which have no peer.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    const auto port_of = [](const sockaddr_storage& a) -> int {
      if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
      if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
      return -1;
    };
    // The local port is shared by all clients of the server; the remote port tells them apart.
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}
}  // namespace

void apply_fault(const Fault& f, const httplib::Request& req, httplib::Response& res) {
  if (f.action == "close" || f.action == "close_after") {
    const int fd = find_socket(req);
    if (fd >= 0) {
      // Reset rather than FIN, so the client sees the connection cut with no answer.
      linger lg{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      // Shut down but not closed: the HTTP library still owns the descriptor, and closing it here
      // could free its number for another connection.
      shutdown(fd, SHUT_RDWR);
    }
    res.status = 500;
    res.set_header("Connection", "close");
    return;
  }
  if (f.action == "hang") {
    // Blocks the calling thread, for ten minutes at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(f.hang_ms, 600000)));
    res.status = 504;
    res.set_content(R"J({"message":"Gateway Timeout (injected fault)"})J", "application/json");
    return;
  }
  if (f.action == "not_json") {
    // A success status with an HTML body, to exercise clients that parse JSON without checking the
    // content type.
    res.status = 200;
    res.set_content(
        "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway"
        "</h1><p>injected fault</p></body></html>",
        "text/html");
    return;
  }
  // Any other action ends here, answering with the fault's own status and a body shaped like a
  // PostgREST error.
  res.status = f.status;
  nlohmann::ordered_json b = {{"code", "PGRST000"},
                              {"details", "injected fault"},
                              {"hint", nullptr},
                              {"message", "Injected fault: HTTP " + std::to_string(f.status)}};
  res.set_content(b.dump(), "application/json; charset=utf-8");
}

}  // namespace devserver
