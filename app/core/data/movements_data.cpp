/*
 * Reads an account's season tickets, notes and dockets, newest first. Two private builders hold
 * the columns, filters and order for notes and dockets, and both the single-request and the ranged
 * fetches start from them, so the two ways of reading select the same kind of rows. The ranged
 * fetches pass the unfinished query to one loop that runs it piece by piece and merges the
 * results.
 */
#include "data/movements_data.h"

#include <algorithm>
#include <set>

#include "data/data_common.h"

namespace tarnwick {

using data_detail::resolve_admin_id;

Record fetch_season_tickets(SupabaseClient& client, std::string uid) {
  const std::string admin = resolve_admin_id(client, uid);
  return client.table("wtn_notes")
      .select(
          "id, note_number, producer_details, carrier_details, consignee_details, waste_details, "
          "transfer_details")
      .eq("primary_admin_id", admin)
      .eq("note_type", "season_ticket")
      .eq("status", "complete")
      .order("created_at", true)
      .execute();
}
Record fetch_season_tickets(std::string uid) { return fetch_season_tickets(get_client(), std::move(uid)); }

namespace {

// Returned without a limit or range, because each caller adds its own before executing.
PostgrestQuery movement_wtns_query(SupabaseClient& client, const std::string& admin) {
  return client.table("wtn_notes")
      .select(
          "id, note_number, status, created_at, producer_details, carrier_details, consignee_details, "
          "waste_details, transfer_details")
      .eq("primary_admin_id", admin)
      .neq("note_type", "season_ticket")
      .order("created_at", true);
}

PostgrestQuery movement_dockets_query(SupabaseClient& client, const std::string& admin) {
  return client.table("tw_dockets")
      .select(
          "id, docket_number, company_name, product_name, ewc_code, net_weight_kg, date_in, status, "
          "created_at, season_ticket_id, season_ticket:wtn_notes!season_ticket_id(note_number)")
      .eq("primary_admin_id", admin)
      .is("source_wtn_id", nullptr)
      .order("created_at", true);
}

// Reads `limit` rows in ranges of at most `page`, the id breaking ties in
// created_at so the ranges neither overlap nor leave gaps. A row that moved
// into a later range while reading (a newer row arrived) is kept once.
Record read_in_ranges(PostgrestQuery query, int limit, int page) {
  query.order("id", true);
  Record out = Record::array();
  std::set<std::string> seen;
  // A page below 1 would keep the offset from advancing, so it counts as 1. The 64-bit type keeps
  // offset + step from overflowing near the largest int limit.
  const long long step = page < 1 ? 1 : page;
  // A limit of zero or less sends no request and gives an empty list.
  for (long long offset = 0; offset < limit; offset += step) {
    // With limit 2500 and step 1000 the ranges are 0-999, 1000-1999 and 2000-2499; the end index
    // is inclusive.
    const long long n = std::min<long long>(step, limit - offset);
    // Each pass works on a copy, so the range of one pass is not carried into the next.
    PostgrestQuery q = query;
    Record rows = q.range(offset, offset + n - 1).execute();
    if (!rows.is_array()) break;
    for (auto& r : rows)
      if (seen.insert(field_text(r, "id")).second) out.push_back(std::move(r));
    // Fewer rows than asked for means the end was reached. The count includes repeated rows, since
    // moving elements out leaves rows.size() unchanged. The page must therefore not exceed the
    // backend's row cap, or a capped range would look like the last one.
    if (static_cast<long long>(rows.size()) < n) break;
  }
  return out;
}

}  // namespace

Record fetch_movement_wtns(SupabaseClient& client, std::string uid, int limit) {
  const std::string admin = resolve_admin_id(client, uid);
  return movement_wtns_query(client, admin).limit(limit < 0 ? 0 : limit).execute();
}
Record fetch_movement_wtns(std::string uid, int limit) {
  return fetch_movement_wtns(get_client(), std::move(uid), limit);
}

Record fetch_movement_dockets(SupabaseClient& client, std::string uid, int limit) {
  const std::string admin = resolve_admin_id(client, uid);
  return movement_dockets_query(client, admin).limit(limit < 0 ? 0 : limit).execute();
}
Record fetch_movement_dockets(std::string uid, int limit) {
  return fetch_movement_dockets(get_client(), std::move(uid), limit);
}

}  // namespace tarnwick

namespace tarnwick {

Record fetch_movement_wtns_ranged(SupabaseClient& client, std::string uid, int limit, int page) {
  const std::string admin = resolve_admin_id(client, uid);
  return read_in_ranges(movement_wtns_query(client, admin), limit, page);
}

Record fetch_movement_dockets_ranged(SupabaseClient& client, std::string uid, int limit, int page) {
  const std::string admin = resolve_admin_id(client, uid);
  return read_in_ranges(movement_dockets_query(client, admin), limit, page);
}

}  // namespace tarnwick
