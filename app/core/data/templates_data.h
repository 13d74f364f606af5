#pragma once
// Import templates (wtn_import_templates). Synchronous; each operation has an
// overload that takes the client. An empty `uid` means the admin id. Failures
// reach the caller as BackendError, except the usage count, which never fails.
//
// Templates are listed for the whole account: those whose user_id or
// primary_admin_id is the admin id, so templates made by a seat user are
// listed too.
#include <string>

#include "backend/supabase_client.h"
#include "records.h"

namespace tarnwick {

// Every template, active or not: priority descending, then name.
Record fetch_all_import_templates(std::string uid = "");
Record fetch_all_import_templates(SupabaseClient& client, std::string uid = "");

// Active templates with their season_ticket, producer, carrier, consignee and
// waste joined (null when the id is null or names no row); priority descending.
Record fetch_import_templates_full(std::string uid = "");
Record fetch_import_templates_full(SupabaseClient& client, std::string uid = "");

// The select list of fetch_import_templates_full.
extern const char* const kTemplateFullSelect;

// Inserts a copy of `payload` owned by the signed-in user (user_id) and the
// account (primary_admin_id); the caller's record is not changed.
void create_import_template(const Record& payload);
void create_import_template(SupabaseClient& client, const Record& payload);
// Updates exactly the payload's fields.
void update_import_template(const std::string& id, const Record& payload);
void update_import_template(SupabaseClient& client, const std::string& id, const Record& payload);
// Staged rows that name the template keep its id.
void delete_import_template(const std::string& id);
void delete_import_template(SupabaseClient& client, const std::string& id);
// Inserts "<name> (Copy)" with every field but identity, bookkeeping and the
// joined records; times_used 0, last_used_at null.
void duplicate_import_template(const Record& tmpl);
void duplicate_import_template(SupabaseClient& client, const Record& tmpl);
void set_import_template_active(const std::string& id, bool is_active);
void set_import_template_active(SupabaseClient& client, const std::string& id, bool is_active);

// Counts one use of the template (backend function increment_template_usage).
// Ignores every failure.
void _increment_template_usage(const std::string& template_id);
void _increment_template_usage(SupabaseClient& client, const std::string& template_id);

}  // namespace tarnwick
