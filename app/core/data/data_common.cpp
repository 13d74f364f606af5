#include "data/data_common.h"

#include <stdexcept>

#include "util/time.h"

namespace tarnwick::data_detail {

BackendError not_signed_in_error() {
  return BackendError(BackendError::Kind::NotSignedIn, 0, "not_signed_in", "Not signed in");
}

std::string resolve_admin_id(SupabaseClient& client, const std::string& uid) {
  if (!uid.empty()) return uid;
  auto admin = get_admin_id(client);
  if (!admin || admin->empty()) throw not_signed_in_error();
  return *admin;
}

std::string require_user_id(SupabaseClient& client) {
  auto uid = get_user_id(client);
  if (!uid || uid->empty()) throw not_signed_in_error();
  return *uid;
}

std::string now_iso() { return iso_utc(now_utc()); }

namespace {
bool is_plain_id(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

std::string account_or_expr(std::string_view admin_id) {
  // Inside a logic tree "," ")" "." and quotes are grammar: anything but a
  // plain id goes quoted, so no value can add a condition of its own.
  const std::string v = is_plain_id(admin_id) ? std::string(admin_id) : quote_list_element(admin_id);
  return "(user_id.eq." + v + ",primary_admin_id.eq." + v + ")";
}

Record run_account_scoped(SupabaseClient& client, const PostgrestQuery& query, std::string_view admin_id) {
  // The builder has no or= filter; it goes onto the built request instead.
  Request req = query.to_request(client.base_url());
  req.url += (req.url.find('?') == std::string::npos ? "?" : "&");
  req.url += "or=" + percent_encode(account_or_expr(admin_id));
  req.timeout = client.options().request_timeout;
  req.connect_timeout = client.options().connect_timeout;
  Response resp = client.send_authorized(std::move(req));
  return query.result_of(resp);
}

std::vector<Record> id_chunks(const Record& ids, std::size_t size) {
  if (!ids.is_array()) throw std::invalid_argument("an id list is needed");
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
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

Record null_if_empty(const std::string& text) { return text.empty() ? Record(nullptr) : Record(text); }

}  // namespace tarnwick::data_detail
