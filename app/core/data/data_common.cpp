/*
 * Supplies the data-layer operations with the small steps they share before a request: whose
 * account it concerns, how its query is narrowed, and how long id lists are cut.
 */
#include "data/data_common.h"

#include <stdexcept>

#include "util/time.h"

namespace tarnwick::data_detail {

BackendError not_signed_in_error() {
  return BackendError(BackendError::Kind::NotSignedIn, 0, "not_signed_in", "Not signed in");
}

std::string resolve_admin_id(SupabaseClient& client, const std::string& uid) {
  if (!uid.empty()) return uid;
  return require_account(client).admin_id;
}

std::string now_iso() { return iso_utc(now_utc()); }

Record run_account_scoped(SupabaseClient& client, const PostgrestQuery& query, std::string_view admin_id) {
  const std::string admin(admin_id);
  // Works on a copy, so the caller's query stays unscoped and can be used again.
  PostgrestQuery scoped = query;
  scoped.or_({{"user_id", "eq", admin}, {"primary_admin_id", "eq", admin}});
  return client.run(scoped);
}

std::vector<Record> id_chunks(const Record& ids, std::size_t size) {
  if (!ids.is_array()) throw std::invalid_argument("an id list is needed");
  // A run is never empty when compared, so size 0 would never match and all ids would land in one
  // run.
  if (size == 0) size = 1;
  std::vector<Record> out;
  Record cur = Record::array();
  for (const auto& id : ids) {
    cur.push_back(id);
    if (cur.size() == size) {
      out.push_back(std::move(cur));
      cur = Record::array();
    }
  }
  // The remainder: 250 ids at size 100 give runs of 100, 100 and 50.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

Record null_if_empty(const std::string& text) { return text.empty() ? Record(nullptr) : Record(text); }

}  // namespace tarnwick::data_detail
