#pragma once
// /__admin: fault injection, per-user token lifetimes and counters, for tests. Only
// present with a faults secret; every call must carry it in X-Fault-Secret, and
// anything else is answered as an unknown path. POST /__admin/token-ttl takes
// seconds from -86400 up; zero or less makes tokens that are expired on issue.

#include <httplib.h>

#include <string>

#include "context.h"

namespace devserver {

// False when the request is not a valid admin call (the caller answers 404).
bool handle_admin(Context& ctx, const httplib::Request& req, httplib::Response& res, const std::string& path);

}  // namespace devserver
