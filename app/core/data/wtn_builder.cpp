/*
 * Turns a staged row, a template and the company profile into the nested record of a waste
 * transfer note, then into the row to insert. The party and waste builders first fill their keys
 * with defaults and then let one source from the template replace or overlay them, so the keys are
 * present whatever is missing. build_wtn_row takes the finished sections and reads the transfer
 * date back out of them for the signature blocks, so the details must be built first.
 */
#include "data/wtn_builder.h"

#include <array>
#include <charconv>
#include <cmath>

#include "util/unicode.h"

namespace tarnwick {

namespace {

constexpr std::string_view kDefaultCountry = "England and Wales";
constexpr std::string_view kDefaultForm = "Solid";
constexpr std::string_view kDefaultContainer = "LOO";

// The value as text when it is set, else the fallback.
std::string text_or(const Record& v, std::string_view fallback = "") {
  return is_set(v) ? text_of(v) : std::string(fallback);
}

// Tries v, then next, then the fallback. A carrier name, for example, is the row's haulier_name,
// or its company_name when that is unset, or an empty text when both are.
std::string text_or(const Record& v, const Record& next, std::string_view fallback = "") {
  return is_set(v) ? text_of(v) : text_or(next, fallback);
}

// Copies each key of `keys` from `src` over `dst` where the source value is set.
template <size_t N>
void overlay(Record& dst, const Record& src, const std::array<std::string_view, N>& keys) {
  // An unset source value leaves dst alone, so an override may be partial: one holding just a
  // postcode changes the postcode and keeps the name already there.
  for (std::string_view k : keys) {
    const Record& v = field(src, k);
    if (is_set(v)) dst[std::string(k)] = text_of(v);
  }
}

// A weight as a number of kilograms, or "" when it is empty. Weights are stored
// as numbers; text from another writer counts only when it reads as one.
Record weight_out(const Record& v) {
  if (!is_set(v)) return "";
  if (v.is_number()) return v;
  if (!v.is_string()) return "";
  std::string t = trim_ws(v.get_ref<const std::string&>());
  std::string_view s = t;
  // from_chars accepts a minus sign but not a plus, so "+12.5" has its sign removed to read as
  // 12.5.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The number must fill the whole text: "1200 kg" stops at the space and gives "". The finite
  // check is needed because from_chars also reads "inf" and "nan". A zero given as text counts as
  // empty.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d) || d == 0.0) return "";
  return d;
}

Record producer_details(const Record& row, const Record& tmpl, const Record& profile) {
  Record p = Record::object();
  p["name"] = text_or(field(row, "company_name"));
  p["address"] = "";
  p["postcode"] = "";
  p["sic_code"] = "";
  p["license_no"] = "";
  p["email"] = "";
  p["producer_type"] = "Producer";
  const Record& customer = field(tmpl, "producer");
  const Record& manual = field(tmpl, "producer_details_override");
  // The own-site flag wins over a joined customer, and a customer over the manual override; at
  // most one of them is applied. With none, the row's company_name stands beside blank contact
  // fields.
  if (is_set(field(tmpl, "use_own_site_as_producer"))) {
    p["name"] = text_or(field(profile, "company_name"));
    p["address"] = text_or(field(profile, "business_address"));
    p["postcode"] = text_or(field(profile, "business_postcode"));
    p["sic_code"] = text_or(field(profile, "sic_code"));
    p["license_no"] = text_or(field(profile, "waste_license_no"));
    p["email"] = text_or(field(profile, "contact_email"));
  } else if (is_set(customer)) {
    // A customer replaces all six fields, blanks included: one without an address gives "", and
    // one without a name does not fall back to the row's company_name. The manual override below
    // merges instead.
    p["name"] = text_or(field(customer, "business_name"));
    p["address"] = text_or(field(customer, "address"));
    p["postcode"] = text_or(field(customer, "postcode"));
    p["sic_code"] = text_or(field(customer, "sic_code"));
    p["license_no"] = text_or(field(customer, "waste_license_no"));
    p["email"] = text_or(field(customer, "default_email"));
  } else if (is_set(manual)) {
    overlay(
        p, manual,
        std::array<std::string_view, 6>{"name", "address", "postcode", "sic_code", "license_no", "email"});
  }
  return p;
}

Record carrier_details(const Record& row, const Record& tmpl, const Record& profile) {
  Record c = Record::object();
  c["name"] = text_or(field(row, "haulier_name"), field(row, "company_name"));
  c["address"] = "";
  c["postcode"] = "";
  c["license_no"] = "";
  c["email"] = "";
  const Record& customer = field(tmpl, "carrier");
  const Record& manual = field(tmpl, "carrier_details_override");
  if (is_set(field(tmpl, "use_own_site_as_carrier"))) {
    c["name"] = text_or(field(profile, "company_name"));
    c["address"] = text_or(field(profile, "business_address"));
    c["postcode"] = text_or(field(profile, "business_postcode"));
    // A carrier's license_no comes from waste_carrier_no, here and for a customer below, whereas
    // producer and consignee use waste_license_no. Swapping them would put the wrong number on the
    // note.
    c["license_no"] = text_or(field(profile, "waste_carrier_no"));
    c["email"] = text_or(field(profile, "contact_email"));
  } else if (is_set(customer)) {
    c["name"] = text_or(field(customer, "business_name"));
    c["address"] = text_or(field(customer, "address"));
    c["postcode"] = text_or(field(customer, "postcode"));
    c["license_no"] = text_or(field(customer, "waste_carrier_no"));
    c["email"] = text_or(field(customer, "default_email"));
  } else if (is_set(manual)) {
    overlay(c, manual, std::array<std::string_view, 5>{"name", "address", "postcode", "license_no", "email"});
  }
  return c;
}

Record consignee_details(const Record& row, const Record& tmpl, const Record& profile) {
  Record c = Record::object();
  // Unlike producer and carrier, the consignee starts from the profile's contact fields, with the
  // row contributing just a name. The branches below rely on these values being in place.
  c["name"] = text_or(field(row, "consignee_name"), field(profile, "company_name"));
  c["address"] = text_or(field(profile, "business_address"));
  c["postcode"] = text_or(field(profile, "business_postcode"));
  c["license_no"] = text_or(field(profile, "waste_license_no"));
  c["email"] = text_or(field(profile, "contact_email"));
  c["rps_numbers"] = Record::array();
  const Record& customer = field(tmpl, "consignee");
  const Record& manual = field(tmpl, "consignee_details_override");
  // The site receiving the waste is the own company unless the template names another.
  if (is_set(field(tmpl, "use_own_site_as_consignee")) || (!is_set(customer) && !is_set(manual))) {
    // The other contact fields already hold the profile's values. The name is set again because
    // the row's consignee_name may have been taken above, and it must not stand beside the own
    // company's address.
    c["name"] = text_or(field(profile, "company_name"));
  } else if (is_set(customer)) {
    c["name"] = text_or(field(customer, "business_name"));
    c["address"] = text_or(field(customer, "address"));
    c["postcode"] = text_or(field(customer, "postcode"));
    c["license_no"] = text_or(field(customer, "waste_license_no"));
    c["email"] = text_or(field(customer, "default_email"));
  } else {
    overlay(c, manual, std::array<std::string_view, 5>{"name", "address", "postcode", "license_no", "email"});
  }
  return c;
}

Record waste_details(const Record& row, const Record& tmpl) {
  Record w = Record::object();
  w["waste_ewc"] = "";
  w["waste_name"] = text_or(field(row, "product_name"));
  w["waste_description"] = text_or(field(row, "product_code"));
  w["physical_form"] = kDefaultForm;
  w["waste_contained"] = kDefaultContainer;
  w["recovery_code"] = "";
  w["is_hazardous"] = false;
  w["hazardous_waste_consignment_code"] = "";
  w["hazardous_property_code"] = Record::array();
  w["special_handling_requirements"] = "";
  w["contains_pops"] = false;
  w["source_of_components"] = "";
  w["pops_components"] = Record::array();
  const Record& waste = field(tmpl, "waste");
  const Record& manual = field(tmpl, "waste_details_override");
  if (is_set(waste)) {
    // The waste record's columns have other names than the note's: product_ewc becomes waste_ewc
    // and waste_type becomes physical_form. Its blanks replace the row's product name and code,
    // but a blank form or container still gives "Solid" or "LOO".
    w["waste_ewc"] = text_or(field(waste, "product_ewc"));
    w["waste_name"] = text_or(field(waste, "waste_name"));
    w["waste_description"] = text_or(field(waste, "waste_description"));
    w["physical_form"] = text_or(field(waste, "waste_type"), kDefaultForm);
    w["waste_contained"] = text_or(field(waste, "waste_contained"), kDefaultContainer);
    w["recovery_code"] = text_or(field(waste, "recovery_code"));
  } else if (is_set(manual)) {
    overlay(w, manual,
            std::array<std::string_view, 6>{"waste_ewc", "waste_name", "waste_description", "physical_form",
                                            "waste_contained", "recovery_code"});
  }
  return w;
}

Record transfer_details(const Record& row, const Record& tmpl, const Record& profile, UtcTime now) {
  Record t = Record::object();
  t["transfer_date"] = wtn_transfer_date(field(row, "date_in"), now);
  t["vehicle_reg"] = text_or(field(row, "vehicle_reg"));
  // The three weights are passed on independently; net is not worked out as gross minus tare, so
  // an empty net stays empty even when the others are known.
  t["gross_weight"] = weight_out(field(row, "gross_weight"));
  t["tare_weight"] = weight_out(field(row, "tare_weight"));
  t["net_weight"] = weight_out(field(row, "net_weight"));
  t["weighbridge_docket"] = text_or(field(row, "ticket_id"));
  t["comments"] = text_or(field(row, "comments"));
  t["legislative_country"] = text_or(field(field(tmpl, "transfer_defaults"), "legislative_country"),
                                     field(profile, "legislative_country"), kDefaultCountry);
  return t;
}

}  // namespace

std::string wtn_transfer_date(const Record& date_in, UtcTime now) {
  if (is_set(date_in)) {
    // A YYYY-MM-DD prefix is ASCII, so ten bytes are ten characters.
    std::string text = text_of(date_in);
    // Only the date prefix is read, so "2025-03-04T23:30:00" gives "2025-03-04T00:00:00+00:00"
    // with the time dropped. The day is labelled UTC without conversion, which keeps the calendar
    // day as entered. A shorter text is passed on whole, since substr clamps the length.
    if (auto day = parse_iso_local(std::string_view(text).substr(0, 10))) {
      auto ymd = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*day)};
      return fmt_iso_date(ymd) + "T00:00:00+00:00";
    }
  }
  return iso_utc(now);
}

Record build_wtn_from_template(const Record& record, const Record& tmpl, const Record& profile, UtcTime now) {
  const Record& row = field(record, "mapped_data");
  Record out = Record::object();
  out["producer_details"] = producer_details(row, tmpl, profile);
  out["carrier_details"] = carrier_details(row, tmpl, profile);
  out["consignee_details"] = consignee_details(row, tmpl, profile);
  out["waste_details"] = waste_details(row, tmpl);
  out["transfer_details"] = transfer_details(row, tmpl, profile, now);
  return out;
}

Record build_wtn_from_template(const Record& record, const Record& tmpl, const Record& profile) {
  return build_wtn_from_template(record, tmpl, profile, now_utc());
}

Record build_signature_block(const Record& tmpl, std::string_view party, std::string_view transfer_date) {
  const Record& config = field(tmpl, "pre_sign_config");
  const Record& print_name = field(config, "print_name");
  Record b = Record::object();
  if (is_set(field(tmpl, "pre_sign_" + std::string(party))) && is_set(print_name)) {
    const Record& sig = field(config, "signature_data_url");
    b["name"] = text_of(print_name);
    b["date"] = std::string(transfer_date);
    // The image is optional: a block without a usable signature text is still marked as signed,
    // with null here.
    b["signatureData"] = sig.is_string() && is_set(sig) ? sig : Record(nullptr);
    b["hasSigned"] = true;
  } else {
    b["name"] = "";
    b["date"] = nullptr;
    b["signatureData"] = nullptr;
    b["hasSigned"] = false;
  }
  return b;
}

Record build_signatures(const Record& tmpl, std::string_view transfer_date) {
  Record s = Record::object();
  for (std::string_view party : {"producer", "carrier", "consignee"})
    s[std::string(party)] = build_signature_block(tmpl, party, transfer_date);
  return s;
}

Record build_wtn_row(std::string_view user_id, std::string_view admin_id, std::string_view note_number,
                     const Record& details, const Record& tmpl) {
  Record r = Record::object();
  r["user_id"] = std::string(user_id);
  r["created_by"] = std::string(user_id);
  r["primary_admin_id"] = std::string(admin_id);
  r["note_number"] = std::string(note_number);
  r["note_type"] = "single";
  r["status"] = "complete";
  for (const char* k :
       {"producer_details", "carrier_details", "consignee_details", "waste_details", "transfer_details"})
    r[k] = field(details, k);
  // Taken from details instead of computed again, so signatures and transfer details agree even
  // when the date fell back to the clock.
  r["signatures"] = build_signatures(tmpl, field_text(field(details, "transfer_details"), "transfer_date"));
  r["dwt_status"] = "pending";
  r["dwt_id"] = nullptr;
  return r;
}

}  // namespace tarnwick
