/*
 * Builds the JSON error bodies and picks the HTTP status for a database error. pgrst_from_pg joins
 * the two: it maps the SQLSTATE through status_for_sqlstate and hands the fields to pgrst_error.
 * The functions return the ApiError and leave throwing it to the caller.
 */
#include "errors.h"

#include "db.h"

namespace devserver {

ApiError pgrst_error(int status, const std::string& code, const std::string& message, OJson details,
                     OJson hint) {
  OJson body = OJson::object();
  body["code"] = code;
  body["details"] = std::move(details);
  body["hint"] = std::move(hint);
  body["message"] = message;
  return ApiError(status, std::move(body));
}

// Exact codes are tested before their two-character classes, and what matches nothing ends as 400,
// for example 22P02.
int status_for_sqlstate(const std::string& s, bool anon_role) {
  if (s.size() != 5) return 500;
  const std::string cls = s.substr(0, 2);
  if (s == "23505" || s == "23503") return 409;
  if (s == "42501") return anon_role ? 401 : 403;
  if (s == "42P01" || s == "42883") return 404;
  if (s == "25006") return 405;
  if (s == "P0001") return 400;
  // SQL code can choose its own status this way: PT402 gives 402, while PT999 and PTabc give 500.
  // Checking for digits first keeps stoi from throwing.
  if (s.rfind("PT", 0) == 0) {
    const std::string digits = s.substr(2);
    bool all = digits.size() == 3;
    for (char c : digits) all = all && c >= '0' && c <= '9';
    if (all) {
      const int st = std::stoi(digits);
      if (st >= 100 && st <= 599) return st;
    }
    return 500;
  }
  if (cls == "08" || cls == "53") return 503;
  if (s == "57014") return 504;  // statement timeout
  if (cls == "40") return 409;   // serialization failure, deadlock
  if (cls == "XX" || cls == "58") return 500;
  return 400;
}

ApiError pgrst_from_pg(const PgError& e, bool anon_role) {
  // An absent detail or hint is written as JSON null, which keeps it distinct from an empty text.
  return pgrst_error(status_for_sqlstate(e.sqlstate, anon_role), e.sqlstate, e.message,
                     e.has_detail ? OJson(e.detail) : OJson(nullptr),
                     e.has_hint ? OJson(e.hint) : OJson(nullptr));
}

ApiError gateway_error(int status, const std::string& message, const std::string& hint) {
  OJson body = OJson::object();
  body["message"] = message;
  body["hint"] = hint;
  return ApiError(status, std::move(body));
}

}  // namespace devserver
