/*
 * Keeps the account's pick lists of customers, vehicles and wastes, and reads the reference codes
 * and the user's own profile. For each pick list a field builder turns the form's arguments into
 * one record, which create hands to the shared insert and update to the shared update, so both
 * write the same columns. Overloads without a client forward to those with one. Pick-list calls
 * and the EWC read let exceptions through, whereas the D/R codes fall back to a built-in table and
 * the profile to an empty object.
 */
#include "data/pick_lists.h"

#include <algorithm>
#include <stdexcept>

#include "data/data_common.h"
#include "util/unicode.h"

namespace tarnwick {

using data_detail::null_if_empty;
using data_detail::resolve_admin_id;

namespace {

constexpr const char* kCustomers = "wtn_pick_list_customers_v2";
constexpr const char* kVehicles = "wtn_pick_list_vehicles";
constexpr const char* kWastes = "wtn_pick_list_wastes";

// Lists are filtered by user_id, the column insert_owned fills. `columns` and `order_by` go into
// the query as given, so they must name columns of `table`.
Record fetch_list(SupabaseClient& client, const char* table, const char* columns, const std::string& uid,
                  const char* order_by) {
  const std::string admin = resolve_admin_id(client, uid);
  return client.table(table).select(columns).eq("user_id", admin).order(order_by).execute();
}

// The owner is the resolved admin id, which is also what fetch_list filters on when its uid is
// empty, so a new row appears in the default list.
void insert_owned(SupabaseClient& client, const char* table, const Record& fields) {
  Record row = Record::object();
  row["user_id"] = resolve_admin_id(client, "");
  // Fields are copied after user_id is set, so a "user_id" among them would replace the owner. The
  // field builders below produce no such key.
  for (const auto& [k, v] : fields.items()) row[k] = v;
  client.table(table).insert(std::move(row)).select("id").execute();
}

// Each key present in `fields` is written, and columns it does not name are left alone. The
// builders below supply their full set of keys on each call.
void update_by_id(SupabaseClient& client, const char* table, const std::string& id, Record fields) {
  client.table(table).update(std::move(fields)).eq("id", id).select("id").execute();
}

void delete_by_id(SupabaseClient& client, const char* table, const std::string& id) {
  client.table(table).delete_().eq("id", id).select("id").execute();
}

}  // namespace

// ---------------------------------------------------------------- customers

Record fetch_customers(SupabaseClient& client, std::string uid) {
  return fetch_list(client, kCustomers,
                    "id, business_name, address, postcode, default_email, cc_email, waste_license_no, "
                    "waste_carrier_no, sic_code, broker_reg_no, roles",
                    uid, "business_name");
}
Record fetch_customers(std::string uid) { return fetch_customers(get_client(), std::move(uid)); }

// Shared by create and update, so an update replaces all ten columns: an argument left empty
// clears the stored value instead of keeping it. Callers must pass the current value of whatever
// should stay. Nine of the arguments are strings, and sic_code comes before waste_carrier_no,
// unlike in the column list of fetch_customers; the compiler cannot notice two that are swapped.
Record customer_fields(const std::string& business_name, const std::string& address,
                       const std::string& postcode, const std::string& default_email,
                       const std::string& cc_email, const std::string& waste_license_no,
                       const std::string& sic_code, const std::string& waste_carrier_no,
                       const std::string& broker_reg_no, const Record& roles) {
  Record r = Record::object();
  // The name is stored as given, so an empty one stays empty text, while the optional texts below
  // become null.
  r["business_name"] = business_name;
  r["address"] = null_if_empty(address);
  r["postcode"] = null_if_empty(postcode);
  r["default_email"] = null_if_empty(default_email);
  r["cc_email"] = null_if_empty(cc_email);
  r["waste_license_no"] = null_if_empty(waste_license_no);
  r["sic_code"] = null_if_empty(sic_code);
  r["waste_carrier_no"] = null_if_empty(waste_carrier_no);
  r["broker_reg_no"] = null_if_empty(broker_reg_no);
  // Unset roles are written as an empty list, so a reader finds a list there and not null.
  r["roles"] = is_set(roles) ? roles : Record::array();
  return r;
}

void create_customer(SupabaseClient& client, const std::string& business_name, const std::string& address,
                     const std::string& postcode, const std::string& default_email,
                     const std::string& cc_email, const std::string& waste_license_no,
                     const std::string& sic_code, const std::string& waste_carrier_no,
                     const std::string& broker_reg_no, const Record& roles) {
  // The arguments must follow the parameter order of customer_fields, which differs from the order
  // in which the columns are fetched.
  insert_owned(client, kCustomers,
               customer_fields(business_name, address, postcode, default_email, cc_email, waste_license_no,
                               sic_code, waste_carrier_no, broker_reg_no, roles));
}
void create_customer(const std::string& business_name, const std::string& address,
                     const std::string& postcode, const std::string& default_email,
                     const std::string& cc_email, const std::string& waste_license_no,
                     const std::string& sic_code, const std::string& waste_carrier_no,
                     const std::string& broker_reg_no, const Record& roles) {
  create_customer(get_client(), business_name, address, postcode, default_email, cc_email, waste_license_no,
                  sic_code, waste_carrier_no, broker_reg_no, roles);
}

void update_customer(SupabaseClient& client, const std::string& id, const std::string& business_name,
                     const std::string& address, const std::string& postcode,
                     const std::string& default_email, const std::string& cc_email,
                     const std::string& waste_license_no, const std::string& sic_code,
                     const std::string& waste_carrier_no, const std::string& broker_reg_no,
                     const Record& roles) {
  // The id selects the row and is not part of the record, so the update leaves the row's id and
  // user_id as they are.
  update_by_id(client, kCustomers, id,
               customer_fields(business_name, address, postcode, default_email, cc_email, waste_license_no,
                               sic_code, waste_carrier_no, broker_reg_no, roles));
}
void update_customer(const std::string& id, const std::string& business_name, const std::string& address,
                     const std::string& postcode, const std::string& default_email,
                     const std::string& cc_email, const std::string& waste_license_no,
                     const std::string& sic_code, const std::string& waste_carrier_no,
                     const std::string& broker_reg_no, const Record& roles) {
  update_customer(get_client(), id, business_name, address, postcode, default_email, cc_email,
                  waste_license_no, sic_code, waste_carrier_no, broker_reg_no, roles);
}

void delete_customer(SupabaseClient& client, const std::string& id) { delete_by_id(client, kCustomers, id); }
void delete_customer(const std::string& id) { delete_customer(get_client(), id); }

// ---------------------------------------------------------------- vehicles

Record fetch_vehicles(SupabaseClient& client, std::string uid) {
  return fetch_list(client, kVehicles,
                    "id, vehicle_reg, customer_id, haulier_id, receiver_id, customer_is_own, haulier_is_own, "
                    "receiver_is_own",
                    uid, "vehicle_reg");
}
Record fetch_vehicles(std::string uid) { return fetch_vehicles(get_client(), std::move(uid)); }

// As with customers, an update writes all seven columns. The three ids are Records and not
// strings, so that a null can be passed for a party that is not linked; they are stored unchanged,
// without a check that they name an existing customer.
Record vehicle_fields(const std::string& vehicle_reg, const Record& customer_id, const Record& haulier_id,
                      const Record& receiver_id, bool customer_is_own, bool haulier_is_own,
                      bool receiver_is_own) {
  Record r = Record::object();
  // The default is chosen before upper-casing, so an empty registration is stored as "NO REG", and
  // "ab12 cde" as "AB12 CDE". A registration made of spaces is not empty and is kept.
  r["vehicle_reg"] = unicode_upper(vehicle_reg.empty() ? std::string("No Reg") : vehicle_reg);
  r["customer_id"] = customer_id;
  r["haulier_id"] = haulier_id;
  r["receiver_id"] = receiver_id;
  r["customer_is_own"] = customer_is_own;
  r["haulier_is_own"] = haulier_is_own;
  r["receiver_is_own"] = receiver_is_own;
  return r;
}

void create_vehicle(SupabaseClient& client, const std::string& vehicle_reg, const Record& customer_id,
                    const Record& haulier_id, const Record& receiver_id, bool customer_is_own,
                    bool haulier_is_own, bool receiver_is_own) {
  insert_owned(client, kVehicles,
               vehicle_fields(vehicle_reg, customer_id, haulier_id, receiver_id, customer_is_own,
                              haulier_is_own, receiver_is_own));
}
void create_vehicle(const std::string& vehicle_reg, const Record& customer_id, const Record& haulier_id,
                    const Record& receiver_id, bool customer_is_own, bool haulier_is_own,
                    bool receiver_is_own) {
  create_vehicle(get_client(), vehicle_reg, customer_id, haulier_id, receiver_id, customer_is_own,
                 haulier_is_own, receiver_is_own);
}

void update_vehicle(SupabaseClient& client, const std::string& id, const std::string& vehicle_reg,
                    const Record& customer_id, const Record& haulier_id, const Record& receiver_id,
                    bool customer_is_own, bool haulier_is_own, bool receiver_is_own) {
  // All three party ids and all three flags are rewritten, so changing just the registration still
  // means passing the existing links.
  update_by_id(client, kVehicles, id,
               vehicle_fields(vehicle_reg, customer_id, haulier_id, receiver_id, customer_is_own,
                              haulier_is_own, receiver_is_own));
}
void update_vehicle(const std::string& id, const std::string& vehicle_reg, const Record& customer_id,
                    const Record& haulier_id, const Record& receiver_id, bool customer_is_own,
                    bool haulier_is_own, bool receiver_is_own) {
  update_vehicle(get_client(), id, vehicle_reg, customer_id, haulier_id, receiver_id, customer_is_own,
                 haulier_is_own, receiver_is_own);
}

void delete_vehicle(SupabaseClient& client, const std::string& id) { delete_by_id(client, kVehicles, id); }
void delete_vehicle(const std::string& id) { delete_vehicle(get_client(), id); }

// ---------------------------------------------------------------- wastes

Record fetch_wastes(SupabaseClient& client, std::string uid) {
  return fetch_list(
      client, kWastes,
      "id, waste_name, waste_description, product_ewc, waste_type, waste_contained, recovery_code", uid,
      "waste_name");
}
Record fetch_wastes(std::string uid) { return fetch_wastes(get_client(), std::move(uid)); }

// Shared by create and update: the name is kept as typed, even when empty, and each of the other
// five texts is written as null when empty. An update therefore clears a description that is
// passed as "".
Record waste_fields(const std::string& waste_name, const std::string& waste_description,
                    const std::string& product_ewc, const std::string& waste_type,
                    const std::string& waste_contained, const std::string& recovery_code) {
  Record r = Record::object();
  r["waste_name"] = waste_name;
  r["waste_description"] = null_if_empty(waste_description);
  r["product_ewc"] = null_if_empty(product_ewc);
  r["waste_type"] = null_if_empty(waste_type);
  r["waste_contained"] = null_if_empty(waste_contained);
  r["recovery_code"] = null_if_empty(recovery_code);
  return r;
}

void create_waste(SupabaseClient& client, const std::string& waste_name, const std::string& waste_description,
                  const std::string& product_ewc, const std::string& waste_type,
                  const std::string& waste_contained, const std::string& recovery_code) {
  insert_owned(
      client, kWastes,
      waste_fields(waste_name, waste_description, product_ewc, waste_type, waste_contained, recovery_code));
}
void create_waste(const std::string& waste_name, const std::string& waste_description,
                  const std::string& product_ewc, const std::string& waste_type,
                  const std::string& waste_contained, const std::string& recovery_code) {
  create_waste(get_client(), waste_name, waste_description, product_ewc, waste_type, waste_contained,
               recovery_code);
}

void update_waste(SupabaseClient& client, const std::string& id, const std::string& waste_name,
                  const std::string& waste_description, const std::string& product_ewc,
                  const std::string& waste_type, const std::string& waste_contained,
                  const std::string& recovery_code) {
  update_by_id(
      client, kWastes, id,
      waste_fields(waste_name, waste_description, product_ewc, waste_type, waste_contained, recovery_code));
}
void update_waste(const std::string& id, const std::string& waste_name, const std::string& waste_description,
                  const std::string& product_ewc, const std::string& waste_type,
                  const std::string& waste_contained, const std::string& recovery_code) {
  update_waste(get_client(), id, waste_name, waste_description, product_ewc, waste_type, waste_contained,
               recovery_code);
}

void delete_waste(SupabaseClient& client, const std::string& id) { delete_by_id(client, kWastes, id); }
void delete_waste(const std::string& id) { delete_waste(get_client(), id); }

// ---------------------------------------------------------------- reference lists

Record fetch_ewc_codes(SupabaseClient& client) {
  // There is no account filter: the codes are read as one list for all accounts. Nothing is caught
  // either, so a failure here reaches the caller, unlike with the D/R codes below.
  return client.table("wtn_ref_ewc_codes").select("code, description").order("code").execute();
}
Record fetch_ewc_codes() { return fetch_ewc_codes(get_client()); }

// Used when the backend's list cannot be had. The entries already stand in the order sort_dr_codes
// produces, D before R and by number within each, because the fallback is returned without
// sorting. The array size must follow the number of entries: a size too large would leave blank
// pairs at the end, and one too small does not compile.
const std::array<std::pair<std::string_view, std::string_view>, 26> kDrCodesFallback{{
    {"D1", "Deposit into or on to land"},
    {"D2", "Land treatment"},
    {"D3", "Deep injection"},
    {"D4", "Surface impoundment"},
    {"D5", "Specially engineered landfill"},
    {"D6", "Release into a water body"},
    {"D8", "Biological treatment"},
    {"D9", "Physico-chemical treatment"},
    {"D10", "Incineration on land"},
    {"D12", "Permanent storage"},
    {"D13", "Blending or mixing"},
    {"D14", "Repackaging"},
    {"D15", "Storage pending"},
    {"R1", "Use principally as a fuel"},
    {"R2", "Solvent reclamation"},
    {"R3", "Recycling organic substances"},
    {"R4", "Recycling metals"},
    {"R5", "Recycling other inorganic"},
    {"R6", "Regeneration of acids or bases"},
    {"R7", "Recovery of components for pollution abatement"},
    {"R8", "Recovery of catalyst components"},
    {"R9", "Oil re-refining"},
    {"R10", "Land treatment for agricultural/ecological improvement"},
    {"R11", "Use of waste from R1-R10"},
    {"R12", "Exchange of wastes for submission to R1-R11"},
    {"R13", "Storage of waste pending R1-R12"},
}};

// Builds rows with the same two keys that the query in fetch_dr_codes selects, so callers can
// treat both sources alike.
Record dr_codes_fallback() {
  Record out = Record::array();
  for (const auto& [code, description] : kDrCodesFallback)
    out.push_back(Record{{"code", std::string(code)}, {"description", std::string(description)}});
  return out;
}

namespace {
// Sort key that puts codes in numeric order. The number stays text, so a long run of digits cannot
// overflow. A shorter text is the smaller number, and equal lengths compare digit by digit: "9"
// comes before "10" by length, "12" before "13" by its last digit. This holds just as long as
// leading zeros are removed.
struct DrKey {
  int group;           // 0 for D codes, 1 for the rest
  std::string number;  // the code's digits without leading zeros, compared as a number
  bool operator<(const DrKey& o) const {
    if (group != o.group) return group < o.group;
    if (number.size() != o.number.size()) return number.size() < o.number.size();
    return number < o.number;
  }
};

DrKey dr_key(const Record& row) {
  const Record& code = field(row, "code");
  // One row without a text code makes the whole sort fail; fetch_dr_codes then returns the
  // fallback table in place of the fetched rows.
  if (!code.is_string()) throw std::invalid_argument("a D/R code row without a code");
  const std::string& text = code.get_ref<const std::string&>();
  DrKey k;
  // Upper-casing first puts "d5" in the same group as "D5". Codes that start with anything else,
  // not just R, go to the second group.
  k.group = unicode_upper(text).starts_with("D") ? 0 : 1;
  // Digits are gathered from the whole text, and a zero is skipped just while no other digit has
  // been kept: "D05" gives "5", but "R10" gives "10". A code without digits has an empty number
  // and sorts first in its group.
  for (char c : text)
    if (c >= '0' && c <= '9' && !(k.number.empty() && c == '0')) k.number += c;
  return k;
}
}  // namespace

// Gives the rows as a new list and leaves the input as it was. An empty list gives an empty list,
// and anything that is not a list throws.
Record sort_dr_codes(const Record& rows) {
  if (!rows.is_array()) throw std::invalid_argument("D/R codes must be a list");
  // The pointers refer to elements of `rows`, which outlives this vector and is not changed
  // meanwhile. Sorting moves keys and pointers, and each row is copied once at the end.
  std::vector<std::pair<DrKey, const Record*>> keyed;
  keyed.reserve(rows.size());
  for (const auto& r : rows) keyed.emplace_back(dr_key(r), &r);
  // A stable sort keeps rows with equal keys, such as "R3" and "r03", in the order they arrived.
  // For D10, R2, D9, R1 the result is D9, D10, R1, R2.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Record out = Record::array();
  for (const auto& [k, r] : keyed) out.push_back(*r);
  return out;
}

Record fetch_dr_codes(SupabaseClient& client) {
  try {
    // No order is requested, since the rows are sorted here by number; sorting the codes as text
    // would put "R10" before "R2".
    Record rows = client.table("dwt_dr_codes").select("code, description").execute();
    // An empty table counts as a failure, so the caller gets codes to choose from in that case
    // too.
    if (!rows.is_array() || rows.empty()) return dr_codes_fallback();
    return sort_dr_codes(rows);
  } catch (...) {
    return dr_codes_fallback();
  }
}
Record fetch_dr_codes() {
  // The client is obtained before the other overload's try is entered, so this handler covers a
  // failure to obtain it.
  try {
    return fetch_dr_codes(get_client());
  } catch (...) {
    return dr_codes_fallback();
  }
}

// ---------------------------------------------------------------- own profile

const std::array<std::string_view, 8> kProfileColumns{
    "company_name",     "business_address", "business_postcode", "waste_license_no",
    "waste_carrier_no", "sic_code",         "contact_email",     "legislative_country"};

// Looks up the signed-in user's own id, not the admin id that the pick lists use. The result is
// either an object with all eight profile keys or an empty object, which stands for no user, no
// profile row and any exception alike.
Record fetch_own_profile(SupabaseClient& client) {
  try {
    // get_user_id is used instead of require_user_id because having no signed-in user is an
    // ordinary case here and needs no exception.
    auto uid = get_user_id(client);
    if (!uid || uid->empty()) return Record::object();
    // The selected columns must match kProfileColumns: a name just in this text would be fetched
    // and then dropped, and one just in the array would be copied without having been requested.
    Record row = client.table("a_tw_profiles")
                     .select(
                         "company_name, business_address, business_postcode, waste_license_no, "
                         "waste_carrier_no, sic_code, contact_email, legislative_country")
                     .eq("id", *uid)
                     .single()
                     .execute();
    if (!row.is_object() || row.empty()) return Record::object();
    Record out = Record::object();
    // Copying by the fixed list gives the result the same keys whatever else the row may hold.
    for (auto key : kProfileColumns) out[std::string(key)] = field(row, key);
    return out;
  } catch (...) {
    return Record::object();
  }
}
Record fetch_own_profile() {
  // Obtaining the client can throw before the inner try starts; that too ends in an empty profile.
  try {
    return fetch_own_profile(get_client());
  } catch (...) {
    return Record::object();
  }
}

}  // namespace tarnwick
