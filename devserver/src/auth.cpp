/*
 * Signs users in, renews and ends their sessions, and reports the current user, all against the
 * auth tables in Postgres. handle_auth picks the endpoint; each one leases a connection, takes on
 * the auth role, does its work in a transaction and commits before it writes the response. A
 * password sign-in creates a session and its first refresh token, and each refresh swaps that
 * token for a new one. The user and logout calls instead start from an access token, which is
 * checked against the stored user and session. Failures travel as ApiErrors shaped to the API
 * version the client asked for.
 */
#include "auth.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "errors.h"
#include "jwt.h"
#include "request_auth.h"
#include "url.h"

namespace devserver {
namespace {

// A plain string comparison is enough because YYYY-MM-DD dates sort as text: "2024-06-01" counts
// as new, "2023-12-31" does not.
bool new_error_shape(const httplib::Request& req) {
  return req.has_header("X-Supabase-Api-Version") &&
         req.get_header_value("X-Supabase-Api-Version") >= "2024-01-01";
}

ApiError gotrue_error(const httplib::Request& req, int status, const std::string& code,
                      const std::string& msg) {
  OJson body = OJson::object();
  if (new_error_shape(req)) {
    body["code"] = code;
    body["message"] = msg;
  } else {
    body["code"] = status;
    body["error_code"] = code;
    body["msg"] = msg;
  }
  ApiError e(status, std::move(body));
  // The header carries the string code in both shapes, so a client can read it without knowing
  // which body it got.
  e.headers.emplace_back("x-sb-error-code", code);
  return e;
}

// The time is moved to UTC before formatting, which is what makes the literal Z at the end true.
const char* kTs = "to_char(%s at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')";

// The column goes into the SQL as raw text, so it must come from the code and never from a
// request.
std::string ts(const std::string& col) {
  std::string f = kTs;
  return f.replace(f.find("%s"), 2, col);
}

// The five result columns are read by position in load_user, so a change of order here must be
// made there too. A null banned_until makes the comparison null, which coalesce turns into "not
// banned".
std::string user_json_sql() {
  return "select json_build_object('id', u.id, 'aud', u.aud, 'role', 'authenticated', "
         "'email', u.email, 'email_confirmed_at', " +
         ts("u.email_confirmed_at") + ", 'phone', coalesce(u.phone, ''), 'confirmed_at', " +
         ts("u.email_confirmed_at") + ", 'last_sign_in_at', " + ts("u.last_sign_in_at") +
         ", 'app_metadata', u.raw_app_meta_data, 'user_metadata', u.raw_user_meta_data, "
         "'identities', '[]'::json, 'created_at', " +
         ts("u.created_at") + ", 'updated_at', " + ts("u.updated_at") +
         ", 'is_anonymous', u.is_anonymous)::text, u.email, u.raw_app_meta_data::text, "
         "u.raw_user_meta_data::text, coalesce(u.banned_until > now(), false) "
         "from auth.users u where u.id = $1::uuid";
}

// The last argument of set_config limits both settings to the current transaction, so a pooled
// connection does not carry the role into its next use. It therefore has to run again at the start
// of each transaction, before the auth tables are touched.
void act_as_auth_admin(Tx& tx) {
  tx.exec(
      "select set_config('role', 'supabase_auth_admin', true), "
      "set_config('statement_timeout', '30s', true)");
}

// The user an e-mail address names, folded as the unique index on lower(email) folds it
// (Unicode, not just ASCII).
std::optional<std::string> user_id_by_email(Tx& tx, const std::string& email) {
  Result r = tx.exec("select id::text from auth.users where lower(email) = lower($1)", {email});
  if (r.rows() == 0) return std::nullopt;
  return std::string(r.get(0, 0));
}

// The user object goes to the client as it is; the e-mail and metadata are kept apart because they
// are copied into the token's claims.
struct UserRow {
  nlohmann::json user;
  std::string email;
  nlohmann::json app_meta, user_meta;
  bool banned = false;
};

// A banned user is still returned, with the flag set, so a caller that grants tokens must test it.
// No row gives nullopt.
std::optional<UserRow> load_user(Tx& tx, const std::string& id) {
  Result r = tx.exec(user_json_sql(), {id});
  if (r.rows() == 0) return std::nullopt;
  UserRow u;
  u.user = nlohmann::json::parse(r.get(0, 0));
  u.email = std::string(r.get(0, 1));
  u.app_meta = nlohmann::json::parse(r.get(0, 2));
  u.user_meta = nlohmann::json::parse(r.get(0, 3));
  // Postgres sends a boolean as the text "t" or "f".
  u.banned = r.get(0, 4) == "t";
  return u;
}

// The session object: a fresh access token for the session and the given refresh token.
nlohmann::json session_json(Context& ctx, const std::string& user_id, const std::string& session_id,
                            const std::string& refresh, const UserRow& u) {
  const int64_t now = unix_now();
  // A lifetime set for this user through the admin call takes the place of the configured one. It
  // may be zero or negative: with -60 at time 1000, exp and expires_at are both 940 and the token
  // is born expired.
  const int ttl = ctx.ttls.get(user_id, ctx.cfg.access_token_ttl);
  nlohmann::json claims = {{"iss", ctx.cfg.public_url + "/auth/v1"},
                           {"sub", user_id},
                           {"aud", "authenticated"},
                           {"exp", now + ttl},
                           {"iat", now},
                           {"email", u.email},
                           {"phone", ""},
                           {"app_metadata", u.app_meta},
                           {"user_metadata", u.user_meta},
                           {"role", "authenticated"},
                           {"aal", "aal1"},
                           {"amr", nlohmann::json::array({{{"method", "password"}, {"timestamp", now}}})},
                           {"session_id", session_id},
                           {"is_anonymous", false}};
  nlohmann::json s = nlohmann::json::object();
  s["access_token"] = jwt_sign(claims, ctx.cfg.jwt_secret);
  s["token_type"] = "bearer";
  s["expires_in"] = ttl;
  s["expires_at"] = now + ttl;
  s["refresh_token"] = refresh;
  s["user"] = u.user;
  return s;
}

// Only the SHA-256 of the token is stored, so the returned string is the single chance to hand it
// to the client. The parent hash is null for a session's first token and names the replaced token
// after a refresh. The caller must commit before the token is given out.
std::string new_refresh_token(Tx& tx, const std::string& user_id, const std::string& session_id,
                              const std::optional<std::string>& parent_hash) {
  const std::string token = random_token(24);
  tx.exec(
      "insert into auth.refresh_tokens (token_hash, parent_hash, user_id, session_id) "
      "values ($1, $2, $3::uuid, $4::uuid)",
      {sha256_hex(token), parent_hash, user_id, session_id});
  return token;
}

nlohmann::json json_body(const httplib::Request& req) {
  if (req.body.empty()) return nlohmann::json::object();
  try {
    auto j = nlohmann::json::parse(req.body);
    // Thrown only to reach the handler below, so that valid JSON such as [1] gets the same
    // bad_json answer as broken text.
    if (!j.is_object()) throw std::runtime_error("not an object");
    return j;
  } catch (const std::exception&) {
    throw gotrue_error(req, 400, "bad_json", "Could not parse request body as JSON");
  }
}

// A value of another type counts as missing, so {"email": 5} is answered with "missing email or
// phone".
std::string string_field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

void send_json(httplib::Response& res, int status, const nlohmann::json& j) {
  res.status = status;
  res.set_content(j.dump(), "application/json");
}

// The steps are ordered on purpose: cheap checks of the input, the limiters, the password, then
// the account's state, and only then the writes. Reservations that are not released further down
// stay in their window, and that is how a failed attempt gets counted.
void password_grant(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  const nlohmann::json body = json_body(req);
  const std::string email = string_field(body, "email");
  const std::string phone = string_field(body, "phone");
  const std::string password = string_field(body, "password");
  if (email.empty() && phone.empty())
    throw gotrue_error(req, 400, "validation_failed", "missing email or phone");
  // One error serves an unknown address, a wrong password and a request with only a phone number,
  // so the answer does not tell them apart.
  const ApiError invalid = gotrue_error(req, 400, "invalid_credentials", "Invalid login credentials");
  if (email.empty() || password.empty() || !is_sql_text(email) || !is_sql_text(password)) throw invalid;

  // The address's cap, then the account's slow-down, are taken before the password
  // is checked, so parallel guesses count at once. The account is the user the
  // database resolves the e-mail to, whatever its spelling.
  FailureWindow::Reservation by_address;
  if (ctx.sign_in_by_address) {
    by_address = ctx.sign_in_by_address->reserve(req.remote_addr);
    if (by_address.refused)
      throw gotrue_error(req, 429, "over_request_rate_limit", "Request rate limit reached");
  }
  // The lookup has a lease and transaction of its own, both gone before the sleep below, so a
  // slowed sign-in holds no pooled connection while it waits.
  const std::optional<std::string> account = [&] {
    auto lease = ctx.pool->acquire();
    Tx tx(lease.conn(), true);
    act_as_auth_admin(tx);
    auto id = user_id_by_email(tx, email);
    tx.commit();
    return id;
  }();
  FailureWindow::Reservation by_account;
  if (account && ctx.sign_in_by_account) {
    by_account = ctx.sign_in_by_account->reserve(*account);
    // Slowed, never refused: the owner elsewhere still gets in, only later.
    std::this_thread::sleep_until(by_account.start);
  }

  auto lease = ctx.pool->acquire();
  Tx tx(lease.conn());
  std::string user_id;
  try {
    act_as_auth_admin(tx);
    // Unknown users still cost one bcrypt round, so timing does not tell who exists.
    Result r = tx.exec(
        "select u.id::text, u.email_confirmed_at is not null, "
        "extensions.crypt($2, coalesce(u.encrypted_password, extensions.gen_salt('bf', 10))) "
        "  = u.encrypted_password "
        "from (select 1) as _d left join auth.users u on u.id = $1::uuid",
        {account, password});
    // The left join yields its one row even when no user matches, with a null id. A missing
    // password hash makes the comparison null, so anything other than "t" is a failure.
    if (r.rows() != 1 || r.is_null(0, 0) || r.get(0, 2) != "t") throw invalid;
    // The right password: neither attempt counts against anyone.
    if (ctx.sign_in_by_address) ctx.sign_in_by_address->release(req.remote_addr, by_address.id);
    if (account && ctx.sign_in_by_account) ctx.sign_in_by_account->release(*account, by_account.id);
    // Tested only after the password matched, so someone without it does not learn that the
    // address is unconfirmed.
    if (r.get(0, 1) != "t") throw gotrue_error(req, 400, "email_not_confirmed", "Email not confirmed");
    user_id = std::string(r.get(0, 0));
  } catch (const PgError&) {
    throw invalid;  // a stored value that is no bcrypt hash matches nothing
  }
  // From here the password is known to be right, so a database error is reported as a 500 and no
  // longer as invalid credentials.
  try {
    auto u = load_user(tx, user_id);
    if (!u) throw invalid;
    // The ban is tested before the session is inserted, so a banned user leaves no rows behind.
    if (u->banned) throw gotrue_error(req, 400, "user_banned", "User is banned");
    Result s = tx.exec("insert into auth.sessions (user_id) values ($1::uuid) returning id::text", {user_id});
    const std::string session_id(s.get(0, 0));
    const std::string refresh = new_refresh_token(tx, user_id, session_id, std::nullopt);
    tx.exec("update auth.users set last_sign_in_at = now() where id = $1::uuid", {user_id});
    // Read again so that the user in the response shows the last_sign_in_at just written; the
    // transaction sees its own update.
    u = load_user(tx, user_id);
    const nlohmann::json out = session_json(ctx, user_id, session_id, refresh, *u);
    // The commit comes before the response, so a client is not handed tokens for a session that
    // failed to be stored.
    tx.commit();
    send_json(res, 200, out);
  } catch (const PgError&) {
    throw gotrue_error(req, 500, "unexpected_failure", "Database error granting user");
  }
}

void refresh_grant(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  const nlohmann::json body = json_body(req);
  const std::string token = string_field(body, "refresh_token");
  if (token.empty() || !is_sql_text(token))
    throw gotrue_error(req, 400, "validation_failed", "Refresh token is not valid");
  // The table holds hashes only, so the presented token is hashed to find its row.
  const std::string hash = sha256_hex(token);

  auto lease = ctx.pool->acquire();
  Tx tx(lease.conn());
  try {
    act_as_auth_admin(tx);
    // The row lock makes two requests with the same token take turns, so they cannot both find it
    // unrevoked and each get a successor.
    Result r = tx.exec(
        "select t.user_id::text, t.session_id::text, t.revoked from auth.refresh_tokens t "
        "where t.token_hash = $1 for update",
        {hash});
    if (r.rows() == 0)
      throw gotrue_error(req, 400, "refresh_token_not_found",
                         "Invalid Refresh Token: Refresh Token Not Found");
    const std::string user_id(r.get(0, 0)), session_id(r.get(0, 1));
    if (r.get(0, 2) == "t") {
      // A used token came back: someone may hold a copy, so the whole session ends.
      tx.exec("delete from auth.sessions where id = $1::uuid", {session_id});
      // Must be committed before the throw, or the deletion would be lost with the unfinished
      // transaction.
      tx.commit();
      throw gotrue_error(req, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    auto u = load_user(tx, user_id);
    if (!u)
      throw gotrue_error(req, 400, "refresh_token_not_found",
                         "Invalid Refresh Token: Refresh Token Not Found");
    if (u->banned) throw gotrue_error(req, 400, "user_banned", "User is banned");
    // The old row is marked and kept, not deleted, because the reuse check above depends on
    // finding it again. Marking it and inserting its successor share one transaction, so a failure
    // in between leaves the old token usable.
    tx.exec("update auth.refresh_tokens set revoked = true, updated_at = now() where token_hash = $1",
            {hash});
    tx.exec("update auth.sessions set refreshed_at = now(), updated_at = now() where id = $1::uuid",
            {session_id});
    const std::string next = new_refresh_token(tx, user_id, session_id, hash);
    const nlohmann::json out = session_json(ctx, user_id, session_id, next, *u);
    tx.commit();
    send_json(res, 200, out);
  } catch (const PgError&) {
    throw gotrue_error(req, 500, "unexpected_failure", "Database error refreshing the session");
  }
}

// The session id is empty when the token carries no session_id claim.
struct TokenUser {
  std::string user_id;
  std::optional<std::string> session_id;
};

// The /user and /logout check: a bearer JWT of a user that still exists, whose session
// (when named) is still open.
TokenUser require_user_token(Context& ctx, const httplib::Request& req, Tx& tx) {
  const auto token = bearer_token(req);
  // No token at all is a 401; a token that is present but fails a later check is a 403.
  if (!token || token->empty())
    throw gotrue_error(req, 401, "no_authorization", "This endpoint requires a valid Bearer token");
  const JwtResult r = jwt_verify(*token, ctx.cfg.jwt_secret, unix_now());
  if (r.status != JwtStatus::Ok) {
    // The wording for any failed status not named below.
    std::string why = "token is malformed";
    if (r.status == JwtStatus::Expired)
      why = "token has invalid claims: token is expired";
    else if (r.status == JwtStatus::BadSignature)
      why = "token signature is invalid";
    else if (r.status == JwtStatus::BadAlgorithm)
      why = "token is unverifiable: signing method not allowed";
    else if (r.status == JwtStatus::NotYetValid)
      why = "token has invalid claims: token is not valid yet";
    throw gotrue_error(req, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + why);
  }
  const auto sub = r.claims.find("sub");
  if (sub == r.claims.end() || !sub->is_string() || sub->get<std::string>().empty())
    throw gotrue_error(req, 403, "bad_jwt", "invalid claim: missing sub claim");
  // Checked here because other text would make the ::uuid cast fail in Postgres and come out as a
  // 500.
  if (!is_uuid(sub->get<std::string>()))
    throw gotrue_error(req, 403, "bad_jwt", "invalid claim: sub claim must be a UUID");
  TokenUser tu;
  tu.user_id = sub->get<std::string>();
  Result u = tx.exec("select 1 from auth.users where id = $1::uuid", {tu.user_id});
  if (u.rows() == 0)
    throw gotrue_error(req, 403, "user_not_found", "User from sub claim in JWT does not exist");
  // A token without this claim passes on its user alone. With it, deleting the session row makes
  // the token useless here even before it expires.
  const auto sid = r.claims.find("session_id");
  if (sid != r.claims.end()) {
    if (!sid->is_string() || !is_uuid(sid->get<std::string>()))
      throw gotrue_error(req, 403, "bad_jwt", "invalid claim: session_id claim must be a UUID");
    tu.session_id = sid->get<std::string>();
    // Matching the user as well means that a session belonging to someone else counts as
    // nonexistent.
    Result s = tx.exec("select 1 from auth.sessions where id = $1::uuid and user_id = $2::uuid",
                       {*tu.session_id, tu.user_id});
    if (s.rows() == 0)
      throw gotrue_error(req, 403, "session_not_found",
                         "Session from session_id claim in JWT does not exist");
  }
  return tu;
}

// The answer comes from the stored row and not from the token's claims, so changes made since the
// token was issued show up.
void get_user(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto lease = ctx.pool->acquire();
  Tx tx(lease.conn(), true);
  act_as_auth_admin(tx);
  const TokenUser tu = require_user_token(ctx, req, tx);
  auto u = load_user(tx, tu.user_id);
  if (!u) throw gotrue_error(req, 403, "user_not_found", "User from sub claim in JWT does not exist");
  tx.commit();
  send_json(res, 200, u->user);
}

void logout(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  std::string scope = "global";
  // An empty scope keeps the default, and the last one wins if it is repeated.
  for (const auto& [k, v] : parse_query_string(target_query(req.target)))
    if (k == "scope" && !v.empty()) scope = v;
  if (scope != "global" && scope != "local" && scope != "others")
    throw gotrue_error(req, 400, "validation_failed",
                       "Unsupported logout scope \"" + (is_sql_text(scope) ? scope : "?") + "\"");
  auto lease = ctx.pool->acquire();
  Tx tx(lease.conn());
  act_as_auth_admin(tx);
  const TokenUser tu = require_user_token(ctx, req, tx);
  // Without a session id, "local" and "others" cannot be told apart, so every session of the user
  // ends.
  if (scope == "global" || !tu.session_id) {
    tx.exec("delete from auth.sessions where user_id = $1::uuid", {tu.user_id});
  } else if (scope == "local") {
    tx.exec("delete from auth.sessions where id = $1::uuid", {*tu.session_id});
  } else {
    tx.exec("delete from auth.sessions where user_id = $1::uuid and id <> $2::uuid",
            {tu.user_id, *tu.session_id});
  }
  tx.commit();
  res.status = 204;
}

}  // namespace

void handle_auth(Context& ctx, const httplib::Request& req, httplib::Response& res,
                 const std::string& subpath) {
  // Stands outside the try, so an API key error goes to the caller untouched by the handlers
  // below.
  require_apikey(ctx, req);
  if (new_error_shape(req)) res.set_header("X-Supabase-Api-Version", "2024-01-01");
  try {
    if (subpath == "/token") {
      if (req.method != "POST") throw gotrue_error(req, 405, "method_not_allowed", "Method not allowed");
      std::string grant;
      for (const auto& [k, v] : parse_query_string(target_query(req.target)))
        if (k == "grant_type") grant = v;
      if (grant == "password") return password_grant(ctx, req, res);
      if (grant == "refresh_token") return refresh_grant(ctx, req, res);
      throw gotrue_error(req, 400, "invalid_credentials", "unsupported_grant_type");
    }
    if (subpath == "/user") {
      if (req.method != "GET") throw gotrue_error(req, 405, "method_not_allowed", "Method not allowed");
      return get_user(ctx, req, res);
    }
    if (subpath == "/logout") {
      if (req.method != "POST") throw gotrue_error(req, 405, "method_not_allowed", "Method not allowed");
      return logout(ctx, req, res);
    }
    throw gotrue_error(req, 404, "not_found", "Not found");
  } catch (ApiError& e) {
    // An ApiError brings its own headers, so the version header set on the response above is added
    // here as well. Catching by reference and rethrowing with a bare throw keeps the addition.
    if (new_error_shape(req)) e.headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
    throw;
  } catch (const PgError&) {
    // Reached by database errors an endpoint does not translate itself, such as those of get_user,
    // logout and the e-mail lookup before a password check.
    throw gotrue_error(req, 500, "unexpected_failure", "Database error");
  }
}

// Only a lookup: it verifies no password, touches no limiter and leaves the token unspent. Errors
// are swallowed because the same request gets its proper error from handle_auth.
std::string auth_request_user(Context& ctx, const httplib::Request& req) {
  try {
    std::string grant;
    for (const auto& [k, v] : parse_query_string(target_query(req.target)))
      if (k == "grant_type") grant = v;
    const auto body = nlohmann::json::parse(req.body.empty() ? "{}" : req.body);
    if (!body.is_object()) return "";
    auto lease = ctx.pool->acquire();
    Tx tx(lease.conn(), true);
    act_as_auth_admin(tx);
    Result r;
    if (grant == "password") {
      const std::string email = string_field(body, "email");
      if (email.empty() || !is_sql_text(email)) return "";
      const auto id = user_id_by_email(tx, email);
      tx.commit();
      return id.value_or("");
    } else if (grant == "refresh_token") {
      const std::string token = string_field(body, "refresh_token");
      if (token.empty() || !is_sql_text(token)) return "";
      // Revoked tokens match too, so a replayed token still leads to its user.
      r = tx.exec("select user_id::text from auth.refresh_tokens where token_hash = $1", {sha256_hex(token)});
    } else {
      return "";
    }
    tx.commit();
    return r.rows() ? std::string(r.get(0, 0)) : "";
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace devserver
