#pragma once
// The Import queue (wtn_import_staging). Synchronous; each operation has an
// overload that takes the client. An empty `uid` means the admin id. Failures
// reach the caller as BackendError; nothing is retried.
//
// Rows are listed for the whole account: those whose user_id or
// primary_admin_id is the admin id, so a seat user's rows are listed too.
// Id lists go in runs of at most 100 ids, one request per run, all with one
// timestamp, so that no request URL grows too long.
#include <string>
#include <utility>
#include <vector>

#include "backend/supabase_client.h"
#include "records.h"
#include "util/time.h"

namespace tarnwick {

// Rows in status "staged" or "approved", newest first, at most `limit`.
Record fetch_staged_records(std::string uid = "", int limit = 300);
Record fetch_staged_records(SupabaseClient& client, std::string uid = "", int limit = 300);

// Replaces mapped_data, validation_status and validation_errors; stamps updated_at.
void update_staged_record(const std::string& record_id, const Record& mapped_data,
                          const std::string& validation_status, const Record& validation_errors);
void update_staged_record(SupabaseClient& client, const std::string& record_id, const Record& mapped_data,
                          const std::string& validation_status, const Record& validation_errors);

// Sets template_id (a text id, or null to clear it) and template_applied_at on
// every row of `record_ids` (a list of ids). An empty list sends nothing.
void assign_template(const Record& record_ids, const Record& template_id);
void assign_template(SupabaseClient& client, const Record& record_ids, const Record& template_id);
void assign_template(SupabaseClient& client, const Record& record_ids, const Record& template_id,
                     UtcTime now);

// (staged row id, template id) pairs. One update per template (templates in
// order of first appearance, rows in list order), all with one timestamp.
// Stops at the first failing update; earlier groups stay assigned.
using TemplateAssignments = std::vector<std::pair<std::string, std::string>>;
void bulk_assign_templates(const TemplateAssignments& assignments);
void bulk_assign_templates(SupabaseClient& client, const TemplateAssignments& assignments);
void bulk_assign_templates(SupabaseClient& client, const TemplateAssignments& assignments, UtcTime now);
// The same from a list of [row id, template id] pairs.
void bulk_assign_templates(const Record& assignments);
void bulk_assign_templates(SupabaseClient& client, const Record& assignments);

// The groups bulk_assign_templates sends: (template id, row ids) in order.
std::vector<std::pair<std::string, Record>> group_assignments(const TemplateAssignments& assignments);
TemplateAssignments assignments_from(const Record& pairs);

// Deletes the rows of `record_ids`. An empty list sends nothing.
void delete_staged_records(const Record& record_ids);
void delete_staged_records(SupabaseClient& client, const Record& record_ids);

// Deletes the account's invalid rows that are not yet imported or processed;
// gives how many the backend deleted.
int delete_staged_invalid_records(std::string uid = "");
int delete_staged_invalid_records(SupabaseClient& client, std::string uid = "");

}  // namespace tarnwick
