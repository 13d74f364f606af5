/*
 * Answers auth and table requests from maps held in memory. A sign-in or refresh issues an access
 * and refresh token pair, and later requests are judged by looking the token up and comparing its
 * expiry with the fake clock. Each request is logged first, then offered to intercept, then routed
 * by path. One mutex guards the maps and the log; it is released before a hook runs, so hooks may
 * call back into the backend.
 */
#pragma once
// An in-memory stand-in for the auth service and the tables, behind the
// Transport seam: rotating refresh tokens, access tokens that expire on a clock
// the test moves, and hooks to fail or answer any request.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/codec.h"
#include "backend/http.h"
#include "backend/supabase_client.h"

namespace fake {

using tarnwick::Record;
using tarnwick::Request;
using tarnwick::Response;

// Steady and Unix time share one offset, so advance() moves both together and time stands still
// otherwise. The offset starts at 1000, which makes the first unix_now() 1800001000. It is atomic,
// so a test can move the clock while client threads read it.
class FakeClock : public tarnwick::Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(offset_.load()));
  }
  std::int64_t unix_now() const override { return 1'800'000'000 + offset_.load(); }
  void advance(std::int64_t seconds) { offset_ += seconds; }

 private:
  std::atomic<std::int64_t> offset_{1000};
};

// Names are compared without regard to case and the first match wins. A missing header gives an
// empty string.
inline std::string header_of(const Request& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    std::string a = k, b = name;
    for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (a == b) return v;
  }
  return {};
}

inline Response json_response(int status, const Record& body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump();
  return r;
}

// Has the three dotted parts of a JWT, but the last is the same for every token and is not
// computed from the claims. FakeBackend therefore recognises a token by its whole text, not by
// verifying it.
inline std::string make_jwt(const Record& claims) {
  return tarnwick::base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." +
         tarnwick::base64url_encode(claims.dump()) + ".c2ln";
}

class FakeBackend : public tarnwick::Transport {
 public:
  explicit FakeBackend(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}

  std::string email = "owner@example.test";
  std::string password = "correct horse";
  std::string user_id = "0d6a3c9e-1111-4a2b-8c3d-000000000001";
  struct Account {
    std::string id, email, password;
  };
  // Accounts beside the one above; set before the first request.
  std::vector<Account> other_accounts;
  // Lifetime in seconds, read when a token is issued; changing it leaves existing tokens as they
  // are.
  std::int64_t ttl = 3600;
  // Called first for every request; an answer (or a throw) replaces the normal one.
  std::function<std::optional<Response>(const Request&)> intercept;
  // Answers authorised /rest/v1 requests; default: 200 [].
  std::function<Response(const Request&)> rest;

  std::atomic<int> refresh_calls{0}, password_calls{0}, user_calls{0}, logout_calls{0}, rest_calls{0};

  // Issues a session directly (as a sign-in would) and gives its JSON.
  Record issue() {
    std::lock_guard lock(mu_);
    return issue_locked(Who{user_id, email});
  }
  bool refresh_token_valid(const std::string& t) {
    std::lock_guard lock(mu_);
    return refresh_.count(t) > 0;
  }
  // Ends every session: refresh tokens stop working, and /user refuses their
  // access tokens as sessions that no longer exist.
  void revoke_all() {
    std::lock_guard lock(mu_);
    refresh_.clear();
    // The access tokens are remembered before the map is cleared, so that user() can tell an ended
    // session from an unknown token.
    for (const auto& [token, issued] : access_) ended_.insert(token);
    access_.clear();
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return log_;
  }

  // Requests answered by intercept are in the log too, but they skip the routing and so do not
  // raise the call counters. A table request counts in rest_calls only once its bearer token is
  // accepted.
  Response perform(const Request& req) override {
    {
      std::lock_guard lock(mu_);
      log_.push_back(req);
    }
    if (intercept)
      if (auto r = intercept(req)) return *r;
    const std::string path = path_of(req.url);
    if (path == "/auth/v1/token") return token(req);
    if (path == "/auth/v1/user") return user(req);
    if (path == "/auth/v1/logout") return logout(req);
    if (path.rfind("/rest/v1/", 0) == 0) {
      if (auto denied = check_bearer(req)) return *denied;
      ++rest_calls;
      return rest ? rest(req) : json_response(200, Record::array());
    }
    return json_response(404, Record{{"message", "no route"}});
  }

  static std::string path_of(const std::string& url) {
    auto p = url.find("://");
    auto s = url.find('/', p == std::string::npos ? 0 : p + 3);
    auto q = url.find('?', s);
    return url.substr(s, q == std::string::npos ? std::string::npos : q - s);
  }
  static std::string query_of(const std::string& url) {
    auto q = url.find('?');
    return q == std::string::npos ? std::string() : url.substr(q + 1);
  }

 private:
  struct Who {
    std::string id, email;
  };
  struct Issued {
    std::int64_t exp;
    Who who;
  };
  static Record user_record(const Who& w) {
    return Record{{"id", w.id}, {"email", w.email}, {"aud", "authenticated"}};
  }

  // The caller must hold mu_, which is not recursive. Both tokens are registered here: with a ttl
  // of 3600, a token issued at 1800001000 expires at 1800004600.
  Record issue_locked(const Who& who) {
    const auto now = clock_->unix_now();
    const int n = next_++;
    // The running number n keeps tokens distinct; without it, two issued to one user at the same
    // clock reading would be identical and share one map entry.
    std::string access = make_jwt(Record{{"sub", who.id}, {"exp", now + ttl}, {"iat", now}, {"n", n}});
    std::string refresh = "rt-" + std::to_string(n);
    access_[access] = Issued{now + ttl, who};
    refresh_[refresh] = who;
    return Record{{"access_token", access},  {"token_type", "bearer"},   {"expires_in", ttl},
                  {"expires_at", now + ttl}, {"refresh_token", refresh}, {"user", user_record(who)}};
  }

  // Returns the refusal, or nullopt when the token is good. A missing or non-Bearer header leaves
  // token empty, which matches no entry and gets the same 401 as an unknown one.
  std::optional<Response> check_bearer(const Request& req) {
    std::string auth = header_of(req, "Authorization");
    std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
    std::lock_guard lock(mu_);
    auto it = access_.find(token);
    if (it == access_.end())
      return json_response(401, Record{{"code", "PGRST301"}, {"message", "JWSError JWSInvalidSignature"}});
    // The expiry second itself already counts as expired: with a ttl of 3600, advance(3600) is
    // enough. The code differs from the one above, so a client can tell an expired token from an
    // invalid one.
    if (it->second.exp <= clock_->unix_now()) {
      Response r = json_response(401, Record{{"code", "PGRST303"}, {"message", "JWT expired"}});
      r.headers.emplace_back("WWW-Authenticate",
                             "Bearer error=\"invalid_token\", error_description=\"JWT expired\"");
      return r;
    }
    return std::nullopt;
  }

  Response token(const Request& req) {
    auto body = Record::parse(req.body, nullptr, false);
    const std::string q = query_of(req.url);
    if (q == "grant_type=password") {
      ++password_calls;
      const std::string e = body.value("email", ""), p = body.value("password", "");
      if (e == email && p == password) {
        std::lock_guard lock(mu_);
        return json_response(200, issue_locked(Who{user_id, email}));
      }
      for (const auto& a : other_accounts)
        if (e == a.email && p == a.password) {
          std::lock_guard lock(mu_);
          return json_response(200, issue_locked(Who{a.id, a.email}));
        }
      return json_response(400,
                           Record{{"code", "invalid_credentials"}, {"message", "Invalid login credentials"}});
    }
    if (q == "grant_type=refresh_token") {
      ++refresh_calls;
      std::lock_guard lock(mu_);
      // A refresh token works once. Using it removes it and issues a new pair, so a second use
      // gets the 400 below; the earlier access token stays valid until its own expiry.
      auto it = refresh_.find(body.value("refresh_token", ""));
      if (it == refresh_.end())
        return json_response(400, Record{{"code", "refresh_token_already_used"},
                                         {"message", "Invalid Refresh Token: Already Used"}});
      // Copied out because erase() destroys the entry that it refers to.
      Who who = it->second;
      refresh_.erase(it);
      return json_response(200, issue_locked(who));
    }
    return json_response(400, Record{{"code", "validation_failed"}, {"message", "unsupported_grant_type"}});
  }

  Response user(const Request& req) {
    ++user_calls;
    std::string auth = header_of(req, "Authorization");
    std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
    std::lock_guard lock(mu_);
    // Checked first, because revoke_all() has taken these tokens out of access_ and they would
    // otherwise be reported as bad_jwt.
    if (ended_.count(token))
      return json_response(403, Record{{"code", "session_not_found"},
                                       {"message", "Session from session_id claim in JWT does not exist"}});
    auto it = access_.find(token);
    if (it == access_.end() || it->second.exp <= clock_->unix_now())
      return json_response(403, Record{{"code", "bad_jwt"},
                                       {"message",
                                        "invalid JWT: unable to parse or verify signature, token has "
                                        "invalid claims: token is expired"}});
    return json_response(200, user_record(it->second.who));
  }

  // Expiry is not checked here, so an expired token that is still on record can log out.
  Response logout(const Request& req) {
    ++logout_calls;
    std::string auth = header_of(req, "Authorization");
    std::lock_guard lock(mu_);
    if (!access_.count(auth.size() > 7 ? auth.substr(7) : ""))
      return json_response(403, Record{{"code", "session_not_found"}, {"message", "Session not found"}});
    // Access tokens stay in access_, so they keep passing check_bearer until they expire;
    // revoke_all() is the call that ends them at once.
    refresh_.clear();
    Response r;
    r.status = 204;
    return r;
  }

  std::shared_ptr<FakeClock> clock_;
  std::mutex mu_;
  int next_ = 1;
  std::map<std::string, Issued> access_;
  std::map<std::string, Who> refresh_;
  std::set<std::string> ended_;
  std::vector<Request> log_;
};

// Throws instead of returning. The Response return type lets a hook write it as a return statement
// to imitate an unreachable server.
inline Response network_failure() {
  throw tarnwick::BackendError(tarnwick::BackendError::Kind::Network, 0, "network",
                               "Could not reach the backend: Connection refused");
}

}  // namespace fake
