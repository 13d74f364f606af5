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
