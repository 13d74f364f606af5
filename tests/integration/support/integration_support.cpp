/*
 * Gives integration tests their access to a running backend: direct SQL over libpq, HTTP requests
 * through httplib, throwaway accounts, and admin calls that inject faults. Settings come from
 * environment variables read at each use, and a missing one throws. Accounts are created by SQL
 * and then signed in over HTTP, so both routes must point at the same backend. SQL and admin
 * failures throw, while http_request hands HTTP statuses and transport errors back to the caller.
 * The state kept here is one database connection per thread.
 */
#include "integration_support.h"

#include <httplib.h>
#include <libpq-fe.h>
#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/rand.h>
#endif

#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace tarnwick::testing {
namespace {

// An unset variable and one set to nothing give the same result, so callers test only for empty.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string env_required(const char* name) {
  std::string v = env_or_empty(name);
  if (v.empty())
    throw std::runtime_error(std::string(name) +
                             " is not set: start the local backend (scripts/backend start) "
                             "and source its backend.env, or guard the test with "
                             "TARNWICK_REQUIRE_BACKEND()");
  return v;
}

struct PgConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};

// One superuser connection per thread, reopened when it breaks.
PGconn* db_connection() {
  // A libpq connection must not be used by two threads at once, so each thread has its own, closed
  // when the thread ends. Callers borrow the pointer and must not finish it.
  thread_local std::unique_ptr<PGconn, PgConnDeleter> conn;
  // This is the state libpq last saw, without asking the server. A connection that dropped while
  // idle fails the next statement, and the call after that reconnects.
  if (conn && PQstatus(conn.get()) == CONNECTION_OK) return conn.get();
  conn.reset(PQconnectdb(db_url().c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    // Copied first, because the message belongs to the connection that reset() frees.
    std::string msg = PQerrorMessage(conn.get());
    conn.reset();
    throw std::runtime_error("cannot connect to TARNWICK_DB_URL: " + msg);
  }
  return conn.get();
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits "http://host:port" into what httplib::Client takes.
std::unique_ptr<httplib::Client> make_client(int timeout_ms) {
  auto cli = std::make_unique<httplib::Client>(backend_url());
  // 1500 ms becomes 1 second and 500000 microseconds. The limit applies separately to connecting,
  // reading and writing, so a whole request can take longer than timeout_ms.
  const time_t sec = timeout_ms / 1000;
  const time_t usec = (timeout_ms % 1000) * 1000;
  cli->set_connection_timeout(sec, usec);
  cli->set_read_timeout(sec, usec);
  cli->set_write_timeout(sec, usec);
  cli->set_keep_alive(false);
  return cli;
}

// A null body sends neither content nor a Content-Type. Anything outside 2xx throws, with both the
// body and the transport error in the message, since a request that got no response has only the
// latter.
HttpResponse admin_call(const std::string& method, const std::string& path, const nlohmann::json& body) {
  HeaderList h = {{"X-Fault-Secret", fault_secret()}};
  if (!body.is_null()) h.emplace_back("Content-Type", "application/json");
  HttpResponse r = http_request(method, path, body.is_null() ? "" : body.dump(), h);
  if (r.status < 200 || r.status >= 300)
    throw std::runtime_error("admin call " + method + " " + path + " failed: HTTP " +
                             std::to_string(r.status) + " " + r.body + r.error);
  return r;
}

}  // namespace

std::string backend_url() {
  // Request paths here begin with a slash, so trailing ones are dropped from the base.
  std::string url = env_required("TARNWICK_SUPABASE_URL");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}
std::string anon_key() { return env_required("TARNWICK_SUPABASE_ANON_KEY"); }
std::string db_url() { return env_required("TARNWICK_DB_URL"); }
std::string fault_secret() { return env_required("TARNWICK_FAULT_SECRET"); }

// Asks without throwing, unlike the getters above, so a test can decide whether to run. The fault
// secret is not needed for this.
bool backend_configured() {
  return !env_or_empty("TARNWICK_SUPABASE_URL").empty() &&
         !env_or_empty("TARNWICK_SUPABASE_ANON_KEY").empty() && !env_or_empty("TARNWICK_DB_URL").empty();
}
bool faults_configured() { return backend_configured() && !env_or_empty("TARNWICK_FAULT_SECRET").empty(); }

// The result has two characters per byte: random_hex(8) gives 16.
std::string random_hex(int bytes) {
  std::vector<unsigned char> buf(static_cast<size_t>(bytes));
#ifdef _WIN32
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buf.data(), static_cast<ULONG>(buf.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("BCryptGenRandom failed");
#else
  if (RAND_bytes(buf.data(), bytes) != 1) throw std::runtime_error("RAND_bytes failed");
#endif
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Encodes a single component, not a whole path: a slash becomes %2F and a space %20. It works byte
// by byte, so a two-byte UTF-8 character becomes two escapes.
std::string url_encode(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Runs one statement; PQexecParams refuses several in one string. Every value comes back as a
// string, or null for SQL NULL, so a count must be converted by the caller. A statement that
// returns no rows gives an empty array.
nlohmann::json sql_exec(const std::string& sql, const std::vector<SqlParam>& params) {
  PGconn* conn = db_connection();
  std::vector<const char*> values;
  values.reserve(params.size());
  // These pointers borrow from params, and a null pointer is sent as SQL NULL.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  // No parameter types are passed, so the server infers them; hence casts such as $1::uuid in the
  // statements. The last 0 asks for results as text.
  std::unique_ptr<PGresult, PgResultDeleter> res(PQexecParams(
      conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  // A null result also reads as a fatal error here, so it needs no check of its own.
  const auto st = PQresultStatus(res.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    throw std::runtime_error("SQL failed: " + std::string(PQresultErrorMessage(res.get())) + " in: " + sql);
  nlohmann::json rows = nlohmann::json::array();
  const int n = PQntuples(res.get());
  const int m = PQnfields(res.get());
  for (int i = 0; i < n; ++i) {
    nlohmann::json row = nlohmann::json::object();
    for (int j = 0; j < m; ++j) {
      const char* name = PQfname(res.get(), j);
      if (PQgetisnull(res.get(), i, j))
        row[name] = nullptr;
      else
        row[name] =
            std::string(PQgetvalue(res.get(), i, j), static_cast<size_t>(PQgetlength(res.get(), i, j)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Account create_account(bool with_profile) {
  Account a;
  // Random names let tests share one database without clashing.
  a.email = "t-" + random_hex(8) + "@test.tarnwick.local";
  a.password = "pw-" + random_hex(12);
  // Cost 4 keeps set-up fast; the stored form is still a bcrypt hash.
  auto rows = sql_exec(
      "insert into auth.users (email, encrypted_password) "
      "values ($1, extensions.crypt($2, extensions.gen_salt('bf', 4))) returning id::text",
      {a.email, a.password});
  // at() throws if the insert returned no row.
  a.user_id = rows.at(0).at("id").get<std::string>();
  if (with_profile)
    sql_exec("insert into public.a_tw_profiles (id, company_name) values ($1::uuid, $2)",
             {a.user_id, "Test Co " + a.user_id.substr(0, 8)});
  return a;
}

// The account is made without a profile because the seat's own profile must carry the owner's id
// in primary_admin_id.
Account create_seat_user(const Account& owner) {
  Account a = create_account(false);
  sql_exec(
      "insert into public.a_tw_profiles (id, company_name, primary_admin_id) "
      "values ($1::uuid, $2, $3::uuid)",
      {a.user_id, "Seat of " + owner.user_id.substr(0, 8), owner.user_id});
  return a;
}

// No user token exists yet, so the anon key serves as both apikey and bearer.
nlohmann::json sign_in_session(const Account& account) {
  HeaderList h = {{"apikey", anon_key()},
                  {"Authorization", "Bearer " + anon_key()},
                  {"Content-Type", "application/json"}};
  nlohmann::json body = {{"email", account.email}, {"password", account.password}};
  HttpResponse r = http_request("POST", "/auth/v1/token?grant_type=password", body.dump(), h);
  if (r.status != 200)
    throw std::runtime_error("sign-in failed: HTTP " + std::to_string(r.status) + " " + r.body + r.error);
  return r.json();
}

std::string sign_in(const Account& account) {
  return sign_in_session(account).at("access_token").get<std::string>();
}

// Names are stored in lower case, so ask for "content-type". A missing header and an empty one
// look the same.
std::string HttpResponse::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// Throws when the body is not JSON, an empty one included.
nlohmann::json HttpResponse::json() const { return nlohmann::json::parse(body); }

HttpResponse http_request(const std::string& method, const std::string& path, const std::string& body,
                          const HeaderList& headers, int timeout_ms) {
  auto cli = make_client(timeout_ms);
  httplib::Headers h;
  std::string content_type = "application/json";
  for (const auto& [k, v] : headers) {
    // httplib takes the content type as a separate argument, so it is kept out of the header list.
    // Requests sent without a body drop it.
    if (lower(k) == "content-type")
      content_type = v;
    else
      h.emplace(k, v);
  }
  // Each branch below assigns this or throws, so the starting error never reaches the caller.
  httplib::Result res{nullptr, httplib::Error::Unknown};
  if (method == "GET")
    res = cli->Get(path, h);
  else if (method == "HEAD")
    res = cli->Head(path, h);
  else if (method == "DELETE")
    res = body.empty() ? cli->Delete(path, h) : cli->Delete(path, h, body, content_type);
  else if (method == "POST")
    res = cli->Post(path, h, body, content_type);
  else if (method == "PATCH")
    res = cli->Patch(path, h, body, content_type);
  else if (method == "PUT")
    res = cli->Put(path, h, body, content_type);
  else if (method == "OPTIONS")
    res = cli->Options(path, h);
  else
    throw std::invalid_argument("unsupported method " + method);
  HttpResponse out;
  if (!res) {
    // Status, body and headers are left at their defaults when no response arrived.
    out.error = httplib::to_string(res.error());
    return out;
  }
  out.status = res->status;
  out.body = res->body;
  for (const auto& [k, v] : res->headers) out.headers.emplace(lower(k), v);
  return out;
}

// An empty token makes the request as anon.
HeaderList api_headers(const std::string& token) {
  return {{"apikey", anon_key()},
          {"Authorization", "Bearer " + (token.empty() ? anon_key() : token)},
          {"Content-Type", "application/json"}};
}

std::string add_fault(const FaultRule& f) {
  nlohmann::json body = {{"count", f.count}, {"action", f.action}};
  // Empty conditions are left out of the request rather than sent as empty strings.
  if (!f.user_id.empty()) body["user_id"] = f.user_id;
  if (!f.path_prefix.empty()) body["path_prefix"] = f.path_prefix;
  if (!f.method.empty()) body["method"] = f.method;
  if (f.action == "status") body["status"] = f.status;
  if (f.action == "hang") body["hang_ms"] = f.hang_ms;
  auto j = admin_call("POST", "/__admin/faults", body).json();
  const auto& id = j.at("id");
  // A numeric id 7 becomes "7"; dump() on a string would add quotes.
  return id.is_string() ? id.get<std::string>() : id.dump();
}

int fault_remaining(const std::string& id) {
  // An answer without "remaining" counts as 0.
  return admin_call("GET", "/__admin/faults/" + id, nullptr).json().value("remaining", 0);
}

void clear_faults() { admin_call("DELETE", "/__admin/faults", nullptr); }

void set_token_ttl(const std::string& user_id, int seconds) {
  admin_call("POST", "/__admin/token-ttl", {{"user_id", user_id}, {"seconds", seconds}});
}

nlohmann::json server_stats() { return admin_call("GET", "/__admin/stats", nullptr).json(); }

}  // namespace tarnwick::testing
