/*
 * Maps between a template record and the editor's party and waste steps. A visit starts by reading
 * which source the record uses and the texts for manual entry, and ends with a harvest that writes
 * the chosen source and nulls the others. The role table supplies the record keys, so one set of
 * functions serves all three parties. The pre-sign harvest is separate and merges into the stored
 * configuration instead of replacing it.
 */
#include "templates/party_sources.h"

#include "util/unicode.h"

namespace tarnwick {

namespace {

// An empty object counts as no override, so it does not open the step in manual mode.
bool has_fields(const Record& v) { return v.is_object() && !v.empty(); }

std::array<std::string, 6> texts_of(const Record& obj, const std::array<std::string_view, 6>& keys) {
  std::array<std::string, 6> out;
  for (std::size_t i = 0; i < keys.size(); ++i) out[i] = field_text(obj, keys[i]);
  return out;
}

// Texts and keys are paired by position, so the inputs must follow the order of the key array.
// Every key is written, with "" for a blank entry, which means a wholly blank manual entry still
// reads back as Manual through has_fields.
Record trimmed_record(const std::array<std::string, 6>& texts, const std::array<std::string_view, 6>& keys) {
  Record r = Record::object();
  for (std::size_t i = 0; i < keys.size(); ++i) r[std::string(keys[i])] = trim_ws(texts[i]);
  return r;
}

}  // namespace

const PartyRole* party_role(std::string_view key) {
  for (const PartyRole& r : kPartyRoles)
    if (r.key == key) return &r;
  return nullptr;
}

SourceMode party_start_mode(const Record& rec, const PartyRole& role) {
  // The order settles records that carry several sources: one with the own flag set and a customer
  // id starts as OwnSite, and a customer id outranks an override.
  if (is_set(field(rec, role.own_flag))) return SourceMode::OwnSite;
  if (is_set(field(rec, role.customer_id))) return SourceMode::PickList;
  if (has_fields(field(rec, role.override_key))) return SourceMode::Manual;
  return SourceMode::PickList;
}

SourceMode waste_start_mode(const Record& rec) {
  if (is_set(field(rec, "waste_id"))) return SourceMode::PickList;
  if (has_fields(field(rec, "waste_details_override"))) return SourceMode::Manual;
  return SourceMode::PickList;
}

bool customer_has_role(const Record& customer, std::string_view role) {
  const Record& roles = field(customer, "roles");
  // Role names are compared whole and with case, so "waste carrier" does not count as "Waste
  // Carrier".
  if (roles.is_string()) return roles.get_ref<const std::string&>() == role;
  if (!roles.is_array()) return false;
  for (const Record& r : roles)
    if (r.is_string() && r.get_ref<const std::string&>() == role) return true;
  return false;
}

LabelledChoices party_customer_choices(const Record& customers, const PartyRole& role) {
  LabelledChoices c;
  if (!customers.is_array()) return c;
  // Choices are keyed by business_name, so two customers sharing a name appear once and that label
  // gives the later customer's id.
  for (const Record& cu : customers)
    if (customer_has_role(cu, role.customer_role)) c.add(field_text(cu, "business_name"), field(cu, "id"));
  return c;
}

LabelledChoices waste_choices(const Record& wastes) {
  LabelledChoices c;
  if (!wastes.is_array()) return c;
  for (const Record& w : wastes) c.add(field_text(w, "waste_name"), field(w, "id"));
  return c;
}

std::string own_company_name(const Record& profile) {
  std::string name = field_text(profile, "company_name");
  return name.empty() ? std::string("Your company") : name;
}

std::string own_company_line(const Record& profile, const PartyRole& role) {
  std::string line;
  for (std::string_view key : {std::string_view("business_address"), std::string_view("business_postcode")}) {
    const std::string part = field_text(profile, key);
    if (part.empty()) continue;
    // Separators go in only after earlier text. With no address, postcode "P1" and licence "X1",
    // the carrier's line is "P1 • Waste Carrier No.: X1"; with the licence alone it has no leading
    // bullet.
    if (!line.empty()) line += ", ";
    line += part;
  }
  const std::string licence = field_text(profile, role.licence_field);
  if (!licence.empty()) {
    if (!line.empty()) line += " • ";
    line += std::string(role.licence_label) + ": " + licence;
  }
  return line;
}

void apply_party_harvest(Record& rec, const PartyRole& role, const PartyInputs& in) {
  const std::string own(role.own_flag), cid(role.customer_id), ovr(role.override_key);
  // The flag is written in all modes, so leaving own-site mode stores false and a stale true
  // cannot win in party_start_mode.
  rec[own] = in.mode == SourceMode::OwnSite;
  switch (in.mode) {
    case SourceMode::PickList:
      // An unset choice is stored as null whatever form it came in. With the override nulled as
      // well, the next visit starts in PickList again.
      rec[cid] = is_set(in.customer_id) ? in.customer_id : Record(nullptr);
      rec[ovr] = nullptr;
      break;
    case SourceMode::Manual:
      rec[cid] = nullptr;
      rec[ovr] = trimmed_record(in.manual, kPartyOverrideKeys);
      break;
    case SourceMode::OwnSite:
      rec[cid] = nullptr;
      rec[ovr] = nullptr;
      break;
  }
}

void apply_waste_harvest(Record& rec, const WasteInputs& in) {
  if (in.mode == SourceMode::Manual) {
    rec["waste_id"] = nullptr;
    rec["waste_details_override"] = trimmed_record(in.manual, kWasteOverrideKeys);
  } else {
    // Any mode but Manual lands here, OwnSite included, since waste has no own-company flag to
    // write.
    rec["waste_id"] = is_set(in.waste_id) ? in.waste_id : Record(nullptr);
    rec["waste_details_override"] = nullptr;
  }
}

std::array<std::string, 6> party_manual_start(const Record& rec, const PartyRole& role) {
  return texts_of(field(rec, role.override_key), kPartyOverrideKeys);
}

std::array<std::string, 6> waste_manual_start(const Record& rec) {
  return texts_of(field(rec, "waste_details_override"), kWasteOverrideKeys);
}

void apply_presign_harvest(Record& rec, std::string_view party_key, const PresignInputs& in) {
  rec["pre_sign_" + std::string(party_key)] = in.on;
  const Record& stored = field(rec, "pre_sign_config");
  // Starting from a copy of the stored object carries its other keys through; a missing or
  // malformed configuration starts empty.
  Record cfg = stored.is_object() ? stored : Record::object();
  cfg["print_name"] = trim_ws(in.print_name);
  // With the switch off the stored signature is left alone, so turning it on again finds it. With
  // it on, strokes outrank a clear, and strokes that gave no image leave the key as it was.
  if (in.on) {
    if (in.has_strokes) {
      if (in.rendered) cfg["signature_data_url"] = *in.rendered;
    } else if (in.cleared) {
      cfg["signature_data_url"] = nullptr;
    }
  }
  rec["pre_sign_config"] = std::move(cfg);
}

bool signature_on_file(const Record& rec) {
  return is_set(field(field(rec, "pre_sign_config"), "signature_data_url"));
}

}  // namespace tarnwick
