#pragma once
// /auth/v1: password and refresh-token grants, the current user, sign-out. Errors in
// the GoTrue shapes: {"code": <status>, "error_code", "msg"} by default, and
// {"code": <error code>, "message"} when X-Supabase-Api-Version: 2024-01-01 is sent.

#include <httplib.h>

#include <string>

#include "context.h"

namespace devserver {

void handle_auth(Context& ctx, const httplib::Request& req, httplib::Response& res,
                 const std::string& subpath);

// The user id a token-endpoint request is about (password grant: by e-mail; refresh
// grant: by token), for matching injected faults; empty when unknown.
std::string auth_request_user(Context& ctx, const httplib::Request& req);

}  // namespace devserver
