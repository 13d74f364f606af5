/*
 * Carries a benchmark from its settings to printed figures: a Backend names the servers,
 * db_connect and sql1 prepare rows directly in PostgreSQL, and sign_in_token turns an e-mail and
 * password into the token that a Client sends. Both request methods of Client end in perform,
 * which refills the body and range that the accessors expose until the next request. HTTP error
 * statuses come back as numbers, while transport errors in Client and SQL errors throw. Callers
 * collect their timings in milliseconds and pass them to summarise.
 */
#pragma once
// What the devserver benchmarks share: the backend's settings, a kept-alive libcurl
// client, a libpq connection for set-up, and latency summaries.

#include <curl/curl.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// An unset variable and an empty one look the same to callers, which test with empty(). Building a
// string from the null pointer would be undefined.
inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Request paths begin with a slash and are appended to url as they are, so url should not end in
// one.
struct Backend {
  std::string url, anon, db, fault_secret;
};

// libcurl may deliver one body in several pieces, so this appends. Returning anything but the full
// byte count would make libcurl abort the transfer.
inline size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// libcurl passes one complete header line per call, without a terminating NUL. 14 is the length of
// "Content-Range:", so the stored value keeps its leading space and line end.
inline size_t header_line(char* p, size_t size, size_t n, void* out) {
  std::string line(p, size * n);
  if (line.rfind("Content-Range:", 0) == 0 || line.rfind("content-range:", 0) == 0)
    *static_cast<std::string*>(out) = line.substr(14);
  return size * n;
}

// One kept-alive connection.
class Client {
 public:
  // Both header lists are built once and reused, which keeps that work out of the timed requests.
  // The token is copied into them, but the Backend is held by reference and must outlive the
  // client.
  Client(const Backend& b, const std::string& token) : b_(b) {
    h_ = curl_easy_init();
    headers_ = curl_slist_append(headers_, ("apikey: " + b.anon).c_str());
    headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token).c_str());
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    with_rep_ = curl_slist_append(nullptr, ("apikey: " + b.anon).c_str());
    with_rep_ = curl_slist_append(with_rep_, ("Authorization: Bearer " + token).c_str());
    with_rep_ = curl_slist_append(with_rep_, "Content-Type: application/json");
    with_rep_ = curl_slist_append(with_rep_, "Prefer: return=representation");
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, collect);
    // The handle keeps the addresses of body_ and range_, so a Client has to stay where it was
    // built and must not be copied.
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, header_line);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &range_);
    // Limits the whole request to 30 s; running over it makes perform throw.
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(h_, CURLOPT_TCP_NODELAY, 1L);
  }
  ~Client() {
    curl_slist_free_all(headers_);
    curl_slist_free_all(with_rep_);
    curl_easy_cleanup(h_);
  }
  long get(const std::string& path) {
    // Options persist on the handle, so this also undoes the POST mode of an earlier call.
    curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    return perform(path);
  }
  long post(const std::string& path, const std::string& body, bool representation) {
    curl_easy_setopt(h_, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the text. The caller's string outlives the
    // transfer because perform finishes before post returns.
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, representation ? with_rep_ : headers_);
    return perform(path);
  }
  const std::string& body() const { return body_; }
  const std::string& content_range() const { return range_; }

 private:
  long perform(const std::string& path) {
    // The body callback appends, so the last answer must go first. Clearing the range keeps an old
    // value from passing for one when a response has no such header.
    body_.clear();
    range_.clear();
    curl_easy_setopt(h_, CURLOPT_URL, (b_.url + path).c_str());
    const CURLcode rc = curl_easy_perform(h_);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  const Backend& b_;
  CURL* h_;
  curl_slist* headers_ = nullptr;
  curl_slist* with_rep_ = nullptr;
  std::string body_, range_;
};

// The caller owns the connection and ends it with PQfinish.
inline PGconn* db_connect(const Backend& b) {
  PGconn* c = PQconnectdb(b.db.c_str());
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(std::string("database: ") + PQerrorMessage(c));
  return c;
}

// Runs one statement and returns the first column of its first row as text; no rows and NULL both
// give an empty string. Parameters are sent as text without a type, which is why the statements
// cast them, as in $1::uuid.
inline std::string sql1(PGconn* c, const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> v;
  for (const auto& p : params) v.push_back(p.c_str());
  PGresult* r =
      PQexecParams(c, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
  const auto st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    // Copied before PQclear, which frees the message along with the result.
    std::string m = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error("SQL: " + m);
  }
  std::string out = (st == PGRES_TUPLES_OK && PQntuples(r) > 0) ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return out;
}

struct Stats {
  double median, p90, p99, mean;
};
// Takes a copy, so sorting leaves the caller's order alone. At least one sample is needed: with
// none, size() - 1 wraps round and the index is invalid.
inline Stats summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  // Picks an existing sample without interpolating: of 20 values, 0.9 gives index 18, the second
  // largest, and 0.99 gives 19, the largest.
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  double sum = 0;
  for (double m : ms) sum += m;
  return {at(0.5), at(0.9), at(0.99), sum / ms.size()};
}

// The access token of a password sign-in; throws when there is none.
inline std::string sign_in_token(const Backend& b, const std::string& email, const std::string& password) {
  CURL* h = curl_easy_init();
  std::string body;
  const std::string req = json{{"email", email}, {"password", password}}.dump();
  curl_slist* hs = curl_slist_append(nullptr, ("apikey: " + b.anon).c_str());
  hs = curl_slist_append(hs, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, (b.url + "/auth/v1/token?grant_type=password").c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // The result is not tested here. An empty body fails to parse and an error answer has no
  // access_token, so both end in an exception below.
  curl_easy_perform(h);
  curl_slist_free_all(hs);
  curl_easy_cleanup(h);
  return json::parse(body).at("access_token").get<std::string>();
}

// The whole number after `name` on the command line (at least 1), or `dflt`.
inline int arg_int(int argc, char** argv, const char* name, int dflt) {
  // Stops one short of the end, so a name without a value falls back to dflt. Text that is not a
  // number reads as 0 and becomes 1.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
  return dflt;
}

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace bench
