#pragma once
// /rest/v1/<table>: reads, inserts, updates and deletes in the caller's role.

#include <httplib.h>

#include <chrono>
#include <string>

#include "context.h"
#include "db.h"
#include "request_auth.h"

namespace devserver {

// Makes the open transaction act for the caller: role, claims and request facts, all
// transaction-local, so the row level security policies decide what it sees.
void set_request_settings(Tx& tx, const Caller& caller, const httplib::Request& req);
Stmt request_settings(const Caller& caller, const httplib::Request& req);

// Prefer header values, split and trimmed ("return=representation", "count=exact" ...).
struct Preferences {
  std::string return_;     // minimal | representation | headers-only
  std::string count;       // exact | planned | estimated
  std::string resolution;  // merge-duplicates | ignore-duplicates
  std::string handling;    // strict | lenient
  std::string missing;     // default | null
  long long max_affected = -1;
  std::vector<std::string> unknown;
};
Preferences parse_prefer(const httplib::Request& req);

// Refuses Accept-Profile / Content-Profile naming any schema but public (406).
void check_profile(const httplib::Request& req);

// Accept: true for a single object, false for an array; throws 406 when nothing
// acceptable is offered.
bool wants_object(const httplib::Request& req);

void handle_table(Context& ctx, const httplib::Request& req, httplib::Response& res,
                  const std::string& table);

}  // namespace devserver
