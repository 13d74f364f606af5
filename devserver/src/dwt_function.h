#pragma once
// POST /functions/v1/auto-dwt-submitter: a stand-in for the batch function that sends
// an account's pending movements to the Digital Waste Tracking service.

#include <httplib.h>

#include <string>

#include "context.h"

namespace devserver {

void handle_function(Context& ctx, const httplib::Request& req, httplib::Response& res,
                     const std::string& name);

}  // namespace devserver
