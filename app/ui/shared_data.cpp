#include "ui/shared_data.h"

#include "backend/supabase_client.h"
#include "data/movements_data.h"
#include "data/pick_lists.h"
#include "data/templates_data.h"

namespace tarnwick::ui {

namespace {

std::string account_admin_id(SupabaseClient& client) {
  try {
    return require_account(client).admin_id;
  } catch (const BackendError& e) {
    // Said as before, so the window still offers to sign in again.
    if (e.kind() == BackendError::Kind::NotSignedIn)
      throw BackendError(BackendError::Kind::NotSignedIn, 401, "not_signed_in", "Not authenticated");
    throw;
  }
}

}  // namespace

SharedData load_shared_data(SupabaseClient& client, bool with_codes) {
  // The admin id once for all reads; without a user there is nothing to load,
  // and a profile that could not be read is the load's failure, not the own id.
  const std::string admin = account_admin_id(client);
  SharedData d;
  d.customers = fetch_customers(client, admin);
  d.vehicles = fetch_vehicles(client, admin);
  d.wastes = fetch_wastes(client, admin);
  d.import_templates = fetch_all_import_templates(client, admin);
  d.season_tickets = fetch_season_tickets(client, admin);
  d.own_profile = fetch_own_profile(client);
  if (with_codes) {
    d.ewc_codes = fetch_ewc_codes(client);
    d.dr_codes = fetch_dr_codes(client);
    d.codes_loaded = true;
  }
  return d;
}

}  // namespace tarnwick::ui
