/*
 * Reads notes, dockets, credentials state and run log for one account, and marks single records
 * for resubmission. Each read first turns the given uid into an account id and then runs one
 * filtered query. The overloads form a chain: the shortest supplies the shared client, the next
 * the current time where a time window applies, and the longest does the work. Note and docket
 * reads let exceptions through, while the credentials and log reads turn them into null or an
 * empty list.
 */
#include "data/dwt_data.h"

#include "data/data_common.h"

namespace tarnwick {

using data_detail::resolve_admin_id;

// Taking `now` as an argument fixes the start of the window, so the same call can be repeated for
// a chosen moment.
Record fetch_dwt_wtns(SupabaseClient& client, std::string uid, int months, UtcTime now) {
  const std::string admin = resolve_admin_id(client, uid);
  return client.table("wtn_notes")
      .select(
          "id, note_number, note_type, created_at, dwt_status, dwt_id, api_submission_error, "
          "transfer_details, waste_details, producer_details, carrier_details, consignee_details")
      .eq("primary_admin_id", admin)
      .neq("note_type", "season_ticket")
      .gte("created_at", _months_ago_iso(months, now))
      .order("created_at", true)
      .execute();
}
Record fetch_dwt_wtns(SupabaseClient& client, std::string uid, int months) {
  return fetch_dwt_wtns(client, std::move(uid), months, now_utc());
}
Record fetch_dwt_wtns(std::string uid, int months) {
  return fetch_dwt_wtns(get_client(), std::move(uid), months);
}

Record fetch_dwt_dockets(SupabaseClient& client, std::string uid, int months, UtcTime now) {
  const std::string admin = resolve_admin_id(client, uid);
  return client.table("tw_dockets")
      .select(
          "id, docket_number, company_name, product_name, ewc_code, net_weight_kg, date_in, created_at, "
          "dwt_status, dwt_id, api_submission_error, consignee_details, haulier_name, carrier_details, "
          "vehicle_reg, waste_description, is_hazardous, recovery_code, producer_details")
      .eq("primary_admin_id", admin)
      .gte("date_in", _months_ago_iso(months, now))
      .order("date_in", true)
      .execute();
}
Record fetch_dwt_dockets(SupabaseClient& client, std::string uid, int months) {
  return fetch_dwt_dockets(client, std::move(uid), months, now_utc());
}
Record fetch_dwt_dockets(std::string uid, int months) {
  return fetch_dwt_dockets(get_client(), std::move(uid), months);
}

Record fetch_dwt_credentials(SupabaseClient& client, std::string uid) {
  // The id lookup sits inside the try as well, so a missing sign-in gives null here instead of an
  // exception.
  try {
    const std::string admin = resolve_admin_id(client, uid);
    // Only the row's existence is asked for: the filters keep the code on the server.
    Record rows = client.table("dwt_credentials")
                      .select("user_id")
                      .eq("user_id", admin)
                      .is_not_null("api_code")
                      .neq("api_code", "")
                      .limit(1)
                      .execute();
    if (rows.is_array() && !rows.empty()) return kDwtCredentialsMarker;
  } catch (...) {
  }
  return nullptr;
}
Record fetch_dwt_credentials(std::string uid) {
  // get_client() runs before the inner overload's try begins, so its exceptions need a handler
  // here.
  try {
    return fetch_dwt_credentials(get_client(), std::move(uid));
  } catch (...) {
    return nullptr;
  }
}

Record fetch_dwt_log(SupabaseClient& client, std::string uid, int limit) {
  try {
    const std::string admin = resolve_admin_id(client, uid);
    // A negative limit is sent as 0.
    Record rows = client.table("tw_auto_dwt_log")
                      .select("run_at, records_found, records_submitted, records_skipped, errors")
                      .eq("admin_id", admin)
                      .order("run_at", true)
                      .limit(limit < 0 ? 0 : limit)
                      .execute();
    if (rows.is_array()) return rows;
  } catch (...) {
  }
  return Record::array();
}
Record fetch_dwt_log(std::string uid, int limit) {
  try {
    return fetch_dwt_log(get_client(), std::move(uid), limit);
  } catch (...) {
    return Record::array();
  }
}

void flag_dwt_resubmit(SupabaseClient& client, const std::string& record_id, const std::string& kind) {
  // The comparison is exact: "WTN" or an empty kind selects the docket table.
  const char* table = kind == "wtn" ? "wtn_notes" : "tw_dockets";
  // Nothing is caught here, so what execute() throws reaches the caller.
  client.table(table)
      .update(Record{{"dwt_status", "pending_resubmission"}})
      .eq("id", record_id)
      .select("id")
      .execute();
}
void flag_dwt_resubmit(const std::string& record_id, const std::string& kind) {
  flag_dwt_resubmit(get_client(), record_id, kind);
}

}  // namespace tarnwick
