#pragma once
// Plumbing shared by the data-layer operations: the account ids, the
// timestamps they write, the account filter and id-list chunking.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "backend/supabase_client.h"
#include "records.h"

namespace tarnwick::data_detail {

// `uid` when given, else the admin id of require_account: throws without a
// signed-in user, and when the profile could not be read (never a guess).
std::string resolve_admin_id(SupabaseClient& client, const std::string& uid);
BackendError not_signed_in_error();

// The current UTC time as written for bookkeeping ("...T09:15:27.123456+00:00").
std::string now_iso();

// Rows of the account whose admin id is `admin_id`, whoever wrote them: the
// owner's rows, rows of the companion web application and every seat user's
// rows. Adds or=(user_id.eq."{admin}",primary_admin_id.eq."{admin}") and runs it.
Record run_account_scoped(SupabaseClient& client, const PostgrestQuery& query, std::string_view admin_id);

// An id list split into runs of at most `size` ids, so that no request URL
// grows past what servers accept.
inline constexpr std::size_t kIdChunk = 100;
std::vector<Record> id_chunks(const Record& ids, std::size_t size = kIdChunk);

// A text argument as sent: empty text becomes null.
Record null_if_empty(const std::string& text);

}  // namespace tarnwick::data_detail
