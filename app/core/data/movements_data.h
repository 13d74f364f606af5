#pragma once
// The account's movement records as the Waste Movements page and the
// template editor read them. Scoped by primary_admin_id, so an owner and the
// account's seat users see the same notes and dockets. An empty `uid` means
// the admin id. Failures reach the caller as BackendError.
#include <string>

#include "backend/supabase_client.h"
#include "records.h"

namespace tarnwick {

// Complete season tickets (wtn_notes with note_type "season_ticket"), newest first.
Record fetch_season_tickets(std::string uid = "");
Record fetch_season_tickets(SupabaseClient& client, std::string uid = "");

// Notes other than season tickets, newest first, at most `limit`.
Record fetch_movement_wtns(std::string uid = "", int limit = 1000);
Record fetch_movement_wtns(SupabaseClient& client, std::string uid = "", int limit = 1000);

// Dockets not generated from a note, newest first, at most `limit`, each with
// its season ticket's note_number under "season_ticket" (null without one).
Record fetch_movement_dockets(std::string uid = "", int limit = 1000);
Record fetch_movement_dockets(SupabaseClient& client, std::string uid = "", int limit = 1000);

// The same two reads past the backend's cap on rows per request: `limit` rows
// in ranges of `page`, newest first (ties in created_at by id, descending).
inline constexpr int kMovementsPage = 1000;
Record fetch_movement_wtns_ranged(SupabaseClient& client, std::string uid, int limit,
                                  int page = kMovementsPage);
Record fetch_movement_dockets_ranged(SupabaseClient& client, std::string uid, int limit,
                                     int page = kMovementsPage);

}  // namespace tarnwick
