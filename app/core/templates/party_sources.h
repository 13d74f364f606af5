#pragma once
// Where a template's producer, carrier, consignee and waste come from, as the
// editor's party and waste steps choose it: the start mode of a visit, the
// choices offered, the own-company line, and what leaving the step writes.
// Each harvest leaves exactly one source in force.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "records.h"
#include "templates/editor_steps.h"

namespace tarnwick {

struct PartyRole {
  std::string_view key;            // "producer", "carrier", "consignee"
  std::string_view title;          // "Producer", as the review and the chips write it
  std::string_view heading;        // "Producer Details"
  std::string_view line;           // the line under the heading
  std::string_view customer_role;  // the customer role offered (_ROLE_FILTER)
  std::string_view licence_label;  // _LICENSE_LABEL
  std::string_view licence_field;  // the own profile's licence number for the role
  std::string_view own_flag;
  std::string_view customer_id;
  std::string_view override_key;
  std::string_view pre_sign_flag;
};

inline constexpr std::array<PartyRole, 3> kPartyRoles{{
    {"producer", "Producer", "Producer Details", "The waste producer (customer/site generating the waste)",
     "Waste Producer", "License/Permit No.", "waste_license_no", "use_own_site_as_producer",
     "producer_customer_id", "producer_details_override", "pre_sign_producer"},
    {"carrier", "Carrier", "Carrier Details", "The waste carrier (haulier transporting the waste)",
     "Waste Carrier", "Waste Carrier No.", "waste_carrier_no", "use_own_site_as_carrier",
     "carrier_customer_id", "carrier_details_override", "pre_sign_carrier"},
    {"consignee", "Consignee", "Consignee Details", "The waste receiver (site accepting the waste)",
     "Waste Receiver", "Permit/Exemption No.", "waste_license_no", "use_own_site_as_consignee",
     "consignee_customer_id", "consignee_details_override", "pre_sign_consignee"},
}};

// The role with that key; nullptr for any other.
const PartyRole* party_role(std::string_view key);

enum class SourceMode { OwnSite, PickList, Manual };

// "own_site" when the own-company flag is set, else "pick_list" when a customer
// id is set, else "manual" when the override is a record with a field, else
// "pick_list".
SourceMode party_start_mode(const Record& rec, const PartyRole& role);
// "pick_list" when waste_id is set, else "manual" when the override has a
// field, else "pick_list" (the waste step has no own-company mode).
SourceMode waste_start_mode(const Record& rec);

// Whether a customer's roles include `role` (a list of texts, or one text).
bool customer_has_role(const Record& customer, std::string_view role);
// The customers holding the role's customer role, by business_name.
LabelledChoices party_customer_choices(const Record& customers, const PartyRole& role);
// Every waste, by waste_name.
LabelledChoices waste_choices(const Record& wastes);

// The own company's box: its name ("Your company" when empty) and the line
// under it (address and postcode joined by ", ", then " • ", the role's licence
// label, ": " and the number when the profile has one); the line may be empty.
std::string own_company_name(const Record& profile);
std::string own_company_line(const Record& profile, const PartyRole& role);

// The six texts of a party's manual entry, in their stored order.
inline constexpr std::array<std::string_view, 6> kPartyOverrideKeys{"name",     "email",      "address",
                                                                    "postcode", "license_no", "sic_code"};
inline constexpr std::array<std::string_view, 6> kWasteOverrideKeys{
    "waste_name", "waste_ewc", "waste_description", "physical_form", "waste_contained", "recovery_code"};

// What the step holds when it is left.
struct PartyInputs {
  SourceMode mode = SourceMode::PickList;
  Record customer_id;  // the chosen customer's id; null when nothing is chosen
  // The entries' texts by kPartyOverrideKeys; for the carrier and consignee
  // sic_code is not shown and is the value loaded at the start of the visit.
  std::array<std::string, 6> manual;
};
// Writes the role's own-company flag, customer id and override (each text
// trimmed) from the step's inputs.
void apply_party_harvest(Record& rec, const PartyRole& role, const PartyInputs& in);

struct WasteInputs {
  SourceMode mode = SourceMode::PickList;  // PickList or Manual
  Record waste_id;
  std::array<std::string, 6> manual;  // by kWasteOverrideKeys
};
void apply_waste_harvest(Record& rec, const WasteInputs& in);

// The texts a manual entry starts with: the override's values (empty when absent).
std::array<std::string, 6> party_manual_start(const Record& rec, const PartyRole& role);
std::array<std::string, 6> waste_manual_start(const Record& rec);

// A pre-sign section when its step is left.
struct PresignInputs {
  bool on = false;
  std::string print_name;
  bool has_strokes = false;  // at least one finished stroke
  // The finished strokes rendered as a data URL; none when no image could be made.
  std::optional<std::string> rendered;
  bool cleared = false;  // "Clear & Redraw" was pressed on a stored signature
};
// The party's pre-sign flag, then pre_sign_config: print_name (trimmed) always;
// with the switch on, the drawn signature, or null once the stored one was
// cleared and nothing was drawn. Other keys of the configuration stay.
void apply_presign_harvest(Record& rec, std::string_view party_key, const PresignInputs& in);

// Whether the stored configuration holds a signature.
bool signature_on_file(const Record& rec);

}  // namespace tarnwick
