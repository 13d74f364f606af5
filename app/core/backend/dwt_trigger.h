#pragma once
// Starts the backend's batch submission to Digital Waste Tracking for one
// account. Every outcome is a record; the one throw is a BackendError of kind
// Cancelled when the calling thread's cancel flag (util/cancel.h) ends the call.
#include <chrono>
#include <string>

#include "records.h"

namespace tarnwick {

class SupabaseClient;

inline constexpr std::chrono::milliseconds kDwtTriggerTimeout{300000};
inline constexpr const char* kDwtTimeoutMessage =
    "Request timed out — the batch may still be processing. Refresh in a minute to see updated statuses.";

// The function's JSON answer, whatever the HTTP status; {"raw": text} when the
// body is not JSON; {"error": text} on a time-out or when no answer came. An
// answer with a status outside 2xx always carries an "error" text (the body's
// own, else its "message" or "msg", else "HTTP {status}"), so a refused batch
// never reads as a clean run of zero records.
Record invoke_auto_dwt_submitter(const std::string& admin_id);
Record invoke_auto_dwt_submitter(const std::string& admin_id, std::chrono::milliseconds timeout);
Record invoke_auto_dwt_submitter(SupabaseClient& client, const std::string& admin_id,
                                 std::chrono::milliseconds timeout = kDwtTriggerTimeout);

}  // namespace tarnwick
