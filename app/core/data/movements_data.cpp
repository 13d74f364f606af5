#include "data/movements_data.h"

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

Record fetch_movement_wtns(SupabaseClient& client, std::string uid, int limit) {
  const std::string admin = resolve_admin_id(client, uid);
  return client.table("wtn_notes")
      .select(
          "id, note_number, status, created_at, producer_details, carrier_details, consignee_details, "
          "waste_details, transfer_details")
      .eq("primary_admin_id", admin)
      .neq("note_type", "season_ticket")
      .order("created_at", true)
      .limit(limit < 0 ? 0 : limit)
      .execute();
}
Record fetch_movement_wtns(std::string uid, int limit) {
  return fetch_movement_wtns(get_client(), std::move(uid), limit);
}

Record fetch_movement_dockets(SupabaseClient& client, std::string uid, int limit) {
  const std::string admin = resolve_admin_id(client, uid);
  return client.table("tw_dockets")
      .select(
          "id, docket_number, company_name, product_name, ewc_code, net_weight_kg, date_in, status, "
          "created_at, season_ticket_id, season_ticket:wtn_notes!season_ticket_id(note_number)")
      .eq("primary_admin_id", admin)
      .is("source_wtn_id", nullptr)
      .order("created_at", true)
      .limit(limit < 0 ? 0 : limit)
      .execute();
}
Record fetch_movement_dockets(std::string uid, int limit) {
  return fetch_movement_dockets(get_client(), std::move(uid), limit);
}

}  // namespace tarnwick
