/*
 * Reads the account's shared lists one after another into a single SharedData. An exception from a
 * read abandons the whole result, so the caller gets a full set or none.
 */
#include "ui/shared_data.h"

#include "backend/supabase_client.h"
#include "data/movements_data.h"
#include "data/pick_lists.h"
#include "data/templates_data.h"

namespace tarnwick::ui {

SharedData load_shared_data(SupabaseClient& client, bool with_codes) {
  // The admin id once for all reads; without a user there is nothing to load.
  const std::optional<std::string> admin = get_admin_id(client);
  // An empty id counts as no user, so no list is requested with a blank owner.
  if (!admin || admin->empty())
    throw BackendError(BackendError::Kind::NotSignedIn, 401, "not_signed_in", "Not authenticated");
  SharedData d;
  d.customers = fetch_customers(client, *admin);
  d.vehicles = fetch_vehicles(client, *admin);
  d.wastes = fetch_wastes(client, *admin);
  d.import_templates = fetch_all_import_templates(client, *admin);
  d.season_tickets = fetch_season_tickets(client, *admin);
  d.own_profile = fetch_own_profile(client);
  if (with_codes) {
    d.ewc_codes = fetch_ewc_codes(client);
    d.dr_codes = fetch_dr_codes(client);
    // Set after both reads, so codes that were skipped can be told from code lists that came back
    // empty.
    d.codes_loaded = true;
  }
  return d;
}

}  // namespace tarnwick::ui
