// Who is signed in and whose account they work in: the identity helpers and
// the one account resolver.
#include "backend/supabase_client.h"

namespace tarnwick {

// Every exception ends as null here, a cancelled call included, so null does not tell "signed out"
// from "backend unreachable". Code that must know the difference goes through resolve_account.
Record get_user(SupabaseClient& client) {
  if (!client.has_session()) return nullptr;
  try {
    return client.fetch_user();
  } catch (...) {
    return nullptr;
  }
}

Record get_user() {
  try {
    return get_user(get_client());
  } catch (...) {
    return nullptr;
  }
}

std::optional<std::string> get_user_id(SupabaseClient& client) {
  const Record user = get_user(client);
  const auto& id = field(user, "id");
  if (id.is_string() && !id.get_ref<const std::string&>().empty()) return id.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> get_user_id() {
  try {
    return get_user_id(get_client());
  } catch (...) {
    return std::nullopt;
  }
}

// Swallows every failure, so nullopt covers signed out, cancelled and unreachable alike.
std::optional<std::string> get_admin_id(SupabaseClient& client) {
  try {
    const AccountIds ids = resolve_account(client);
    if (ids.ok()) return ids.admin_id;
    // The profile could not be read: for display, the user is their own admin.
    if (ids.status == AccountIds::Status::Outage && !ids.user_id.empty()) return ids.user_id;
  } catch (...) {
  }
  return std::nullopt;
}

// Sorts failures for the resolver: a time-out or a 503 is an outage, while a 401 or 404 is an
// answer and is not.
bool is_outage(const BackendError& e) {
  switch (e.kind()) {
    case BackendError::Kind::Network:
    case BackendError::Kind::Timeout:
      return true;
    case BackendError::Kind::Http:
      return e.status() >= 500 && e.status() <= 599;
    default:
      return false;
  }
}

namespace {

// Both ids are emptied so a failed result cannot be used as an account by a caller that forgets to
// look at the status.
AccountIds account_failed(AccountIds ids, AccountIds::Status status, std::string reason) {
  ids.status = status;
  ids.reason = std::move(reason);
  ids.user_id.clear();
  ids.admin_id.clear();
  return ids;
}

// The admin id of ids.user_id from the profile.
AccountIds with_admin(SupabaseClient& client, AccountIds ids);

}  // namespace

AccountIds resolve_account(SupabaseClient& client) {
  AccountIds ids;
  if (!client.has_session()) return account_failed(ids, AccountIds::Status::NotSignedIn, "no session");
  try {
    const Record user = client.fetch_user();
    const auto& id = field(user, "id");
    if (!id.is_string() || id.get_ref<const std::string&>().empty())
      return account_failed(ids, AccountIds::Status::NotSignedIn, "the authentication service gave no user");
    ids.user_id = id.get<std::string>();
  } catch (const BackendError& e) {
    // A cancelled call says nothing about the sign-in, so it leaves as an exception instead of
    // becoming a status.
    if (e.kind() == BackendError::Kind::Cancelled) throw;
    return account_failed(ids, is_outage(e) ? AccountIds::Status::Outage : AccountIds::Status::NotSignedIn,
                          e.what());
  }
  return with_admin(client, std::move(ids));
}

// Takes the user id from the session already held, which saves the fetch_user request; only the
// profile is then read. A session without a usable id goes the full way through resolve_account.
AccountIds resolve_account_of_session(SupabaseClient& client) {
  const Record session = client.current_session();
  const Record& id = field(field(session, "user"), "id");
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) return resolve_account(client);
  AccountIds ids;
  ids.user_id = id.get<std::string>();
  return with_admin(client, std::move(ids));
}

namespace {

AccountIds with_admin(SupabaseClient& client, AccountIds ids) {
  // Moves ids out, so whatever is still needed from it must be copied before the call.
  auto failed = [&ids](AccountIds::Status status, std::string reason) {
    return account_failed(std::move(ids), status, std::move(reason));
  };
  try {
    Record row =
        client.table("a_tw_profiles").select("primary_admin_id").eq("id", ids.user_id).single().execute();
    const auto& admin = field(row, "primary_admin_id");
    // With user u1, a primary_admin_id of a9 gives a9; a null or unfilled one gives u1, who is
    // then their own admin.
    ids.admin_id = admin.is_string() && is_filled(admin) ? admin.get<std::string>() : ids.user_id;
  } catch (const BackendError& e) {
    if (e.kind() == BackendError::Kind::Cancelled) throw;
    if (is_outage(e)) {
      // Copied first because failed() empties both ids. get_admin_id relies on finding the user id
      // in an Outage result.
      std::string user = ids.user_id;
      AccountIds out = failed(AccountIds::Status::Outage, e.what());
      out.user_id = std::move(user);  // only the profile was out of reach
      return out;
    }
    if (e.kind() == BackendError::Kind::NotSignedIn) return failed(AccountIds::Status::NotSignedIn, e.what());
    ids.admin_id = ids.user_id;  // no profile row, or no right to read it: the user owns the account
  }
  // Also reached after a caught error that was neither an outage nor a missing sign-in, with
  // admin_id set to the user.
  ids.status = AccountIds::Status::Ok;
  return ids;
}

}  // namespace

// The throwing form of resolve_account: a returned value always has status Ok. An outage is thrown
// as kind Network even when a time-out or a 5xx caused it; the code "account_outage" and the
// reason in the text tell it apart.
AccountIds require_account(SupabaseClient& client) {
  AccountIds ids = resolve_account(client);
  switch (ids.status) {
    case AccountIds::Status::Ok:
      return ids;
    case AccountIds::Status::NotSignedIn:
      throw BackendError(BackendError::Kind::NotSignedIn, 0, "not_signed_in", "Not signed in");
    case AccountIds::Status::Outage:
      break;
  }
  throw BackendError(BackendError::Kind::Network, 0, "account_outage",
                     "The account could not be confirmed, the backend did not answer (" + ids.reason +
                         ") — nothing was read or written; try again");
}

std::optional<std::string> get_admin_id() {
  try {
    return get_admin_id(get_client());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tarnwick
