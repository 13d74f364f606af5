/*
 * Answers the test-only admin calls. The secret is checked first, then path and method are matched
 * one branch at a time; a branch reads its JSON body or query, acts on the faults, token lifetimes
 * or counters held in the shared Context, and writes the response itself. Unusable input leaves as
 * a 400 ApiError thrown by the small readers, before the branch has changed anything.
 */
#include "admin.h"

#include <nlohmann/json.hpp>

#include "errors.h"
#include "faults.h"
#include "jwt.h"
#include "request_auth.h"
#include "url.h"

namespace devserver {
namespace {

ApiError bad(const std::string& message) {
  OJson b = OJson::object();
  b["message"] = message;
  return ApiError(400, std::move(b));
}

// An empty body reads as {}, so the fields take their defaults.
nlohmann::json body_of(const httplib::Request& req) {
  try {
    auto j = nlohmann::json::parse(req.body.empty() ? "{}" : req.body);
    if (!j.is_object()) throw bad("the body must be a JSON object");
    return j;
  } catch (const ApiError&) {
    throw;
  } catch (const std::exception&) {
    throw bad("the body is not valid JSON");
  }
}

// Absent and null both give "", so a caller that needs the field must test for empty.
std::string opt_string(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (!it->is_string()) throw bad(std::string(key) + " must be a string");
  return it->get<std::string>();
}

// Both bounds are inclusive, and the default is returned without a range check.
int opt_int(const nlohmann::json& j, const char* key, int dflt, int lo, int hi) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return dflt;
  if (!it->is_number_integer()) throw bad(std::string(key) + " must be a whole number");
  // The range is tested in long long, so 3000000000 is refused instead of being narrowed to an int
  // first.
  const long long v = it->get<long long>();
  if (v < lo || v > hi)
    throw bad(std::string(key) + " must lie between " + std::to_string(lo) + " and " + std::to_string(hi));
  return static_cast<int>(v);
}

void send(httplib::Response& res, int status, const nlohmann::json& j) {
  res.status = status;
  res.set_content(j.dump(), "application/json");
}

}  // namespace

bool handle_admin(Context& ctx, const httplib::Request& req, httplib::Response& res,
                  const std::string& path) {
  if (!ctx.cfg.faults_secret || !ctx.faults) return false;
  if (!req.has_header("X-Fault-Secret") ||
      !constant_time_equal(req.get_header_value("X-Fault-Secret"), *ctx.cfg.faults_secret))
    return false;

  if (path == "/__admin/faults" && req.method == "POST") {
    const auto j = body_of(req);
    Fault f;
    f.user_id = opt_string(j, "user_id");
    // An empty user_id is accepted here, while the two per-user calls below insist on a UUID.
    if (!f.user_id.empty() && !is_uuid(f.user_id)) throw bad("user_id must be a UUID");
    f.path_prefix = opt_string(j, "path_prefix");
    f.method = opt_string(j, "method");
    f.remaining = opt_int(j, "count", 1, 1, 1000000);
    f.action = opt_string(j, "action");
    if (f.action.empty()) f.action = "status";
    if (f.action != "status" && f.action != "hang" && f.action != "close" && f.action != "close_after" &&
        f.action != "not_json")
      throw bad("action must be status, hang, close, close_after or not_json");
    f.status = opt_int(j, "status", 503, 100, 599);
    f.hang_ms = opt_int(j, "hang_ms", 10000, 0, 600000);
    // The id returned here is what the GET below takes at the end of its path.
    send(res, 200, {{"id", ctx.faults->add(f)}});
    return true;
  }
  // How many uses a fault has left: a test can tell that a request has met it.
  if (path.rfind("/__admin/faults/", 0) == 0 && req.method == "GET") {
    // 16 is the length of "/__admin/faults/", so the rest of the path is the fault's id.
    send(res, 200, {{"remaining", ctx.faults->remaining(path.substr(16))}});
    return true;
  }
  if (path == "/__admin/faults" && req.method == "DELETE") {
    ctx.faults->clear();
    send(res, 200, {{"cleared", true}});
    return true;
  }
  if (path == "/__admin/token-ttl" && req.method == "POST") {
    const auto j = body_of(req);
    const std::string user = opt_string(j, "user_id");
    if (!is_uuid(user)) throw bad("user_id must be a UUID");
    // opt_int would turn a missing field into 0, which means expired tokens, so absence is refused
    // first.
    if (!j.contains("seconds")) throw bad("seconds is required");
    // Zero or less issues tokens that are already expired, so tests need not wait.
    const int seconds = opt_int(j, "seconds", 0, -86400, 7 * 86400);
    ctx.ttls.set(user, seconds);
    send(res, 200, {{"user_id", user}, {"seconds", seconds}});
    return true;
  }
  if (path == "/__admin/sign-in-attempts" && req.method == "GET") {
    std::string user;
    for (const auto& [k, v] : parse_query_string(target_query(req.target)))
      if (k == "user_id") user = v;
    if (!is_uuid(user)) throw bad("user_id must be a UUID");
    // With no per-account limiter configured the answer is 0.
    const size_t n = ctx.sign_in_by_account ? ctx.sign_in_by_account->count(user) : 0;
    send(res, 200, {{"user_id", user}, {"attempts", n}});
    return true;
  }
  if (path == "/__admin/stats" && req.method == "GET") {
    send(res, 200,
         {{"connections_accepted", ctx.stats.connections.load()}, {"requests", ctx.stats.requests.load()}});
    return true;
  }
  // A right secret with an unmatched path or method ends like a wrong secret.
  return false;
}

}  // namespace devserver
