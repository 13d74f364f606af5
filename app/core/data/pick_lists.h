#pragma once
// The account's pick lists (customers, vehicles, wastes), the two shared
// reference lists (EWC and D/R codes) and the signed-in user's own company
// profile. Synchronous: callers run them on worker threads. Each operation
// has an overload that takes the client; the others use get_client().
// An empty `uid` means the admin id. Failures reach the caller as
// BackendError unless said otherwise.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "backend/supabase_client.h"
#include "records.h"

namespace tarnwick {

// ---- Customers (wtn_pick_list_customers_v2) ----
Record fetch_customers(std::string uid = "");
Record fetch_customers(SupabaseClient& client, std::string uid = "");

// Empty optional texts are sent as null and empty or absent roles as [];
// business_name goes unchanged. Note that sic_code comes before waste_carrier_no.
void create_customer(const std::string& business_name, const std::string& address = "",
                     const std::string& postcode = "", const std::string& default_email = "",
                     const std::string& cc_email = "", const std::string& waste_license_no = "",
                     const std::string& sic_code = "", const std::string& waste_carrier_no = "",
                     const std::string& broker_reg_no = "", const Record& roles = nullptr);
void create_customer(SupabaseClient& client, const std::string& business_name,
                     const std::string& address = "", const std::string& postcode = "",
                     const std::string& default_email = "", const std::string& cc_email = "",
                     const std::string& waste_license_no = "", const std::string& sic_code = "",
                     const std::string& waste_carrier_no = "", const std::string& broker_reg_no = "",
                     const Record& roles = nullptr);
void update_customer(const std::string& id, const std::string& business_name, const std::string& address = "",
                     const std::string& postcode = "", const std::string& default_email = "",
                     const std::string& cc_email = "", const std::string& waste_license_no = "",
                     const std::string& sic_code = "", const std::string& waste_carrier_no = "",
                     const std::string& broker_reg_no = "", const Record& roles = nullptr);
void update_customer(SupabaseClient& client, const std::string& id, const std::string& business_name,
                     const std::string& address = "", const std::string& postcode = "",
                     const std::string& default_email = "", const std::string& cc_email = "",
                     const std::string& waste_license_no = "", const std::string& sic_code = "",
                     const std::string& waste_carrier_no = "", const std::string& broker_reg_no = "",
                     const Record& roles = nullptr);
void delete_customer(const std::string& id);
void delete_customer(SupabaseClient& client, const std::string& id);

// The fields create_customer and update_customer send (without user_id).
Record customer_fields(const std::string& business_name, const std::string& address,
                       const std::string& postcode, const std::string& default_email,
                       const std::string& cc_email, const std::string& waste_license_no,
                       const std::string& sic_code, const std::string& waste_carrier_no,
                       const std::string& broker_reg_no, const Record& roles);

// ---- Vehicles (wtn_pick_list_vehicles) ----
Record fetch_vehicles(std::string uid = "");
Record fetch_vehicles(SupabaseClient& client, std::string uid = "");

// The registration is "No Reg" when empty, then upper-cased; ids (null by
// default) and flags go unchanged.
void create_vehicle(const std::string& vehicle_reg = "", const Record& customer_id = nullptr,
                    const Record& haulier_id = nullptr, const Record& receiver_id = nullptr,
                    bool customer_is_own = false, bool haulier_is_own = false, bool receiver_is_own = false);
void create_vehicle(SupabaseClient& client, const std::string& vehicle_reg = "",
                    const Record& customer_id = nullptr, const Record& haulier_id = nullptr,
                    const Record& receiver_id = nullptr, bool customer_is_own = false,
                    bool haulier_is_own = false, bool receiver_is_own = false);
void update_vehicle(const std::string& id, const std::string& vehicle_reg = "",
                    const Record& customer_id = nullptr, const Record& haulier_id = nullptr,
                    const Record& receiver_id = nullptr, bool customer_is_own = false,
                    bool haulier_is_own = false, bool receiver_is_own = false);
void update_vehicle(SupabaseClient& client, const std::string& id, const std::string& vehicle_reg = "",
                    const Record& customer_id = nullptr, const Record& haulier_id = nullptr,
                    const Record& receiver_id = nullptr, bool customer_is_own = false,
                    bool haulier_is_own = false, bool receiver_is_own = false);
void delete_vehicle(const std::string& id);
void delete_vehicle(SupabaseClient& client, const std::string& id);

// The seven fields create_vehicle and update_vehicle send.
Record vehicle_fields(const std::string& vehicle_reg, const Record& customer_id, const Record& haulier_id,
                      const Record& receiver_id, bool customer_is_own, bool haulier_is_own,
                      bool receiver_is_own);

// ---- Wastes (wtn_pick_list_wastes) ----
Record fetch_wastes(std::string uid = "");
Record fetch_wastes(SupabaseClient& client, std::string uid = "");

// The five texts after waste_name go as null when empty; waste_name unchanged.
void create_waste(const std::string& waste_name, const std::string& waste_description = "",
                  const std::string& product_ewc = "", const std::string& waste_type = "",
                  const std::string& waste_contained = "", const std::string& recovery_code = "");
void create_waste(SupabaseClient& client, const std::string& waste_name,
                  const std::string& waste_description = "", const std::string& product_ewc = "",
                  const std::string& waste_type = "", const std::string& waste_contained = "",
                  const std::string& recovery_code = "");
void update_waste(const std::string& id, const std::string& waste_name,
                  const std::string& waste_description = "", const std::string& product_ewc = "",
                  const std::string& waste_type = "", const std::string& waste_contained = "",
                  const std::string& recovery_code = "");
void update_waste(SupabaseClient& client, const std::string& id, const std::string& waste_name,
                  const std::string& waste_description = "", const std::string& product_ewc = "",
                  const std::string& waste_type = "", const std::string& waste_contained = "",
                  const std::string& recovery_code = "");
void delete_waste(const std::string& id);
void delete_waste(SupabaseClient& client, const std::string& id);

Record waste_fields(const std::string& waste_name, const std::string& waste_description,
                    const std::string& product_ewc, const std::string& waste_type,
                    const std::string& waste_contained, const std::string& recovery_code);

// ---- Reference lists ----
// EWC codes ordered by code.
Record fetch_ewc_codes();
Record fetch_ewc_codes(SupabaseClient& client);

// D/R codes: D codes before the others, then by the number their digits
// make, stable. Never fails: a failed or empty read, or rows that cannot be
// sorted, give kDrCodesFallback.
Record fetch_dr_codes();
Record fetch_dr_codes(SupabaseClient& client);

// _DR_CODES_FALLBACK: the 26 codes used when the table cannot be read (there is no D7 and no D11).
extern const std::array<std::pair<std::string_view, std::string_view>, 26> kDrCodesFallback;
// kDrCodesFallback as [{code, description}, ...].
Record dr_codes_fallback();
// The rows sorted as fetch_dr_codes sorts them; throws std::invalid_argument
// for a row without a text code.
Record sort_dr_codes(const Record& rows);

// ---- Own company profile (a_tw_profiles, by the user id) ----
// The eight profile fields of the signed-in user, or an empty record: without
// a user, without a row, or on any failure. Never fails.
Record fetch_own_profile();
Record fetch_own_profile(SupabaseClient& client);

// company_name, business_address, business_postcode, waste_license_no,
// waste_carrier_no, sic_code, contact_email, legislative_country.
extern const std::array<std::string_view, 8> kProfileColumns;

}  // namespace tarnwick
