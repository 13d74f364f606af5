// The request and answer helpers shared by the client's files.
#include "backend/supabase_client_parts.h"
#include "util/json.h"
#include "util/text.h"

namespace tarnwick::client_parts {

namespace {

std::string lower(std::string_view s) { return ascii_lower(s); }

}  // namespace

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

void set_header(Request& req, const std::string& name, std::string value) {
  for (auto& [k, v] : req.headers) {
    if (lower(k) == lower(name)) {
      v = std::move(value);
      return;
    }
  }
  req.header(name, std::move(value));
}

bool rejects_jwt(const Response& resp) {
  if (resp.status != 401 && resp.status != 403) return false;
  const Record body = parse_record(resp.body).value_or(Record());
  std::string code, message;
  if (body.is_object()) {
    if (auto it = body.find("code"); it != body.end() && it->is_string()) code = it->get<std::string>();
    if (auto it = body.find("error_code"); it != body.end() && it->is_string()) code = it->get<std::string>();
    for (const char* k : {"message", "msg", "error_description"})
      if (auto it = body.find(k); it != body.end() && it->is_string()) {
        message = lower(it->get<std::string>());
        break;
      }
  }
  if (resp.status == 401) {
    return code == "PGRST301" || code == "PGRST303" ||
           lower(resp.header("www-authenticate")).find("invalid_token") != std::string::npos ||
           message.find("jwt") != std::string::npos;
  }
  return code == "bad_jwt" && message.find("expired") != std::string::npos;
}

bool rejects_stored_jwt(const Response& resp) {
  if (rejects_jwt(resp)) return true;
  if (resp.status != 403) return false;
  const Record body = parse_record(resp.body).value_or(Record());
  for (const char* k : {"code", "error_code"}) {
    const auto& v = field(body, k);
    if (v.is_string() && v.get_ref<const std::string&>() == "bad_jwt") return true;
  }
  return false;
}

Record user_of(const Record& body) {
  return body.contains("user") && body["user"].is_object() ? body["user"] : body;
}

bool refused(const BackendError& e) {
  return e.kind() == BackendError::Kind::Http && e.status() >= 400 && e.status() < 500 && !e.is_transient();
}

Record parse_json_or_throw(const Response& resp) {
  auto data = parse_record(resp.body);
  if (!data)
    throw BackendError(BackendError::Kind::Http, resp.status, "bad_body",
                       "The backend's answer could not be read as JSON");
  return std::move(*data);
}

}  // namespace tarnwick::client_parts
