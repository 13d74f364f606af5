/*
 * Turns failed backend calls into one exception type. backend_error_from() digs a message and a
 * code out of an HTTP answer and passes them to the constructor, where compose() builds the what()
 * text. Callers then ask is_transient() whether a retry makes sense, which looks at kind and
 * status but not at the text.
 */
#include "backend/backend_error.h"

#include <utility>

namespace tarnwick {

namespace {
std::string compose(int status, const std::string& code, const std::string& message) {
  std::string text = message.empty() ? std::string("The backend gave no message") : message;
  if (status > 0) {
    text += " (HTTP " + std::to_string(status);
    // A code that merely repeats the status is left out: 400 with "400" ends in "(HTTP 400)", 401
    // with "bad_jwt" in "(HTTP 401, bad_jwt)".
    if (!code.empty() && code != std::to_string(status)) text += ", " + code;
    text += ")";
  }
  return text;
}
}  // namespace

// The base class is initialised first, so compose() reads code and message before the members move
// them away.
BackendError::BackendError(Kind kind, int status, std::string code, std::string message)
    : std::runtime_error(compose(status, code, message)),
      kind_(kind),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)) {}

bool BackendError::is_transient() const noexcept {
  switch (kind_) {
    case Kind::Network:
    case Kind::Timeout:
      return true;
    case Kind::Http:
      return (status_ >= 500 && status_ <= 504) || (status_ >= 520 && status_ <= 530) || status_ == 408 ||
             status_ == 429;
    default:
      return false;
  }
}

}  // namespace tarnwick

#include <nlohmann/json.hpp>

#include "backend/http.h"
#include "util/json.h"

namespace tarnwick {

BackendError backend_error_from(const Response& resp) {
  std::string code, message;
  const Record body = parse_record(resp.body).value_or(Record());
  if (body.is_object()) {
    // First non-empty string wins, so a readable "error_description" is preferred to the short
    // "error".
    for (const char* key : {"msg", "message", "error_description", "error"}) {
      auto it = body.find(key);
      if (it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        message = it->get<std::string>();
        break;
      }
    }
    // A numeric "code" fails the string test and lets "error_code" supply the value.
    if (auto it = body.find("code"); it != body.end() && it->is_string()) {
      code = it->get<std::string>();
    } else if (auto ec = body.find("error_code"); ec != body.end() && ec->is_string()) {
      code = ec->get<std::string>();
    } else if (auto e = body.find("error");
               e != body.end() && e->is_string() && body.contains("error_description")) {
      code = e->get<std::string>();
    }
  }
  if (code.empty()) code = resp.header("x-sb-error-code");
  if (message.empty()) message = "Unexpected answer from the backend";
  return BackendError(BackendError::Kind::Http, resp.status, std::move(code), std::move(message));
}

}  // namespace tarnwick
