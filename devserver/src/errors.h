#pragma once
// Errors as the three services shape them. Handlers throw ApiError; the dispatcher
// writes it out.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace devserver {

struct PgError;
using OJson = nlohmann::ordered_json;

struct ApiError : std::exception {
  int status;
  OJson body;
  std::vector<std::pair<std::string, std::string>> headers;
  ApiError(int s, OJson b) : status(s), body(std::move(b)) {}
  const char* what() const noexcept override { return "API error"; }
};

// {"code","details","hint","message"} as PostgREST writes it.
ApiError pgrst_error(int status, const std::string& code, const std::string& message, OJson details = nullptr,
                     OJson hint = nullptr);
// A database error, with PostgREST's status for its SQLSTATE. 42501 is 401 for the
// anonymous role and 403 for a signed-in one.
ApiError pgrst_from_pg(const PgError& e, bool anon_role);
int status_for_sqlstate(const std::string& sqlstate, bool anon_role);

// The API gateway's own refusals (no or unknown apikey): no code field.
ApiError gateway_error(int status, const std::string& message, const std::string& hint);

}  // namespace devserver
