/*
 * Checks how a raw WTN or docket row becomes a DwtRecord, and what is then decided from that
 * record: whether it is ready to submit, whether a profile is its receiver, and how its status is
 * shown. The readiness cases start from a complete row, apply a small edit to the raw JSON,
 * normalise it and validate the result, so the fallbacks between keys are tested together with the
 * rules. Expected messages are given as rule numbers and looked up in two tables. The receiver
 * cases mostly fill the record by hand, with one test running through the normaliser to show which
 * keys reach the match.
 */
#include "dwt/readiness.h"

#include <gtest/gtest.h>

#include <functional>

#include "movements/movements.h"

using namespace tarnwick;
using namespace std::chrono;

namespace {

// An absent date becomes the text "null", so it can be compared as a string and a failure prints
// something readable.
std::string show(const std::optional<year_month_day>& d) { return d ? fmt_iso_date(*d) : "null"; }

// The order matters: rule n is entry n - 1, and the validator must report its errors in this order
// too.
const char* const kErrors[] = {
    "Carrier name is missing",
    "Vehicle registration is missing",
    "Receiver permit/authorisation number is missing",
    "Receiver email address is missing",
    "Receiver address is missing",
    "Receiver postcode is missing",
    "EWC code is missing",
    "Waste description is missing",
    "Weight is missing or zero",
};
// Numbering carries on from the errors, so the first entry is rule 10. Another error rule would
// shift these numbers and the offsets in messages().
const char* const kWarnings[] = {
    "Carrier registration/licence number is missing (reason required)",
    "Hazardous consignment code missing (reason required)",
    "Hazardous property codes (HP codes) are missing",
    "Recovery/Disposal code missing (will default to R13)",
};

// Rule numbers as in the rule list: errors 1-9, warnings 10-13.
std::vector<std::string> messages(std::initializer_list<int> rules) {
  std::vector<std::string> out;
  // For example, 9 gives kErrors[8], the weight message, and 10 gives kWarnings[0], the carrier
  // licence message.
  for (int n : rules) out.emplace_back(n <= 9 ? kErrors[n - 1] : kWarnings[n - 10]);
  return out;
}

// A WTN that passes every rule with no warning, so whatever a case reports comes from its edit.
// Adding a rule means adding its field here, or the cases that start from this row fail together.
Record ready_wtn() {
  return Record{
      {"id", "w1"},
      {"note_number", "ACM-000001"},
      {"note_type", "standard"},
      {"created_at", "2025-05-02T08:00:00+00:00"},
      {"dwt_status", "pending"},
      {"dwt_id", nullptr},
      {"api_submission_error", nullptr},
      {"transfer_details", {{"transfer_date", "2025-05-01"}, {"net_weight", 1000}}},
      {"waste_details",
       {{"waste_name", "Soil"}, {"waste_ewc", "17 05 04"}, {"recovery_code", "R5"}, {"is_hazardous", false}}},
      {"producer_details", {{"name", "Producer Ltd"}}},
      {"carrier_details", {{"name", "Haul Co"}, {"vehicle_reg", "AB12 CDE"}, {"license_no", "CBDU1"}}},
      {"consignee_details",
       {{"name", "Tip Site"},
        {"license_no", "EPR/AB1234"},
        {"contact_email", "site@example.com"},
        {"address", "1 Quarry Lane"},
        {"postcode", "AB1 2CD"}}},
  };
}

// The docket counterpart, also free of errors and warnings. It stores several values under other
// keys than the WTN does: business_name, waste_license_no and email for the consignee,
// waste_carrier_no for the carrier, and the weight in a top-level column. The unedited docket
// therefore already exercises those alternative keys.
Record ready_docket() {
  return Record{
      {"id", "d1"},
      {"docket_number", 57},
      {"company_name", "Customer Ltd"},
      {"product_name", "Topsoil"},
      {"ewc_code", "17 05 04"},
      {"net_weight_kg", 800},
      {"date_in", "2025-05-03T07:00:00"},
      {"created_at", "2025-05-03T09:00:00+00:00"},
      {"dwt_status", nullptr},
      {"dwt_id", nullptr},
      {"api_submission_error", nullptr},
      {"consignee_details",
       {{"business_name", "Tip Site"},
        {"waste_license_no", "EPR/AB1234"},
        {"email", "site@example.com"},
        {"address", "1 Quarry Lane"},
        {"postcode", "AB1 2CD"}}},
      {"haulier_name", "Haul Co"},
      {"carrier_details", {{"waste_carrier_no", "CBDU1"}}},
      {"vehicle_reg", "AB12 CDE"},
      {"waste_description", nullptr},
      {"is_hazardous", false},
      {"recovery_code", "R5"},
      {"producer_details", nullptr},
  };
}

using Edit = std::function<void(Record&)>;
// Writes through a JSON pointer, adding the last key if it is not there. That is how a case gives
// a WTN a column it lacks, such as /haulier_name.
Edit set_at(const char* ptr, Record v) {
  return [p = Record::json_pointer(ptr), v](Record& r) { r[p] = v; };
}
// Removes the key itself, which is a different input from setting it to null. An empty obj means
// the top level of the row, as when the whole consignee_details goes.
Edit erase_at(const char* obj, const char* key) {
  return [o = std::string(obj), k = std::string(key)](Record& r) {
    if (o.empty())
      r.erase(k);
    else
      r[o].erase(k);
  };
}
// Applies the edits in the order given. They are copied into a vector because the initializer
// list's array does not outlive the call, while the returned function runs later.
Edit all_of(std::initializer_list<Edit> edits) {
  return [e = std::vector<Edit>(edits)](Record& r) {
    for (const auto& f : e) f(r);
  };
}

}  // namespace

TEST(DwtNormalize, WtnFieldsAndFallbacks) {
  DwtRecord r = _normalize_dwt_wtn(ready_wtn());
  EXPECT_EQ(r.kind, "wtn");
  EXPECT_EQ(r.source, "wtn");
  EXPECT_EQ(r.id, "w1");
  EXPECT_EQ(r.ref, "ACM-000001");
  EXPECT_EQ(r.customer, "Producer Ltd");
  EXPECT_EQ(r.consignee_name, "Tip Site");
  EXPECT_EQ(r.consignee_license, "EPR/AB1234");
  EXPECT_EQ(r.waste, "Soil");
  EXPECT_DOUBLE_EQ(r.net_kg, 1000.0);
  EXPECT_EQ(r.dwt_status, "pending");
  EXPECT_EQ(r.dwt_id, "");
  EXPECT_EQ(r.type_label, "WTN");
  EXPECT_EQ(show(r.date), "2025-05-01");
  EXPECT_EQ(r.raw_data, ready_wtn());

  // Every fallback at once: no note number gives "WTN-" plus the id, an empty or null name gives
  // way to business_name, a null status becomes pending, and without transfer details the weight
  // is 0 and the date comes from created_at.
  Record sparse{{"id", "w2"},
                {"dwt_status", nullptr},
                {"dwt_id", "DWT-9"},
                {"created_at", "2025-05-02T08:00:00Z"},
                {"waste_details", {{"is_hazardous", true}}},
                {"producer_details", {{"name", ""}, {"business_name", "Trading Name"}}},
                {"consignee_details", {{"name", nullptr}, {"business_name", "Biz"}, {"license_no", ""}}}};
  DwtRecord s = _normalize_dwt_wtn(sparse);
  EXPECT_EQ(s.ref, "WTN-w2");
  EXPECT_EQ(s.customer, "Trading Name");
  EXPECT_EQ(s.consignee_name, "Biz");
  EXPECT_EQ(s.consignee_license, "");
  EXPECT_EQ(s.waste, std::string(kDash));
  EXPECT_DOUBLE_EQ(s.net_kg, 0.0);
  EXPECT_EQ(s.dwt_status, "pending");
  EXPECT_EQ(dwt_status_label(s.dwt_status), "Pending");
  EXPECT_EQ(s.dwt_id, "DWT-9");
  EXPECT_EQ(s.type_label, "WTN");  // hazardous WTNs keep the plain label here
  EXPECT_EQ(show(s.date), "2025-05-02");

  // With nothing to read, customer becomes the dash but consignee_name stays empty, and there is
  // no date at all.
  DwtRecord e = _normalize_dwt_wtn(Record::object());
  EXPECT_EQ(e.customer, std::string(kDash));
  EXPECT_EQ(e.consignee_name, "");
  EXPECT_EQ(show(e.date), "null");
}

TEST(DwtNormalize, DocketFieldsAndFallbacks) {
  // The row is kept in a variable because the second half of the test edits it again, and because
  // raw_data must equal it, added keys included.
  Record row = ready_docket();
  row["season_ticket_id"] = "st1";
  row["season_ticket"] = {{"note_number", "ACM-000900"}};
  DwtRecord r = _normalize_dwt_docket(row);
  EXPECT_EQ(r.kind, "docket");
  EXPECT_EQ(r.source, "docket");
  EXPECT_EQ(r.ref, "#57");  // no season-ticket prefix
  EXPECT_EQ(r.type_label, "Docket");
  EXPECT_EQ(r.customer, "Customer Ltd");
  EXPECT_EQ(r.consignee_name, "Tip Site");
  EXPECT_EQ(r.consignee_license, "");  // only license_no feeds the record's licence
  EXPECT_EQ(r.waste, "Topsoil");
  EXPECT_DOUBLE_EQ(r.net_kg, 800.0);
  EXPECT_EQ(r.dwt_status, "pending");
  EXPECT_EQ(show(r.date), "2025-05-03");
  EXPECT_EQ(r.raw_data, row);

  // An empty date_in counts as missing. created_at is moved to the 4th so that the result shows
  // which field was used: the old date_in would give the 3rd.
  row["date_in"] = "";
  row["created_at"] = "2025-05-04T09:00:00+00:00";
  row["company_name"] = nullptr;
  row["dwt_status"] = "submitted";
  DwtRecord s = _normalize_dwt_docket(row);
  EXPECT_EQ(show(s.date), "2025-05-04");
  EXPECT_EQ(s.customer, std::string(kDash));
  EXPECT_EQ(s.dwt_status, "submitted");
}

TEST(DwtReadiness, RulesInOrder) {
  struct Case {
    const char* name;
    // Picks both the starting row and the normaliser, since the two kinds read different keys.
    bool docket;
    Edit edit;
    // Rule numbers for messages(), in the order the validator must report them.
    std::initializer_list<int> errors, warnings;
  };
  const Edit none = [](Record&) {};
  // Choosing between two keys and judging the chosen value are separate steps. A licence of three
  // spaces is still chosen over a filled waste_license_no and then fails as blank, giving rule 3,
  // while an absent one lets the other stand in. Carrier name and e-mail accept white space.
  // Weights of 0, -5 and "1,000" all break rule 9, but the text "0.5" passes. The text "false"
  // counts as hazardous. A hazardous docket gets 11 and 12 even with both codes in its columns.
  // The empty row has no hazard flag, so it warns of 10 and 13 alone.
  const Case cases[] = {
      {"ready wtn", false, none, {}, {}},
      {"ready docket", true, none, {}, {}},
      {"carrier name missing", false, erase_at("carrier_details", "name"), {1}, {}},
      {"carrier name white space is set", false, set_at("/carrier_details/name", "   "), {}, {}},
      {"haulier name stands in",
       false,
       all_of({erase_at("carrier_details", "name"), set_at("/haulier_name", "H")}),
       {},
       {}},
      {"docket without haulier", true, set_at("/haulier_name", ""), {1}, {}},
      {"vehicle from transfer details",
       false,
       all_of({erase_at("carrier_details", "vehicle_reg"), set_at("/transfer_details/vehicle_reg", "X1")}),
       {},
       {}},
      {"no vehicle anywhere", false, erase_at("carrier_details", "vehicle_reg"), {2}, {}},
      {"docket vehicle null", true, set_at("/vehicle_reg", nullptr), {2}, {}},
      {"blank licence hides the waste licence",
       false,
       all_of({set_at("/consignee_details/license_no", "   "),
               set_at("/consignee_details/waste_license_no", "EPR/1")}),
       {3},
       {}},
      {"waste licence stands in",
       false,
       all_of({erase_at("consignee_details", "license_no"),
               set_at("/consignee_details/waste_license_no", "EPR/1")}),
       {},
       {}},
      {"no licence", false, erase_at("consignee_details", "license_no"), {3}, {}},
      {"e-mail from email",
       false,
       all_of({erase_at("consignee_details", "contact_email"), set_at("/consignee_details/email", "a@b")}),
       {},
       {}},
      {"e-mail white space is set", false, set_at("/consignee_details/contact_email", " "), {}, {}},
      {"no e-mail", false, erase_at("consignee_details", "contact_email"), {4}, {}},
      {"blank address", false, set_at("/consignee_details/address", "\xC2\xA0 "), {5}, {}},
      {"no postcode", false, erase_at("consignee_details", "postcode"), {6}, {}},
      {"no consignee at all", false, erase_at("", "consignee_details"), {3, 4, 5, 6}, {}},
      {"blank ewc hides the column",
       false,
       all_of({set_at("/waste_details/waste_ewc", "  "), set_at("/ewc_code", "17 05 04")}),
       {7},
       {}},
      {"ewc column stands in",
       false,
       all_of({erase_at("waste_details", "waste_ewc"), set_at("/ewc_code", "17 05 04")}),
       {},
       {}},
      {"docket without ewc", true, set_at("/ewc_code", nullptr), {7}, {}},
      {"description from waste_description",
       false,
       all_of({erase_at("waste_details", "waste_name"), set_at("/waste_details/waste_description", "d")}),
       {},
       {}},
      {"no description", false, erase_at("waste_details", "waste_name"), {8}, {}},
      {"docket description from column",
       true,
       all_of({set_at("/product_name", ""), set_at("/waste_description", "Soil")}),
       {},
       {}},
      {"docket no description", true, set_at("/product_name", ""), {8}, {}},
      {"zero weight", false, set_at("/transfer_details/net_weight", 0), {9}, {}},
      {"negative weight", false, set_at("/transfer_details/net_weight", -5), {9}, {}},
      {"unreadable weight", false, set_at("/transfer_details/net_weight", "1,000"), {9}, {}},
      {"text weight", false, set_at("/transfer_details/net_weight", "0.5"), {}, {}},
      {"blank carrier licence hides the carrier no",
       false,
       all_of(
           {set_at("/carrier_details/license_no", "   "), set_at("/carrier_details/waste_carrier_no", "C")}),
       {},
       {10}},
      {"carrier no stands in",
       false,
       all_of({erase_at("carrier_details", "license_no"), set_at("/carrier_details/waste_carrier_no", "C")}),
       {},
       {}},
      {"no carrier licence", false, erase_at("carrier_details", "license_no"), {}, {10}},
      {"hazardous without codes", false, set_at("/waste_details/is_hazardous", true), {}, {11, 12}},
      {"hazardous text false counts", false, set_at("/waste_details/is_hazardous", "false"), {}, {11, 12}},
      {"hazardous with codes",
       false,
       all_of({set_at("/waste_details/is_hazardous", true),
               set_at("/waste_details/hazardous_waste_consignment_code", "ACM/123"),
               set_at("/waste_details/hazardous_property_code", Record::array({"HP4"}))}),
       {},
       {}},
      {"hazardous with empty HP list",
       false,
       all_of({set_at("/waste_details/is_hazardous", true),
               set_at("/waste_details/hazardous_waste_consignment_code", "ACM/123"),
               set_at("/waste_details/hazardous_property_code", Record::array())}),
       {},
       {12}},
      {"wtn flag read from details only", false, set_at("/is_hazardous", true), {}, {}},
      {"hazardous docket always warns",
       true,
       all_of({set_at("/is_hazardous", true), set_at("/hazardous_waste_consignment_code", "X"),
               set_at("/hazardous_property_code", Record::array({"HP4"}))}),
       {},
       {11, 12}},
      {"disposal code stands in",
       false,
       all_of({erase_at("waste_details", "recovery_code"), set_at("/waste_details/disposal_code", "D1")}),
       {},
       {}},
      {"recovery column stands in",
       false,
       all_of({erase_at("waste_details", "recovery_code"), set_at("/recovery_code", "R13")}),
       {},
       {}},
      {"no recovery code", false, erase_at("waste_details", "recovery_code"), {}, {13}},
      {"no waste details", false, erase_at("", "waste_details"), {7, 8}, {13}},
      {"waste details null", false, set_at("/waste_details", nullptr), {7, 8}, {13}},
      {"rules 1, 9 and 13",
       false,
       all_of({erase_at("carrier_details", "name"), set_at("/transfer_details/net_weight", nullptr),
               erase_at("waste_details", "recovery_code")}),
       {1, 9},
       {13}},
      {"empty row", false, [](Record& r) { r = Record::object(); }, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record row = c.docket ? ready_docket() : ready_wtn();
    // The edit goes in before normalising, so it passes through the same key choices as a stored
    // row.
    c.edit(row);
    DwtRecord rec = c.docket ? _normalize_dwt_docket(row) : _normalize_dwt_wtn(row);
    Readiness got = _validate_dwt_readiness(rec);
    // Whole lists are compared, so an extra message or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(got.errors, messages(c.errors));
    EXPECT_EQ(got.warnings, messages(c.warnings));
    // Errors outrank warnings: the case with rules 1, 9 and 13 has status "errors", though its
    // warning is still listed.
    const char* want_status = c.errors.size() ? "errors" : c.warnings.size() ? "warnings" : "ready";
    EXPECT_EQ(got.status, want_status);
  }
}

TEST(DwtReadiness, NanWeightIsNotAWeight) {
  DwtRecord rec = _normalize_dwt_wtn(ready_wtn());
  // Set on the record, since JSON has no number for it. Comparisons with NaN are false, so a plain
  // test for net_kg <= 0 would let it through; rule 9 has to catch it all the same.
  rec.net_kg = std::nan("");
  EXPECT_EQ(_validate_dwt_readiness(rec).errors, messages({9}));
}

// Name or licence is enough, each compared after trimming and lower-casing: " epr/ab1 " matches
// "EPR/AB1" although the names differ. Two empty licences are not a match. A profile with neither
// value, whether absent, null or blank, puts no limit on the receiver, so any record matches it;
// once it has one value, a record must equal something.
TEST(DwtReceiverMatch, ByNameOrLicence) {
  struct Case {
    const char* name;
    Record profile;
    const char* consignee_name;
    const char* consignee_license;
    bool want;
  };
  const Case cases[] = {
      {"name trimmed and lower-cased",
       {{"company_name", "  Acme Ltd  "}, {"waste_license_no", ""}},
       "ACME LTD",
       "",
       true},
      {"no consignee name", {{"company_name", "  Acme Ltd  "}, {"waste_license_no", ""}}, "", "", false},
      {"other name", {{"company_name", "Acme Ltd"}}, "Acme Limited", "", false},
      {"no profile values", Record::object(), "Anyone", "X", true},
      {"null profile values", {{"company_name", nullptr}, {"waste_license_no", nullptr}}, "", "", true},
      {"blank profile values", {{"company_name", " \xC2\xA0"}, {"waste_license_no", "\t"}}, "", "", true},
      {"licence matches though names differ",
       {{"company_name", "Acme Ltd"}, {"waste_license_no", "EPR/AB1"}},
       "Other Site",
       " epr/ab1 ",
       true},
      {"empty licences do not match",
       {{"company_name", "Acme Ltd"}, {"waste_license_no", ""}},
       "Other",
       "",
       false},
      {"licence only profile", {{"waste_license_no", "EPR/AB1"}}, "Acme Ltd", "EPR/AB2", false},
      {"Unicode lower-casing", {{"company_name", "\xC3\x84RGER GmbH"}}, "\xC3\xA4rger gmbh", "", true},
      {"no fuzzy match", {{"company_name", "Acme"}}, "Acme Ltd", "", false},
  };
  for (const auto& c : cases) {
    // A new record for each case, with just the two consignee fields filled in; the match needs no
    // others.
    DwtRecord rec;
    rec.consignee_name = c.consignee_name;
    rec.consignee_license = c.consignee_license;
    EXPECT_EQ(_dwt_is_receiver_match(rec, c.profile), c.want) << c.name;
  }
}

TEST(DwtReceiverMatch, UsesNormalisedConsignee) {
  // The name match works because business_name reaches consignee_name. The licence match fails
  // although row and profile hold the same number: the normaliser leaves consignee_license empty
  // for this docket. Reading waste_license_no there would change who counts as receiver.
  Record row = ready_docket();  // consignee by business name, licence only as waste_license_no
  DwtRecord rec = _normalize_dwt_docket(row);
  EXPECT_TRUE(_dwt_is_receiver_match(rec, Record{{"company_name", "tip site"}}));
  EXPECT_FALSE(_dwt_is_receiver_match(rec, Record{{"waste_license_no", "EPR/AB1234"}}));
}

TEST(DwtStatus, LabelsAndColours) {
  struct Case {
    const char* value;
    const char* label;
    const char* colour;
  };
  // An unknown status is shown as it stands, in the muted colour. For "Submitted" the label looks
  // right either way, so it is the colour that proves the lookup is case-sensitive: MUTED instead
  // of GREEN.
  const Case cases[] = {
      {"pending", "Pending", "MUTED"},     {"submitted", "Submitted", "GREEN"},
      {"error", "Error", "RED"},           {"pending_resubmission", "Edited - Resubmit", "AMBER"},
      {"queued", "queued", "MUTED"},       {"", "", "MUTED"},
      {"Submitted", "Submitted", "MUTED"},  // values are exact
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dwt_status_label(c.value), c.label) << c.value;
    EXPECT_EQ(dwt_status_colour(c.value), c.colour) << c.value;
  }
}
