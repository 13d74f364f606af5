#pragma once
// Injected faults for tests: the next N requests matching a user, a path prefix and a
// method get a given status, hang, lose their connection, or get a body that is not
// JSON. Exists only when the server was started with a faults secret.

#include <httplib.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct Fault {
  std::string id;
  std::string user_id;      // empty: any
  std::string path_prefix;  // empty: any
  std::string method;       // empty: any
  int remaining = 1;
  // close_after: the request is carried out, then its answer is lost (the
  // connection is cut) — a write that happened though the client never heard so.
  std::string action = "status";  // status | hang | close | close_after | not_json
  int status = 503;
  int hang_ms = 10000;
};

class FaultRegistry {
 public:
  std::string add(Fault f);
  void clear();
  bool empty() const;
  // Uses left of fault `id`; 0 once it is used up (or unknown).
  int remaining(const std::string& id) const;
  // Takes one use of the first matching fault. `user_of` is asked (at most once) for
  // the request's user id, only when a fault names a user.
  std::optional<Fault> take(const std::string& method, const std::string& path,
                            const std::function<std::string()>& user_of);

 private:
  mutable std::mutex mu_;
  std::vector<Fault> faults_;
  unsigned long next_id_ = 1;
};

// Applies a fault to the response; for "close" the connection is cut with no answer.
void apply_fault(const Fault& f, const httplib::Request& req, httplib::Response& res);

}  // namespace devserver
