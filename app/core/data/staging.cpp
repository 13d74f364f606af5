/*
 * Reads, edits, assigns templates to and deletes rows of the import queue table. Reading the queue
 * and clearing out invalid rows work on a whole account and first resolve its admin id; the other
 * operations act on the row ids they are given. Lists of ids are split by id_chunks and sent as
 * one request per chunk. Both ways of assigning templates end in assign_chunks, with the bulk one
 * first grouping its pairs by template.
 */
#include "data/staging.h"

#include <stdexcept>

#include "data/data_common.h"

namespace tarnwick {

using data_detail::id_chunks;
using data_detail::resolve_admin_id;
using data_detail::run_account_scoped;

namespace {
constexpr const char* kStaging = "wtn_import_staging";

// Refuses null or a single bare id before any request is sent.
void require_id_list(const Record& ids) {
  if (!ids.is_array()) throw std::invalid_argument("a list of staged row ids is needed");
}
}  // namespace

Record fetch_staged_records(SupabaseClient& client, std::string uid, int limit) {
  const std::string admin = resolve_admin_id(client, uid);
  // Only rows still waiting are read, so a row drops out once its status becomes "imported". The
  // query carries no account filter of its own; the admin id goes to run_account_scoped with it. A
  // negative limit such as -5 is sent as 0.
  auto q = client.table(kStaging)
               .select(
                   "id, batch_id, batch_name, source_filename, row_number, mapped_data, validation_status, "
                   "validation_errors, status, wtn_note_number, template_id, created_at")
               .in("status", Record::array({"staged", "approved"}))
               .order("created_at", true)
               .limit(limit < 0 ? 0 : limit);
  return run_account_scoped(client, q, admin);
}
Record fetch_staged_records(std::string uid, int limit) {
  return fetch_staged_records(get_client(), std::move(uid), limit);
}

// mapped_data replaces the stored value as a whole, so the caller passes all fields and not just
// the changed ones. The row's status is left alone.
void update_staged_record(SupabaseClient& client, const std::string& record_id, const Record& mapped_data,
                          const std::string& validation_status, const Record& validation_errors) {
  Record values = Record::object();
  values["mapped_data"] = mapped_data;
  values["validation_status"] = validation_status;
  // Null is stored as an empty list, so the column holds a list when there are no errors.
  values["validation_errors"] = validation_errors.is_null() ? Record::array() : validation_errors;
  values["updated_at"] = data_detail::now_iso();
  client.table(kStaging).update(std::move(values)).eq("id", record_id).select("id").execute();
}
void update_staged_record(const std::string& record_id, const Record& mapped_data,
                          const std::string& validation_status, const Record& validation_errors) {
  update_staged_record(get_client(), record_id, mapped_data, validation_status, validation_errors);
}

namespace {
void assign_chunks(SupabaseClient& client, const Record& ids, const Record& template_id,
                   const std::string& stamp) {
  // Each chunk is a separate request with no transaction around them: if a later one throws, the
  // earlier chunks keep their new template. The values are rebuilt each time because update takes
  // them by move.
  for (const auto& chunk : id_chunks(ids)) {
    Record values = Record::object();
    values["template_id"] = template_id;
    values["template_applied_at"] = stamp;
    client.table(kStaging).update(std::move(values)).in("id", chunk).select("id").execute();
  }
}
}  // namespace

void assign_template(SupabaseClient& client, const Record& record_ids, const Record& template_id,
                     UtcTime now) {
  require_id_list(record_ids);
  if (record_ids.empty()) return;
  // The time is turned into text once, so all chunks carry the same template_applied_at.
  assign_chunks(client, record_ids, template_id, iso_utc(now));
}
void assign_template(SupabaseClient& client, const Record& record_ids, const Record& template_id) {
  assign_template(client, record_ids, template_id, now_utc());
}
void assign_template(const Record& record_ids, const Record& template_id) {
  assign_template(get_client(), record_ids, template_id);
}

// Groups appear in the order their template is first seen: (r1,A), (r2,B), (r3,A) gives A with r1
// and r3, then B with r2. That makes one set of requests per template instead of one per row. Row
// ids are not deduplicated, so for a row paired with two templates the group written last decides.
std::vector<std::pair<std::string, Record>> group_assignments(const TemplateAssignments& assignments) {
  std::vector<std::pair<std::string, Record>> groups;
  for (const auto& [row_id, template_id] : assignments) {
    auto it = groups.begin();
    while (it != groups.end() && it->first != template_id) ++it;
    if (it == groups.end()) {
      groups.emplace_back(template_id, Record::array());
      // emplace_back may move the vector's storage, which makes the old iterator invalid, so it is
      // taken again.
      it = groups.end() - 1;
    }
    it->second.push_back(row_id);
  }
  return groups;
}

// The whole list is checked before it is returned, so one malformed pair, such as a null template
// id, stops the call before anything is written.
TemplateAssignments assignments_from(const Record& pairs) {
  if (!pairs.is_array())
    throw std::invalid_argument("assignments must be a list of (row id, template id) pairs");
  TemplateAssignments out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
      throw std::invalid_argument("each assignment must be a (row id, template id) pair of texts");
    out.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
  }
  return out;
}

void bulk_assign_templates(SupabaseClient& client, const TemplateAssignments& assignments, UtcTime now) {
  if (assignments.empty()) return;
  // One stamp is shared by all the groups, which marks them as a single assignment.
  const std::string stamp = iso_utc(now);
  for (const auto& [template_id, ids] : group_assignments(assignments))
    assign_chunks(client, ids, template_id, stamp);
}
void bulk_assign_templates(SupabaseClient& client, const TemplateAssignments& assignments) {
  bulk_assign_templates(client, assignments, now_utc());
}
void bulk_assign_templates(const TemplateAssignments& assignments) {
  bulk_assign_templates(get_client(), assignments);
}
void bulk_assign_templates(SupabaseClient& client, const Record& assignments) {
  bulk_assign_templates(client, assignments_from(assignments));
}
void bulk_assign_templates(const Record& assignments) { bulk_assign_templates(get_client(), assignments); }

// The ids alone decide what goes: there is no filter on status here, unlike in
// delete_staged_invalid_records.
void delete_staged_records(SupabaseClient& client, const Record& record_ids) {
  require_id_list(record_ids);
  for (const auto& chunk : id_chunks(record_ids))
    client.table(kStaging).delete_().in("id", chunk).select("id").execute();
}
void delete_staged_records(const Record& record_ids) { delete_staged_records(get_client(), record_ids); }

int delete_staged_invalid_records(SupabaseClient& client, std::string uid) {
  const std::string admin = resolve_admin_id(client, uid);
  // No ids narrow this delete, so the admin id filter is what keeps it to one account. Invalid
  // rows that were already imported or processed are kept.
  Record gone = client.table(kStaging)
                    .delete_()
                    .eq("primary_admin_id", admin)
                    .eq("validation_status", "invalid")
                    .not_in("status", Record::array({"imported", "processed"}))
                    .select("id")
                    .execute();
  // The count is the number of deleted rows sent back through select("id"); an answer that is not
  // a list counts as 0.
  return gone.is_array() ? static_cast<int>(gone.size()) : 0;
}
int delete_staged_invalid_records(std::string uid) {
  return delete_staged_invalid_records(get_client(), std::move(uid));
}

}  // namespace tarnwick
