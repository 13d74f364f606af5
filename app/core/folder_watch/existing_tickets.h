#pragma once
// The tickets the account has already used (staged rows and dockets), read
// whole before a file is staged so that none of its rows is staged twice.
#include <set>
#include <stdexcept>
#include <string>

#include "backend/backend_error.h"
#include "backend/supabase_client.h"

namespace tarnwick::folder_watch_detail {

// A duplicate read that did not answer completely: the file's rows cannot be
// told from those already used, so nothing of the file is staged.
struct TicketReadFailed : std::runtime_error {
  TicketReadFailed(const std::string& what, bool unreachable)
      : std::runtime_error(what), unreachable(unreachable) {}
  bool unreachable;  // no answer at all (the pass stops), not a refusal (the file waits)
};

// A status text for an answer that stops the pass.
std::string outage_text(const BackendError& e);

// Both sources at once. When both fail, no answer at all wins over a refusal
// (it stops the pass), and a cancel over both.
// Throws TicketReadFailed, or BackendError when cancelled.
std::set<std::string> fetch_existing_tickets(SupabaseClient& c, const std::string& admin_id);

}  // namespace tarnwick::folder_watch_detail
