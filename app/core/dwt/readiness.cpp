/*
 * Flattens a WTN row or a docket row into one DwtRecord, then judges that record. Both normalizers
 * share the small readers in the unnamed namespace and keep the whole source row in raw_data. The
 * readiness check reads nested fields from raw_data and takes only the weight and the source from
 * the flat fields, so a record has to pass through a normalizer first. The receiver match needs
 * just the two consignee texts, and the status lookups scan one shared table.
 */
#include "dwt/readiness.h"

#include "movements/movements.h"
#include "util/unicode.h"

namespace tarnwick {

namespace {

// The choice rests on is_set alone: when the caller then tests the result with is_filled, a set
// `a` that fails is not replaced by `b`. The result refers to one of the arguments, so both must
// outlive its use.
const Record& first_set(const Record& a, const Record& b) { return is_set(a) ? a : b; }

bool any_set(std::initializer_list<const Record*> values) {
  for (const Record* v : values)
    if (is_set(*v)) return true;
  return false;
}

// The second value is a stand-by for an absent first one only; a first value that is present but
// unreadable as a date is not retried with the second.
std::optional<std::chrono::year_month_day> date_of(const Record& first, const Record& second) {
  return _parse_iso_date(is_present(first) ? first : second);
}

// The fallback is empty text rather than kDash because _dwt_is_receiver_match compares these two
// fields, and a dash would take part as if it were a real name.
void fill_consignee(DwtRecord& r, const Record& row) {
  const Record& cd = field(row, "consignee_details");
  r.consignee_name = first_text({&field(cd, "name"), &field(cd, "business_name")}, "");
  r.consignee_license = first_text({&field(cd, "license_no")}, "");
}

// Must stay in step with the trimming and lower-casing that _dwt_is_receiver_match applies to the
// record's side, or equal names stop matching.
std::string norm(const Record& v) { return js_lower(trim_ws(text_of(v))); }

}  // namespace

DwtRecord _normalize_dwt_wtn(const Record& w) {
  const Record& pd = field(w, "producer_details");
  const Record& wd = field(w, "waste_details");
  const Record& td = field(w, "transfer_details");
  DwtRecord r;
  r.kind = "wtn";
  r.id = field_text(w, "id");
  // Needs r.id to be filled already: id 42 without a note number gives "WTN-42".
  r.ref = first_text({&field(w, "note_number")}, "WTN-" + r.id);
  r.customer = first_text({&field(pd, "name"), &field(pd, "business_name")}, kDash);
  fill_consignee(r, w);
  r.waste = first_text({&field(wd, "waste_name")}, kDash);
  r.net_kg = _safe_float(field(td, "net_weight"));
  r.dwt_status = first_text({&field(w, "dwt_status")}, "pending");
  r.dwt_id = first_text({&field(w, "dwt_id")}, "");
  r.type_label = "WTN";
  r.date = date_of(field(td, "transfer_date"), field(w, "created_at"));
  r.raw_data = w;
  r.source = "wtn";
  return r;
}

DwtRecord _normalize_dwt_docket(const Record& d) {
  DwtRecord r;
  r.kind = "docket";
  r.id = field_text(d, "id");
  r.ref = "#" + field_text(d, "docket_number");
  r.customer = first_text({&field(d, "company_name")}, kDash);
  fill_consignee(r, d);
  r.waste = first_text({&field(d, "product_name")}, kDash);
  // Dockets carry the weight at the top level, WTNs inside transfer_details; with both in net_kg,
  // one weight rule serves both kinds.
  r.net_kg = _safe_float(field(d, "net_weight_kg"));
  r.dwt_status = first_text({&field(d, "dwt_status")}, "pending");
  r.dwt_id = first_text({&field(d, "dwt_id")}, "");
  r.type_label = "Docket";
  r.date = date_of(field(d, "date_in"), field(d, "created_at"));
  r.raw_data = d;
  r.source = "docket";
  return r;
}

// No rule returns early, so one call reports all failures together. Several rules look under
// nested and top-level keys at once, without asking which kind of row they were given.
Readiness _validate_dwt_readiness(const DwtRecord& r) {
  const Record& raw = r.raw_data;
  const Record& waste = field(raw, "waste_details");
  const Record& td = field(raw, "transfer_details");
  const Record& carrier = field(raw, "carrier_details");
  const Record& consignee = field(raw, "consignee_details");

  Readiness out;
  auto error = [&](bool failed, const char* msg) {
    if (failed) out.errors.emplace_back(msg);
  };
  auto warning = [&](bool failed, const char* msg) {
    if (failed) out.warnings.emplace_back(msg);
  };

  error(!any_set({&field(carrier, "name"), &field(raw, "haulier_name")}), "Carrier name is missing");
  error(!any_set({&field(carrier, "vehicle_reg"), &field(td, "vehicle_reg"), &field(raw, "vehicle_reg")}),
        "Vehicle registration is missing");
  error(!is_filled(first_set(field(consignee, "license_no"), field(consignee, "waste_license_no"))),
        "Receiver permit/authorisation number is missing");
  error(!any_set({&field(consignee, "contact_email"), &field(consignee, "email")}),
        "Receiver email address is missing");
  error(!is_filled(field(consignee, "address")), "Receiver address is missing");
  error(!is_filled(field(consignee, "postcode")), "Receiver postcode is missing");
  error(!is_filled(first_set(field(waste, "waste_ewc"), field(raw, "ewc_code"))), "EWC code is missing");
  error(!any_set({&field(waste, "waste_name"), &field(waste, "waste_description"),
                  &field(raw, "waste_description"), &field(raw, "product_name")}),
        "Waste description is missing");
  // Written as "not above zero" so a NaN weight fails too.
  error(!(r.net_kg > 0.0), "Weight is missing or zero");

  warning(!is_filled(first_set(field(carrier, "license_no"), field(carrier, "waste_carrier_no"))),
          "Carrier registration/licence number is missing (reason required)");
  // The flag comes from one place chosen by source, and both hazardous warnings below depend on
  // it.
  const bool hazardous =
      is_set(r.source == "wtn" ? field(waste, "is_hazardous") : field(raw, "is_hazardous"));
  warning(hazardous && !is_set(field(waste, "hazardous_waste_consignment_code")),
          "Hazardous consignment code missing (reason required)");
  warning(hazardous && !is_set(field(waste, "hazardous_property_code")),
          "Hazardous property codes (HP codes) are missing");
  warning(!any_set(
              {&field(waste, "recovery_code"), &field(waste, "disposal_code"), &field(raw, "recovery_code")}),
          "Recovery/Disposal code missing (will default to R13)");

  // Errors outrank warnings: one error and two warnings give "errors", while the warnings stay in
  // their own list.
  out.status = !out.errors.empty() ? "errors" : !out.warnings.empty() ? "warnings" : "ready";
  return out;
}

bool _dwt_is_receiver_match(const DwtRecord& rec, const Record& profile) {
  const std::string name = norm(field(profile, "company_name"));
  const std::string lic = norm(field(profile, "waste_license_no"));
  if (name.empty() && lic.empty()) return true;
  const std::string cn = js_lower(trim_ws(rec.consignee_name));
  const std::string cl = js_lower(trim_ws(rec.consignee_license));
  // The empty checks stop a blank profile field from matching a blank record field. With only a
  // licence in the profile, a record without a consignee name would otherwise match on "" == "".
  return (!name.empty() && cn == name) || (!lic.empty() && cl == lic);
}

std::string dwt_status_label(std::string_view status) {
  for (const auto& s : kDwtStatusLabels)
    if (s.value == status) return std::string(s.label);
  return std::string(status);
}

// The view returned points at constant text, never into `status`, so it stays valid after the
// caller's string is gone.
std::string_view dwt_status_colour(std::string_view status) {
  for (const auto& s : kDwtStatusLabels)
    if (s.value == status) return s.colour;
  return "MUTED";
}

}  // namespace tarnwick
