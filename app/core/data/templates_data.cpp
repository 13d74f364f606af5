/*
 * Reads and changes the import templates through the client's query builder. The two list
 * functions first resolve the admin id and then leave the account filter to run_account_scoped,
 * while changes to an existing template pick their row by id alone. Duplicating goes through
 * creation, and switching a template on or off goes through the general update, so payload checks
 * and ownership are each handled in one place. The overloads without a client fetch the shared one
 * and forward to their counterpart.
 */
#include "data/templates_data.h"

#include <stdexcept>

#include "data/data_common.h"
#include "templates/template_record.h"

namespace tarnwick {

using data_detail::resolve_admin_id;
using data_detail::run_account_scoped;

namespace {
constexpr const char* kTemplates = "wtn_import_templates";
}

// Each `alias:column(...)` entry embeds the row that the column points to under the alias. The
// aliases are the keys other code reads: build_docket_row looks up "season_ticket" and its four
// details columns, so renaming one here would leave dockets with defaults. Adjacent literals join
// without a space, which is how "waste_" and "details" make one column name.
const char* const kTemplateFullSelect =
    "*, "
    "season_ticket:season_ticket_id(id,note_number,producer_details,carrier_details,consignee_details,waste_"
    "details), "
    "producer:producer_customer_id(*), carrier:carrier_customer_id(*), consignee:consignee_customer_id(*), "
    "waste:waste_id(*)";

Record fetch_all_import_templates(SupabaseClient& client, std::string uid) {
  const std::string admin = resolve_admin_id(client, uid);
  auto q = client.table(kTemplates).select("*").order("priority", true).order("name");
  return run_account_scoped(client, q, admin);
}
Record fetch_all_import_templates(std::string uid) {
  return fetch_all_import_templates(get_client(), std::move(uid));
}

Record fetch_import_templates_full(SupabaseClient& client, std::string uid) {
  const std::string admin = resolve_admin_id(client, uid);
  auto q = client.table(kTemplates).select(kTemplateFullSelect).eq("is_active", true).order("priority", true);
  return run_account_scoped(client, q, admin);
}
Record fetch_import_templates_full(std::string uid) {
  return fetch_import_templates_full(get_client(), std::move(uid));
}

// A payload that is not an object is refused before any request is made. The owner fields are set
// after the copy, so a user_id or primary_admin_id already in the payload is overwritten.
void create_import_template(SupabaseClient& client, const Record& payload) {
  if (!payload.is_object()) throw std::invalid_argument("a template payload must be a record");
  const AccountIds ids = require_account(client);
  Record row = payload;
  row["user_id"] = ids.user_id;
  row["primary_admin_id"] = ids.admin_id;
  client.table(kTemplates).insert(std::move(row)).select("id").execute();
}
void create_import_template(const Record& payload) { create_import_template(get_client(), payload); }

// Unlike creation, this stamps no owner: user_id and primary_admin_id change only if the payload
// carries them.
void update_import_template(SupabaseClient& client, const std::string& id, const Record& payload) {
  if (!payload.is_object()) throw std::invalid_argument("a template payload must be a record");
  client.table(kTemplates).update(payload).eq("id", id).select("id").execute();
}
void update_import_template(const std::string& id, const Record& payload) {
  update_import_template(get_client(), id, payload);
}

void delete_import_template(SupabaseClient& client, const std::string& id) {
  client.table(kTemplates).delete_().eq("id", id).select("id").execute();
}
void delete_import_template(const std::string& id) { delete_import_template(get_client(), id); }

// Because the copy passes through create_import_template, it belongs to the signed-in user even
// when someone else on the account made the original.
void duplicate_import_template(SupabaseClient& client, const Record& tmpl) {
  create_import_template(client, duplicate_template_payload(tmpl));
}
void duplicate_import_template(const Record& tmpl) { duplicate_import_template(get_client(), tmpl); }

void set_import_template_active(SupabaseClient& client, const std::string& id, bool is_active) {
  update_import_template(client, id, Record{{"is_active", is_active}});
}
void set_import_template_active(const std::string& id, bool is_active) {
  set_import_template_active(get_client(), id, is_active);
}

// tally_results calls this after the rows are written; an exception escaping here would lose the
// counts and error lines it has gathered.
void _increment_template_usage(SupabaseClient& client, const std::string& template_id) {
  try {
    client.rpc("increment_template_usage", Record{{"p_template_id", template_id}});
  } catch (...) {
    // A usage count that could not be written never fails processing.
  }
}
// The outer try is needed for get_client(), which runs before the inner overload's own try is
// entered.
void _increment_template_usage(const std::string& template_id) {
  try {
    _increment_template_usage(get_client(), template_id);
  } catch (...) {
  }
}

}  // namespace tarnwick
