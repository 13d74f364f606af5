#pragma once
// Movement records with their DWT fields for the DWT Submit page, the
// account's DWT credentials marker and run log, the resubmission flag, and
// (from the backend client) the trigger of the batch submission. An empty
// `uid` means the admin id.
#include <string>

#include "backend/dwt_trigger.h"  // invoke_auto_dwt_submitter
#include "backend/supabase_client.h"
#include "records.h"
#include "util/time.h"

namespace tarnwick {

// Notes other than season tickets created in the last `months` months, newest first.
Record fetch_dwt_wtns(std::string uid = "", int months = 12);
Record fetch_dwt_wtns(SupabaseClient& client, std::string uid = "", int months = 12);
Record fetch_dwt_wtns(SupabaseClient& client, std::string uid, int months, UtcTime now);

// Dockets whose date_in lies in the last `months` months (those generated
// from a note included), latest date_in first.
Record fetch_dwt_dockets(std::string uid = "", int months = 12);
Record fetch_dwt_dockets(SupabaseClient& client, std::string uid = "", int months = 12);
Record fetch_dwt_dockets(SupabaseClient& client, std::string uid, int months, UtcTime now);

// Whether the account has a non-empty Defra API code: kDwtCredentialsMarker
// when it has, null when not or on any failure. The code itself is never
// requested, so it never reaches this program.
Record fetch_dwt_credentials(std::string uid = "");
Record fetch_dwt_credentials(SupabaseClient& client, std::string uid = "");
inline constexpr const char* kDwtCredentialsMarker = "configured";

// The newest `limit` submission runs of the account; an empty list on any failure.
Record fetch_dwt_log(std::string uid = "", int limit = 5);
Record fetch_dwt_log(SupabaseClient& client, std::string uid = "", int limit = 5);

// Sets dwt_status "pending_resubmission" on the note (`kind` "wtn") or docket
// (any other kind) with that id.
void flag_dwt_resubmit(const std::string& record_id, const std::string& kind);
void flag_dwt_resubmit(SupabaseClient& client, const std::string& record_id, const std::string& kind);

}  // namespace tarnwick
