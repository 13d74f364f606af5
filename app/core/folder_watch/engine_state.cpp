/*
 * Settles which account a pass works under and whether it stages through the backend's stage_rows.
 * pass_ids takes the user id straight from the session while stage_rows is in use, and resolve_ids
 * looks up the account in the other cases. A standard exception from that lookup ends up as the
 * reason in AccountIds, which account_outage_text puts into its message.
 */
#include "folder_watch/engine_state.h"

#include <fmt/format.h>

#include <exception>

#include "backend/backend_error.h"

namespace tarnwick::folder_watch_detail {

AccountIds resolve_ids(State& st) {
  try {
    return resolve_account_of_session(st.client());
  } catch (const BackendError& e) {
    AccountIds ids;
    ids.status = e.kind() == BackendError::Kind::Cancelled ? AccountIds::Status::Outage
                                                           : AccountIds::Status::NotSignedIn;
    ids.reason = e.what();
    return ids;
  } catch (const std::exception& e) {
    AccountIds ids;
    ids.reason = e.what();
    return ids;
  }
}

bool stages_through_function(const State& st) {
  return st.opt.stage_through_function && !st.stage_rows_missing.load();
}

AccountIds pass_ids(State& st) {
  if (!stages_through_function(st)) return resolve_ids(st);
  const Record session = st.client().current_session();
  const Record& id = field(field(session, "user"), "id");
  // A session without a non-empty user id cannot name the account, so the full lookup decides and
  // supplies the status.
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) return resolve_ids(st);
  AccountIds ids;
  ids.status = AccountIds::Status::Ok;
  ids.user_id = id.get<std::string>();
  return ids;
}

std::string account_outage_text(const AccountIds& ids) {
  return fmt::format(
      "The account could not be confirmed, the backend did not answer ({}) — nothing was read from the watch "
      "folder; the pass will be tried again",
      ids.reason);
}

std::optional<UserIds> resolve_user(State& st) {
  const AccountIds ids = resolve_ids(st);
  if (!ids.ok()) return std::nullopt;
  return UserIds{ids.user_id, ids.admin_id};
}

}  // namespace tarnwick::folder_watch_detail
