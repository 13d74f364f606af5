// The authentication service's calls: sign-in, a stored session taken up,
// refresh on request, the user, sign-out; and the session record they keep.
#include <algorithm>

#include "backend/codec.h"
#include "backend/supabase_client_parts.h"
#include "util/json.h"

namespace tarnwick {

using namespace client_parts;

namespace {

constexpr const char* kApiVersion = "2024-01-01";

}  // namespace

Request SupabaseClient::auth_request(std::string method, std::string path) const {
  Request r;
  r.method = std::move(method);
  r.url = base_url_ + path;
  r.timeout = options_.request_timeout;
  r.connect_timeout = options_.connect_timeout;
  r.header("apikey", anon_key_);
  r.header("Authorization", "Bearer " + anon_key_);
  r.header("X-Supabase-Api-Version", kApiVersion);
  r.header("X-Client-Info", kClientInfo);
  if (r.method != "GET") r.header("Content-Type", "application/json;charset=UTF-8");
  return r;
}

SupabaseClient::Session SupabaseClient::session_from_grant(const Response& resp) const {
  const Record body = parse_record(resp.body).value_or(Record());
  auto bad = [&resp] {
    return BackendError(BackendError::Kind::Http, resp.status, "bad_session",
                        "The authentication service's answer held no session");
  };
  if (!body.is_object()) throw bad();
  Session s;
  const auto& at = field(body, "access_token");
  const auto& rt = field(body, "refresh_token");
  if (!at.is_string() || !rt.is_string() || at.get_ref<const std::string&>().empty() ||
      rt.get_ref<const std::string&>().empty())
    throw bad();
  s.access_token = at.get<std::string>();
  s.refresh_token = rt.get<std::string>();
  if (const auto& tt = field(body, "token_type"); tt.is_string()) s.token_type = tt.get<std::string>();
  s.user = field(body, "user");
  const auto now = clock_->unix_now();
  std::int64_t expires_in =
      field(body, "expires_in").is_number() ? field(body, "expires_in").get<std::int64_t>() : 0;
  std::int64_t expires_at =
      field(body, "expires_at").is_number() ? field(body, "expires_at").get<std::int64_t>() : 0;
  if (expires_in <= 0) {
    auto claims = jwt_claims(s.access_token);
    auto exp = field(claims, "exp");
    expires_in = exp.is_number() ? std::max<std::int64_t>(0, exp.get<std::int64_t>() - now) : 0;
  }
  if (expires_at <= 0) expires_at = now + expires_in;
  s.expires_in = expires_in;
  s.expires_at = expires_at;
  // Measured on our own steady clock from the moment of the answer, so a wrong
  // wall clock on the PC neither hides nor invents an expiry.
  s.expires_steady = clock_->steady_now() + std::chrono::seconds(expires_in);
  return s;
}

Record SupabaseClient::session_record_locked() const {
  if (!session_) return nullptr;
  return Record{{"access_token", session_->access_token}, {"refresh_token", session_->refresh_token},
                {"expires_in", session_->expires_in},     {"expires_at", session_->expires_at},
                {"token_type", session_->token_type},     {"user", session_->user}};
}

Record SupabaseClient::install(Session s) {
  std::lock_guard lock(mu_);
  session_ = std::make_unique<Session>(std::move(s));
  ++generation_;
  ended_reason_.clear();
  return session_record_locked();
}

BackendError SupabaseClient::signed_out_error_locked() const {
  if (!ended_reason_.empty())
    return BackendError(
        BackendError::Kind::NotSignedIn, 0, "not_signed_in",
        "Not authenticated: the session has ended (" + ended_reason_ + "). Please sign in again.");
  return BackendError(BackendError::Kind::NotSignedIn, 0, "not_signed_in",
                      "Not authenticated: please sign in.");
}

Record SupabaseClient::sign_in_with_password(const std::string& email, const std::string& password) {
  Request req = auth_request("POST", "/auth/v1/token?grant_type=password");
  req.body =
      Record{{"email", email}, {"password", password}, {"gotrue_meta_security", Record::object()}}.dump(
          -1, ' ', false, Record::error_handler_t::replace);
  Response resp = transport_->perform(req);
  if (!resp.ok()) throw backend_error_from(resp);
  Session s = session_from_grant(resp);
  Record user = s.user;
  Record session = install(std::move(s));
  return Record{{"user", user}, {"session", session}};
}

SupabaseClient::Session SupabaseClient::post_refresh_grant(const std::string& refresh_token) {
  Request req = auth_request("POST", "/auth/v1/token?grant_type=refresh_token");
  req.body = Record{{"refresh_token", refresh_token}}.dump();
  Response resp = transport_->perform(req);
  if (!resp.ok()) throw backend_error_from(resp);
  return session_from_grant(resp);
}

SupabaseClient::Session SupabaseClient::session_from_refresh_token(const std::string& refresh_token) {
  Session s = post_refresh_grant(refresh_token);
  if (s.user.is_null()) {
    Request req = auth_request("GET", "/auth/v1/user");
    set_header(req, "Authorization", "Bearer " + s.access_token);
    Response resp = transport_->perform(req);
    if (!resp.ok()) throw backend_error_from(resp);
    s.user = user_of(parse_json_or_throw(resp));
  }
  if (!s.user.is_object() || !field(s.user, "id").is_string())
    throw BackendError(BackendError::Kind::Http, 200, "bad_user", "The authentication service gave no user");
  return s;
}

Record SupabaseClient::set_session(const std::string& access_token, const std::string& refresh_token) {
  if (access_token.empty() || refresh_token.empty())
    throw BackendError(BackendError::Kind::NotSignedIn, 0, "session_missing",
                       "Auth session missing: an access token and a refresh token are both needed");
  const auto claims = jwt_claims(access_token);
  const auto now = clock_->unix_now();
  const std::int64_t exp = field(claims, "exp").is_number() ? field(claims, "exp").get<std::int64_t>() : 0;
  auto from_refresh = [&] {
    Session s = session_from_refresh_token(refresh_token);
    Record user = s.user;
    install(std::move(s));
    return user;
  };
  if (exp <= now) return from_refresh();
  Request req = auth_request("GET", "/auth/v1/user");
  set_header(req, "Authorization", "Bearer " + access_token);
  Response resp = transport_->perform(req);
  // Our clock says the token still works, the service's says not (skew, or
  // seconds left): the refresh token decides, as it would have a moment later.
  if (rejects_stored_jwt(resp)) return from_refresh();
  if (!resp.ok()) throw backend_error_from(resp);
  Record user = user_of(parse_json_or_throw(resp));
  if (!user.is_object() || !field(user, "id").is_string())
    throw BackendError(BackendError::Kind::Http, resp.status, "bad_user",
                       "The authentication service gave no user");
  Session s;
  s.access_token = access_token;
  s.refresh_token = refresh_token;
  s.user = user;
  const auto& iat = field(claims, "iat");
  s.expires_in = iat.is_number() ? std::max<std::int64_t>(1, exp - iat.get<std::int64_t>()) : exp - now;
  s.expires_at = exp;
  s.expires_steady = clock_->steady_now() + std::chrono::seconds(exp - now);
  install(std::move(s));
  return user;
}

Record SupabaseClient::refresh_session() {
  Notice notice(this);
  std::lock_guard r(refresh_mu_);
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    if (!session_) throw signed_out_error_locked();
    generation = generation_;
  }
  refresh_locked(generation, notice);
  std::lock_guard lock(mu_);
  if (!session_) throw signed_out_error_locked();
  return session_record_locked();
}

Record SupabaseClient::get_session() {
  {
    std::lock_guard lock(mu_);
    if (!session_) return nullptr;
  }
  try {
    token_for_call();
  } catch (const BackendError& e) {
    if (e.kind() == BackendError::Kind::NotSignedIn) return nullptr;
    throw;
  }
  std::lock_guard lock(mu_);
  return session_record_locked();
}

Record SupabaseClient::current_session() const {
  std::lock_guard lock(mu_);
  return session_record_locked();
}

Record SupabaseClient::fetch_user() {
  Request req = auth_request("GET", "/auth/v1/user");
  Response resp = send_authorized(std::move(req));
  if (!resp.ok()) throw backend_error_from(resp);
  Record user = user_of(parse_json_or_throw(resp));
  if (!user.is_object())
    throw BackendError(BackendError::Kind::Http, resp.status, "bad_user",
                       "The authentication service gave no user");
  std::lock_guard lock(mu_);
  if (session_) session_->user = user;
  return user;
}

void SupabaseClient::sign_out(const std::string& scope) {
  {
    std::lock_guard lock(mu_);
    if (!session_) return;
  }
  Tokens t;
  try {
    t = token_for_call();
  } catch (const BackendError& e) {
    if (e.kind() == BackendError::Kind::NotSignedIn) return;  // the service ended it already
    throw;
  }
  Request req = auth_request("POST", "/auth/v1/logout?scope=" + percent_encode(scope));
  set_header(req, "Authorization", "Bearer " + t.access);
  Response resp = transport_->perform(req);  // no answer: the session stays, so sign-out can be tried again
  auto forget_if_same = [&] {
    std::lock_guard lock(mu_);
    if (generation_ == t.generation) {
      session_.reset();
      ended_reason_.clear();
      ++generation_;
    }
  };
  // 401/403/404: the service no longer knows this session, which is the goal.
  if (resp.ok() || resp.status == 401 || resp.status == 403 || resp.status == 404) {
    forget_if_same();
    return;
  }
  auto err = backend_error_from(resp);
  if (!err.is_transient()) forget_if_same();
  throw err;
}

void SupabaseClient::forget_session() {
  std::lock_guard lock(mu_);
  session_.reset();
  ended_reason_.clear();
  ++generation_;
}

bool SupabaseClient::has_session() const {
  std::lock_guard lock(mu_);
  return session_ != nullptr;
}

}  // namespace tarnwick
