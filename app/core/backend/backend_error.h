#pragma once
// The one failure type of the backend client. Its text carries the backend's
// own message and the HTTP status, because the windows search it ("Invalid
// login", "JWT expired", "401"). It never holds a token.
#include <stdexcept>
#include <string>

namespace tarnwick {

class BackendError : public std::runtime_error {
 public:
  enum class Kind {
    Http,         // the service answered with a status outside 2xx (or an unusable body)
    Network,      // no answer: connection refused, name resolution, TLS, reset
    Timeout,      // no complete answer within the time-out
    NotSignedIn,  // no session, or the service refused to refresh it
    Config,       // installation settings missing or not acceptable
    Cancelled,    // the caller's engine stopped: the transfer was ended on purpose
  };

  BackendError(Kind kind, int status, std::string code, std::string message);

  Kind kind() const noexcept { return kind_; }
  // HTTP status; 0 when no answer arrived.
  int status() const noexcept { return status_; }
  // The backend's error code ("PGRST116", "invalid_credentials", "23505"), or ours
  // for failures without an answer ("network", "timeout", "not_signed_in", "config").
  const std::string& code() const noexcept { return code_; }
  // The backend's message as it gave it.
  const std::string& message() const noexcept { return message_; }

  // A refused connection, a time-out, or a server-side failure (5xx, 520-530):
  // worth trying again, and never a reason to end a session.
  bool is_transient() const noexcept;

 private:
  Kind kind_;
  int status_;
  std::string code_;
  std::string message_;
};

}  // namespace tarnwick

namespace tarnwick {
struct Response;
// The error a non-2xx answer stands for. Reads every body shape the services
// use: {"code","message",...} (tables), {"code":400,"error_code","msg"} and
// {"error","error_description"} (auth), gateway bodies without a code, HTML.
BackendError backend_error_from(const Response& resp);
}  // namespace tarnwick
