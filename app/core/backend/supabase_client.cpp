#include "backend/supabase_client.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "backend/codec.h"
#include "util/json.h"
#include "util/text.h"
#include "util/unicode.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tarnwick {

namespace {

constexpr const char* kApiVersion = "2024-01-01";
constexpr const char* kClientInfo = "tarnwick-divovu/1.0";
// After a refresh that could not reach the service, calls whose token still
// works wait this long before the next early attempt.
constexpr auto kRetryPause = std::chrono::seconds(5);

std::string lower(std::string_view s) { return ascii_lower(s); }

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

// An answer meaning "your access token is expired or unreadable": 401 from the
// tables (PGRST301/PGRST303, WWW-Authenticate invalid_token), 403 bad_jwt from auth.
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

// The auth service's word that a stored access token is expired or unreadable
// (403 bad_jwt, whatever the reason), or a JWT refusal as above. Not a session
// the service has ended (session_not_found): no refresh can mend that.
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

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

struct SupabaseClient::Session {
  std::string access_token;
  std::string refresh_token;
  std::string token_type = "bearer";
  Record user;
  std::int64_t expires_in = 0;  // whole life of the access token, seconds
  std::int64_t expires_at = 0;  // unix seconds, as the service gave it
  std::chrono::steady_clock::time_point expires_steady;
  std::chrono::steady_clock::time_point next_early_attempt;
};

// ---------------------------------------------------------------- settings

InstallationSettings load_installation_settings(const std::optional<std::string>& env_url,
                                                const std::optional<std::string>& env_key,
                                                const std::filesystem::path& backend_json) {
  InstallationSettings s;
  if (env_url && env_key) {
    s.url = *env_url;
    s.anon_key = *env_key;
  } else {
    std::ifstream in(backend_json, std::ios::binary);
    if (!in)
      throw BackendError(
          BackendError::Kind::Config, 0, "config",
          "The backend is not configured: set TARNWICK_SUPABASE_URL and TARNWICK_SUPABASE_ANON_KEY, "
          "or provide _internal/backend.json beside the program");
    std::stringstream buf;
    buf << in.rdbuf();
    Record doc = parse_record(buf.str()).value_or(Record());
    auto text = [&doc](std::initializer_list<const char*> keys) {
      for (const char* k : keys)
        if (doc.is_object() && doc.contains(k) && doc[k].is_string()) return doc[k].get<std::string>();
      return std::string();
    };
    s.url = text({"supabase_url", "url"});
    s.anon_key = text({"supabase_anon_key", "anon_key"});
    if (s.url.empty() || s.anon_key.empty())
      throw BackendError(BackendError::Kind::Config, 0, "config",
                         "The backend settings file _internal/backend.json needs \"supabase_url\" and "
                         "\"supabase_anon_key\"");
  }
  s.url = strip_trailing_slashes(trim_ws(s.url));
  s.anon_key = trim_ws(s.anon_key);
  check_url_allowed(s.url);
  return s;
}

std::filesystem::path executable_dir() {
#ifdef _WIN32
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) break;
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf).parent_path();
    }
    buf.resize(buf.size() * 2);
  }
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p.parent_path();
#endif
  return std::filesystem::current_path();
}

InstallationSettings load_installation_settings() {
  return load_installation_settings(env("TARNWICK_SUPABASE_URL"), env("TARNWICK_SUPABASE_ANON_KEY"),
                                    executable_dir() / "_internal" / "backend.json");
}

// ---------------------------------------------------------------- client

SupabaseClient::SupabaseClient(std::string base_url, std::string anon_key,
                               std::shared_ptr<Transport> transport, ClientOptions options,
                               std::shared_ptr<Clock> clock)
    : base_url_(strip_trailing_slashes(std::move(base_url))),
      anon_key_(std::move(anon_key)),
      transport_(transport ? std::move(transport) : std::make_shared<CurlTransport>()),
      options_(options),
      clock_(clock ? std::move(clock) : std::make_shared<Clock>()) {
  check_url_allowed(base_url_);
  if (anon_key_.empty())
    throw BackendError(BackendError::Kind::Config, 0, "config", "The backend's anonymous key is missing");
}

SupabaseClient::~SupabaseClient() = default;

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

std::chrono::seconds SupabaseClient::margin_locked() const {
  auto margin = options_.refresh_margin;
  if (session_ && session_->expires_in > 0)
    margin = std::min(margin, std::chrono::seconds(session_->expires_in / 2));
  return margin;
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

SupabaseClient::Notice::~Notice() {
  if (seq != 0) client->deliver(*this);
}

void SupabaseClient::deliver(Notice& n) {
  std::unique_lock lock(listener_mu_);
  // In issue order: a later pair is never overwritten by an earlier one.
  delivered_cv_.wait(lock, [&] { return delivered_seq_ + 1 >= n.seq; });
  if (listener_) {
    try {
      listener_(n.session, n.previous_refresh_token);
    } catch (...) {
      // Storing the pair elsewhere must not undo a refresh that worked.
    }
  }
  delivered_seq_ = std::max(delivered_seq_, n.seq);
  n.seq = 0;
  lock.unlock();
  delivered_cv_.notify_all();
}

std::string SupabaseClient::refresh_locked(std::uint64_t generation, Notice& notice) {
  std::string refresh_token;
  {
    std::lock_guard lock(mu_);
    if (!session_) throw signed_out_error_locked();
    if (generation_ != generation) return session_->access_token;  // replaced meanwhile: nothing to refresh
    refresh_token = session_->refresh_token;
  }
  Session fresh;
  try {
    fresh = post_refresh_grant(refresh_token);
  } catch (const BackendError& e) {
    std::lock_guard lock(mu_);
    if (refused(e)) {
      if (session_ && generation_ == generation) {
        session_.reset();
        ended_reason_ = e.message();
        ++generation_;
      }
      throw BackendError(
          BackendError::Kind::NotSignedIn, e.status(), e.code(),
          "Not authenticated: the session has ended (" + e.message() + "). Please sign in again.");
    }
    if (session_ && generation_ == generation)
      session_->next_early_attempt = clock_->steady_now() + kRetryPause;
    throw;
  }
  Record record;
  std::string access;
  {
    std::lock_guard lock(mu_);
    if (!session_) throw signed_out_error_locked();
    if (generation_ != generation) return session_->access_token;  // signed in anew meanwhile: drop this pair
    if (fresh.user.is_null()) fresh.user = session_->user;
    *session_ = std::move(fresh);
    record = session_record_locked();
    access = session_->access_token;
    notice.seq = ++refresh_seq_;
  }
  notice.session = std::move(record);
  notice.previous_refresh_token = std::move(refresh_token);
  return access;
}

SupabaseClient::Tokens SupabaseClient::token_for_call() {
  enum class Need { None, Early, Now };
  auto check = [this](Tokens& out) {
    std::lock_guard lock(mu_);
    if (!session_) throw signed_out_error_locked();
    out = Tokens{session_->access_token, generation_};
    auto now = clock_->steady_now();
    auto left = session_->expires_steady - now;
    if (left > margin_locked()) return Need::None;
    if (left > std::chrono::seconds(0)) return now < session_->next_early_attempt ? Need::None : Need::Early;
    return Need::Now;
  };
  Tokens t;
  Need need = check(t);
  if (need == Need::None) return t;
  Notice notice(this);  // declared before the lock: told after it is released
  if (need == Need::Early) {
    // The token still works: whoever gets here first refreshes, the rest carry on with it.
    std::unique_lock r(refresh_mu_, std::try_to_lock);
    if (!r.owns_lock()) return t;
    Need again = check(t);
    if (again == Need::None) return t;
    try {
      return Tokens{refresh_locked(t.generation, notice), t.generation};
    } catch (const BackendError& e) {
      if (e.kind() == BackendError::Kind::NotSignedIn || again == Need::Now) throw;
      return t;
    }
  }
  std::lock_guard r(refresh_mu_);
  if (check(t) == Need::None) return t;
  return Tokens{refresh_locked(t.generation, notice), t.generation};
}

std::string SupabaseClient::refresh_after_rejection(const std::string& rejected_access) {
  Notice notice(this);
  std::lock_guard r(refresh_mu_);
  std::uint64_t generation;
  {
    std::lock_guard lock(mu_);
    if (!session_) throw signed_out_error_locked();
    if (session_->access_token != rejected_access) return session_->access_token;  // refreshed meanwhile
    generation = generation_;
  }
  return refresh_locked(generation, notice);
}

Response SupabaseClient::send_authorized(Request req) {
  Tokens t = token_for_call();
  set_header(req, "apikey", anon_key_);
  set_header(req, "Authorization", "Bearer " + t.access);
  set_header(req, "X-Client-Info", kClientInfo);
  Response resp = transport_->perform(req);
  if (rejects_jwt(resp)) {
    std::string again = refresh_after_rejection(t.access);
    set_header(req, "Authorization", "Bearer " + again);
    resp = transport_->perform(req);
  }
  return resp;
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

void SupabaseClient::set_session_listener(SessionListener listener) {
  std::lock_guard lock(listener_mu_);
  listener_ = std::move(listener);
}

Record SupabaseClient::rpc(const std::string& function, const Record& params) {
  if (function.empty()) throw std::invalid_argument("rpc needs a function name");
  Request req;
  req.method = "POST";
  req.url = base_url_ + "/rest/v1/rpc/" + percent_encode(function);
  req.timeout = options_.request_timeout;
  req.connect_timeout = options_.connect_timeout;
  req.header("Accept", "application/json");
  req.header("Content-Type", "application/json");
  req.body =
      (params.is_null() ? Record::object() : params).dump(-1, ' ', false, Record::error_handler_t::replace);
  Response resp = send_authorized(std::move(req));
  if (!resp.ok()) throw backend_error_from(resp);
  if (resp.status == 204 || resp.body.empty()) return nullptr;
  return parse_json_or_throw(resp);
}

Record SupabaseClient::run(const PostgrestQuery& query) {
  Request req = query.to_request(base_url_);
  req.timeout = options_.request_timeout;
  req.connect_timeout = options_.connect_timeout;
  Response resp = send_authorized(std::move(req));
  return query.result_of(resp);
}

// ---------------------------------------------------------------- process-wide

SupabaseClient& get_client() {
  // Neither is ever destroyed: worker and engine threads may still be using
  // them while the program exits.
  static std::mutex& mu = *new std::mutex;
  static SupabaseClient* client = nullptr;
  std::lock_guard lock(mu);
  if (!client) {
    auto s = load_installation_settings();
    client = new SupabaseClient(s.url, s.anon_key);
  }
  return *client;
}

Record get_user(SupabaseClient& client) {
  if (!client.has_session()) return nullptr;
  try {
    return client.fetch_user();
  } catch (...) {
    return nullptr;
  }
}

Record get_user() {
  try {
    return get_user(get_client());
  } catch (...) {
    return nullptr;
  }
}

std::optional<std::string> get_user_id(SupabaseClient& client) {
  const Record user = get_user(client);
  const auto& id = field(user, "id");
  if (id.is_string() && !id.get_ref<const std::string&>().empty()) return id.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> get_user_id() {
  try {
    return get_user_id(get_client());
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> get_admin_id(SupabaseClient& client) {
  try {
    const AccountIds ids = resolve_account(client);
    if (ids.ok()) return ids.admin_id;
    // The profile could not be read: for display, the user is their own admin.
    if (ids.status == AccountIds::Status::Outage && !ids.user_id.empty()) return ids.user_id;
  } catch (...) {
  }
  return std::nullopt;
}

bool is_outage(const BackendError& e) {
  switch (e.kind()) {
    case BackendError::Kind::Network:
    case BackendError::Kind::Timeout:
      return true;
    case BackendError::Kind::Http:
      return e.status() >= 500 && e.status() <= 599;
    default:
      return false;
  }
}

namespace {

AccountIds account_failed(AccountIds ids, AccountIds::Status status, std::string reason) {
  ids.status = status;
  ids.reason = std::move(reason);
  ids.user_id.clear();
  ids.admin_id.clear();
  return ids;
}

// The admin id of ids.user_id from the profile.
AccountIds with_admin(SupabaseClient& client, AccountIds ids);

}  // namespace

AccountIds resolve_account(SupabaseClient& client) {
  AccountIds ids;
  if (!client.has_session()) return account_failed(ids, AccountIds::Status::NotSignedIn, "no session");
  try {
    const Record user = client.fetch_user();
    const auto& id = field(user, "id");
    if (!id.is_string() || id.get_ref<const std::string&>().empty())
      return account_failed(ids, AccountIds::Status::NotSignedIn, "the authentication service gave no user");
    ids.user_id = id.get<std::string>();
  } catch (const BackendError& e) {
    if (e.kind() == BackendError::Kind::Cancelled) throw;
    return account_failed(ids, is_outage(e) ? AccountIds::Status::Outage : AccountIds::Status::NotSignedIn,
                          e.what());
  }
  return with_admin(client, std::move(ids));
}

AccountIds resolve_account_of_session(SupabaseClient& client) {
  const Record session = client.current_session();
  const Record& id = field(field(session, "user"), "id");
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) return resolve_account(client);
  AccountIds ids;
  ids.user_id = id.get<std::string>();
  return with_admin(client, std::move(ids));
}

namespace {

AccountIds with_admin(SupabaseClient& client, AccountIds ids) {
  auto failed = [&ids](AccountIds::Status status, std::string reason) {
    return account_failed(std::move(ids), status, std::move(reason));
  };
  try {
    Record row =
        client.table("a_tw_profiles").select("primary_admin_id").eq("id", ids.user_id).single().execute();
    const auto& admin = field(row, "primary_admin_id");
    ids.admin_id = admin.is_string() && is_filled(admin) ? admin.get<std::string>() : ids.user_id;
  } catch (const BackendError& e) {
    if (e.kind() == BackendError::Kind::Cancelled) throw;
    if (is_outage(e)) {
      std::string user = ids.user_id;
      AccountIds out = failed(AccountIds::Status::Outage, e.what());
      out.user_id = std::move(user);  // only the profile was out of reach
      return out;
    }
    if (e.kind() == BackendError::Kind::NotSignedIn) return failed(AccountIds::Status::NotSignedIn, e.what());
    ids.admin_id = ids.user_id;  // no profile row, or no right to read it: the user owns the account
  }
  ids.status = AccountIds::Status::Ok;
  return ids;
}

}  // namespace

AccountIds require_account(SupabaseClient& client) {
  AccountIds ids = resolve_account(client);
  switch (ids.status) {
    case AccountIds::Status::Ok:
      return ids;
    case AccountIds::Status::NotSignedIn:
      throw BackendError(BackendError::Kind::NotSignedIn, 0, "not_signed_in", "Not signed in");
    case AccountIds::Status::Outage:
      break;
  }
  throw BackendError(BackendError::Kind::Network, 0, "account_outage",
                     "The account could not be confirmed, the backend did not answer (" + ids.reason +
                         ") — nothing was read or written; try again");
}

std::optional<std::string> get_admin_id() {
  try {
    return get_admin_id(get_client());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tarnwick
