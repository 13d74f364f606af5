#pragma once
// POST /rest/v1/rpc/<function> with named JSON arguments, in the caller's role.

#include <httplib.h>

#include <string>

#include "context.h"

namespace devserver {

void handle_rpc(Context& ctx, const httplib::Request& req, httplib::Response& res,
                const std::string& function);

}  // namespace devserver
