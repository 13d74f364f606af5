#pragma once
// The one client through which the program reaches its Supabase project: auth
// (GoTrue), tables and functions (PostgREST) and the session shared by every
// thread. The session is refreshed shortly before its access token expires,
// once even when many threads notice together; a refreshed pair replaces the
// old one before anything else uses it (refresh tokens rotate). A refresh the
// service refuses signs the client out; one that cannot reach the service (or
// meets a 5xx) keeps the session and is tried again at the next call.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/backend_error.h"
#include "backend/http.h"
#include "backend/postgrest.h"
#include "records.h"

namespace tarnwick {

struct ClientOptions {
  // Refresh when less than this remains of the access token's life (at most
  // half of its whole life, so short-lived tokens do not refresh on every call).
  std::chrono::seconds refresh_margin{90};
  std::chrono::milliseconds request_timeout{60000};
  std::chrono::milliseconds connect_timeout{10000};
};

// Time as the client sees it; tests move it by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const {
    return std::chrono::steady_clock::now();
  }
  virtual std::int64_t unix_now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

// The two installation values: the project's base URL and its anonymous key.
struct InstallationSettings {
  std::string url;
  std::string anon_key;
};
// From TARNWICK_SUPABASE_URL and TARNWICK_SUPABASE_ANON_KEY, else from
// _internal/backend.json beside the executable ({"supabase_url": ..., "supabase_anon_key": ...}).
// Throws BackendError(Config) with a plain message when neither gives both, or when the URL is refused.
InstallationSettings load_installation_settings();
InstallationSettings load_installation_settings(const std::optional<std::string>& env_url,
                                                const std::optional<std::string>& env_key,
                                                const std::filesystem::path& backend_json);
// The folder of the running executable.
std::filesystem::path executable_dir();

class SupabaseClient : public QueryRunner {
 public:
  SupabaseClient(std::string base_url, std::string anon_key, std::shared_ptr<Transport> transport = nullptr,
                 ClientOptions options = {}, std::shared_ptr<Clock> clock = nullptr);
  ~SupabaseClient() override;
  SupabaseClient(const SupabaseClient&) = delete;
  SupabaseClient& operator=(const SupabaseClient&) = delete;

  const std::string& base_url() const { return base_url_; }
  const std::string& anon_key() const { return anon_key_; }
  Transport& transport() { return *transport_; }
  const ClientOptions& options() const { return options_; }

  // ---- Auth ----
  // {"user": {...}, "session": {"access_token", "refresh_token", "expires_in", "expires_at",
  // "token_type", "user"}}. Throws BackendError ("Invalid login credentials (HTTP 400, ...)").
  Record sign_in_with_password(const std::string& email, const std::string& password);
  // Takes stored tokens; refreshes first when the access token has expired,
  // otherwise checks it with the service, and refreshes once when the service
  // calls it expired or unreadable (its clock may run ahead of ours). Gives the
  // user; throws on any refusal.
  Record set_session(const std::string& access_token, const std::string& refresh_token);
  // Refreshes now (whatever the expiry) and gives the new session record.
  // Throws BackendError(NotSignedIn) without a session or when the service refuses.
  Record refresh_session();
  // The current session record (refreshed first when close to expiry), or null when signed out.
  Record get_session();
  // The session record as held now, without any call or refresh; null when signed out.
  Record current_session() const;
  // The current user as the service reports it (one call). Throws on failure.
  Record fetch_user();
  // Ends the session on the service (scope "global", "local" or "others") and
  // forgets it. Without a session it does nothing. A service that cannot be
  // reached leaves the session in place and throws.
  void sign_out(const std::string& scope = "global");
  // Forgets the session locally, without a call.
  void forget_session();
  bool has_session() const;
  // Called with the new session record after every refresh, in the order the
  // pairs were issued, and with the refresh token that refresh used up: a
  // listener following one session tells its chain from any other session's
  // by it. Called after the refresh lock is released, so a slow listener (a
  // keyring round trip) holds up only the thread that refreshed and the next
  // refresh's listener call, never the threads that need a token. One
  // listener: the remembered session (SessionStore) uses it.
  using SessionListener =
      std::function<void(const Record& session, const std::string& previous_refresh_token)>;
  void set_session_listener(SessionListener listener);

  // ---- Tables and functions ----
  PostgrestQuery table(std::string name) { return PostgrestQuery(std::move(name), this); }
  // Database function with named parameters; gives its JSON result (null for none).
  Record rpc(const std::string& function, const Record& params = Record::object());
  Record run(const PostgrestQuery& query) override;

  // Sends a request with apikey and the session's bearer token; on a 401 for an
  // expired JWT refreshes once and retries once. Gives the answer whatever its status.
  Response send_authorized(Request req);

 private:
  struct Session;
  struct Tokens {
    std::string access;
    std::uint64_t generation = 0;
  };
  // A refresh's news for the listener, handed over once the refresh lock is
  // released (by the destructor, so no path out of a refresh skips it).
  struct Notice {
    SupabaseClient* client = nullptr;
    std::uint64_t seq = 0;  // 0: nothing to tell
    Record session;
    std::string previous_refresh_token;
    explicit Notice(SupabaseClient* c) : client(c) {}
    ~Notice();
    Notice(const Notice&) = delete;
    Notice& operator=(const Notice&) = delete;
  };
  void deliver(Notice& n);

  Request auth_request(std::string method, std::string path) const;
  Session session_from_grant(const Response& resp) const;
  Session post_refresh_grant(const std::string& refresh_token);
  // Makes `s` the session of a new identity (sign-in, set_session).
  Record install(Session s);
  // The refresh grant for stored tokens, with the user asked for when the grant lacks it.
  Session session_from_refresh_token(const std::string& refresh_token);
  Record session_record_locked() const;
  Tokens token_for_call();
  // Under refresh_mu_: refreshes the session of `generation`; gives the new
  // access token and fills `notice` for the listener.
  std::string refresh_locked(std::uint64_t generation, Notice& notice);
  std::string refresh_after_rejection(const std::string& rejected_access);
  std::chrono::seconds margin_locked() const;
  BackendError signed_out_error_locked() const;

  std::string base_url_;
  std::string anon_key_;
  std::shared_ptr<Transport> transport_;
  ClientOptions options_;
  std::shared_ptr<Clock> clock_;

  mutable std::mutex mu_;  // guards the session fields below
  std::unique_ptr<Session> session_;
  std::uint64_t generation_ = 1;   // changes with every sign-in, set_session and sign-out
  std::string ended_reason_;       // why the service ended the session, for the error text
  std::mutex refresh_mu_;          // one refresh at a time
  std::uint64_t refresh_seq_ = 0;  // under mu_: successful refreshes so far
  std::mutex listener_mu_;         // guards the listener and the delivery order
  std::condition_variable delivered_cv_;
  std::uint64_t delivered_seq_ = 0;
  SessionListener listener_;
};

// The process's client, created on first use from the installation settings.
// Throws BackendError(Config) when they are missing (a later call tries again).
SupabaseClient& get_client();

// Identity. Never throw; nothing is cached.
// The current user (one call to the service), or null.
Record get_user();
Record get_user(SupabaseClient& client);
std::optional<std::string> get_user_id();
std::optional<std::string> get_user_id(SupabaseClient& client);
// The account owner's id: a seat user's primary_admin_id, otherwise the user's own id.
// Also the own id when the profile cannot be read: for callers that only display
// (nothing that reads or writes account data calls it; they use require_account).
std::optional<std::string> get_admin_id();
std::optional<std::string> get_admin_id(SupabaseClient& client);

// The two ids for a caller that writes rows or checks duplicates, which must
// tell "the profile names no owner" (the own id) from "the profile could not
// be read" (no answer, a 5xx): the second is an outage, and writing under the
// own id then would put a seat user's rows in the wrong account.
struct AccountIds {
  enum class Status {
    Ok,           // both ids set
    NotSignedIn,  // no session, or the service refused it
    Outage,       // the service could not be asked; try again later
  };
  Status status = Status::NotSignedIn;
  std::string user_id;
  std::string admin_id;
  std::string reason;  // for NotSignedIn and Outage: the failure's text
  bool ok() const { return status == Status::Ok; }
};
// The one account resolver. On an outage of the profile read alone, user_id
// stays set (admin_id never is). Lets a cancelled transfer's error through.
AccountIds resolve_account(SupabaseClient& client);
// The same with the user id of the session held (no call to the authentication
// service): one request, the profile's, which the service only answers while it
// accepts the session. A session that was ended elsewhere is noticed when its
// access token expires. Asks the service when the session names no user.
AccountIds resolve_account_of_session(SupabaseClient& client);
// resolve_account for a caller that reads or writes account data: the ids when
// both are known, else a BackendError: NotSignedIn without a user, and on an
// outage one of kind Network saying the account could not be confirmed, which
// the caller shows as its error (never a guess at the account).
AccountIds require_account(SupabaseClient& client);

// No answer at all, a time-out, or a gateway or server failure (5xx): the
// request was not refused, so it is worth trying again later.
bool is_outage(const BackendError& e);

}  // namespace tarnwick
