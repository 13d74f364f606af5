/*
 * Checks how a staged row, a template and a company profile become the five detail blocks of a
 * waste transfer note, and how those blocks and the signatures end up in one finished row. Inputs
 * and expected results are mostly JSON records; the tests alter copies of one complete row and
 * pass them through a shared helper with a fixed clock. Each party and the waste block has several
 * possible sources, and the case tables pin down which source wins and what fills a field that the
 * winner leaves empty. Most party checks compare whole blocks, so a stray or lost key fails too.
 */
#include "data/wtn_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwick;
using namespace std::chrono;

namespace {

Record J(const std::string& text) { return Record::parse(text); }

// Returns the keys in iteration order, without sorting. The lists expected below are not
// alphabetical, so these checks hold only while Record iterates in the order in which keys were
// inserted.
std::vector<std::string> keys_of(const Record& r) {
  std::vector<std::string> k;
  for (const auto& [key, v] : r.items()) k.push_back(key);
  return k;
}

// The fixed clock has a microsecond part, so the fallback date shows all six fraction digits.
// Dates read from a row have no fraction, so the text alone tells which path ran. kNowText spells
// the same instant and must change together with this value.
const UtcTime kNow = sys_days{2026y / January / 2} + 3h + 4min + 5s + 123456us;
const char* const kNowText = "2026-01-02T03:04:05.123456+00:00";

// Wraps the row fields under mapped_data, which is where the builder looks for them. The id is
// only a filler and no test reads it.
Record staged(const Record& mapped) { return Record{{"id", "s-1"}, {"mapped_data", mapped}}; }

// A row with every field that the blocks draw on. The arrival time of 23:30 is close to midnight,
// so a zone shift of an hour would move the day and show up. The consignee differs from the
// company in profile(), which lets tests tell the two sources apart. Tests blank or erase single
// fields in a copy.
Record full_row() {
  return J(
      R"({"company_name": "Acme Builders", "haulier_name": "Fast Haul", "consignee_name": "Row Consignee",
               "product_name": "Mixed Soil", "product_code": "17 05 04", "gross_weight": 20000.0,
               "tare_weight": 7660.0, "net_weight": 12340.0, "date_in": "2025-03-04T23:30:00", "date_out": "",
               "ticket_id": "T-100", "vehicle_reg": "AB12 CDE", "comments": "wet load"})");
}

// The own company. Its licence number and carrier number differ, so a block that picks the wrong
// one is noticed, and its country differs from the fixed text "England and Wales" used as the last
// resort.
Record profile() {
  return J(
      R"({"company_name": "Own Site Ltd", "business_address": "1 Yard Lane", "business_postcode": "OW1 1AA",
               "sic_code": "38110", "waste_license_no": "EPR/AB123", "waste_carrier_no": "CBDU999",
               "contact_email": "office@own.example", "legislative_country": "Wales"})");
}

// Builds a linked customer whose values all carry the tag, apart from the roles. With tag "P" the
// name is "P Cust" and the postcode "P1 1AA", so an expected block shows at once which customer it
// came from.
Record customer(const std::string& tag) {
  return Record{{"id", "c-" + tag},
                {"business_name", tag + " Cust"},
                {"address", tag + " Street"},
                {"postcode", tag + "1 1AA"},
                {"sic_code", tag + "-SIC"},
                {"waste_license_no", tag + "-LIC"},
                {"waste_carrier_no", tag + "-CBDU"},
                {"default_email", tag + "@cust.example"},
                {"roles", Record::array({"Waste Producer"})}};
}

// Passes kNow explicitly, so a row without a readable date still gives the same result on every
// run. The arguments are row fields, template, profile.
Record build(const Record& mapped, const Record& tmpl, const Record& prof) {
  return build_wtn_from_template(staged(mapped), tmpl, prof, kNow);
}

}  // namespace

// Comparing the key lists as vectors makes a missing, extra or moved key fail. The three party
// blocks are not alike: only the producer has sic_code and producer_type, and only the consignee
// has rps_numbers.
TEST(WtnBuilder, ShapeAndKeyOrder) {
  Record w = build(full_row(), Record::object(), profile());
  EXPECT_EQ(keys_of(w), (std::vector<std::string>{"producer_details", "carrier_details", "consignee_details",
                                                  "waste_details", "transfer_details"}));
  EXPECT_EQ(keys_of(w["producer_details"]),
            (std::vector<std::string>{"name", "address", "postcode", "sic_code", "license_no", "email",
                                      "producer_type"}));
  EXPECT_EQ(keys_of(w["carrier_details"]),
            (std::vector<std::string>{"name", "address", "postcode", "license_no", "email"}));
  EXPECT_EQ(keys_of(w["consignee_details"]),
            (std::vector<std::string>{"name", "address", "postcode", "license_no", "email", "rps_numbers"}));
  EXPECT_EQ(
      keys_of(w["waste_details"]),
      (std::vector<std::string>{
          "waste_ewc", "waste_name", "waste_description", "physical_form", "waste_contained", "recovery_code",
          "is_hazardous", "hazardous_waste_consignment_code", "hazardous_property_code",
          "special_handling_requirements", "contains_pops", "source_of_components", "pops_components"}));
  EXPECT_EQ(
      keys_of(w["transfer_details"]),
      (std::vector<std::string>{"transfer_date", "vehicle_reg", "gross_weight", "tare_weight", "net_weight",
                                "weighbridge_docket", "comments", "legislative_country"}));
}

// An empty object and null must mean the same, both for the template and for the profile. Names
// then come from the row, while addresses, numbers and emails stay empty text rather than null or
// a missing key.
TEST(WtnBuilder, NoTemplateAndEmptyProfile) {
  for (const Record& none : {Record::object(), Record(nullptr)}) {
    Record w = build(full_row(), none, none);
    EXPECT_EQ(w["producer_details"],
              J(R"({"name": "Acme Builders", "address": "", "postcode": "", "sic_code": "",
                                            "license_no": "", "email": "", "producer_type": "Producer"})"));
    EXPECT_EQ(w["carrier_details"],
              J(R"({"name": "Fast Haul", "address": "", "postcode": "", "license_no": "", "email": ""})"));
    // The receiving site is the own company, even an unknown one: not the row's consignee.
    EXPECT_EQ(w["consignee_details"], J(R"({"name": "", "address": "", "postcode": "", "license_no": "",
                                             "email": "", "rps_numbers": []})"));
    // The row's product code lands in waste_description, and waste_ewc stays empty even though the
    // code "17 05 04" is there. Form and container get the fixed values "Solid" and "LOO".
    EXPECT_EQ(w["waste_details"],
              J(R"({"waste_ewc": "", "waste_name": "Mixed Soil", "waste_description": "17 05 04",
                    "physical_form": "Solid", "waste_contained": "LOO", "recovery_code": "", "is_hazardous": false,
                    "hazardous_waste_consignment_code": "", "hazardous_property_code": [],
                    "special_handling_requirements": "", "contains_pops": false, "source_of_components": "",
                    "pops_components": []})"));
    EXPECT_EQ(
        w["transfer_details"],
        J(R"({"transfer_date": "2025-03-04T00:00:00+00:00", "vehicle_reg": "AB12 CDE", "gross_weight": 20000.0,
                    "tare_weight": 7660.0, "net_weight": 12340.0, "weighbridge_docket": "T-100",
                    "comments": "wet load", "legislative_country": "England and Wales"})"));
    // The signatures take the finished transfer date as text. A date is passed here, yet the
    // blocks keep a null date, because without a template no party is signed.
    Record sig = build_signatures(none, w["transfer_details"]["transfer_date"].get<std::string>());
    for (const char* party : {"producer", "carrier", "consignee"})
      EXPECT_EQ(sig[party], J(R"({"name": "", "date": null, "signatureData": null, "hasSigned": false})"))
          << party;
  }
}

// Covers each way the row can be unusable: mapped_data missing, null, a text or an array, and the
// staged record itself null or an array. All of them must act like an empty row instead of
// throwing.
TEST(WtnBuilder, EmptyInputsNeverFail) {
  const Record inputs[] = {Record::object(),
                           Record(nullptr),
                           Record{{"mapped_data", nullptr}},
                           Record{{"mapped_data", "text"}},
                           Record{{"mapped_data", Record::array({1})}},
                           Record::array()};
  for (const Record& rec : inputs) {
    // The template is a JSON string and the profile a number, so the lookups in both must also
    // cope with values that are not objects.
    Record w = build_wtn_from_template(rec, Record("junk"), Record(5), kNow);
    EXPECT_EQ(w["producer_details"]["name"], "") << rec.dump();
    EXPECT_EQ(w["carrier_details"]["name"], "") << rec.dump();
    EXPECT_EQ(w["waste_details"]["physical_form"], "Solid") << rec.dump();
    EXPECT_EQ(w["transfer_details"]["transfer_date"], kNowText) << rec.dump();
    EXPECT_EQ(w["transfer_details"]["net_weight"], "") << rec.dump();
    EXPECT_EQ(w["transfer_details"]["legislative_country"], "England and Wales") << rec.dump();
  }
}

// The order of sources is own-site flag, linked customer, manual override, then the row's company.
// The winner supplies the whole block, so gaps in a customer stay empty and are not filled from
// the override or the row. The one exception is the name of an override, which falls back to the
// row's company.
TEST(WtnBuilder, ProducerSources) {
  Record own = profile();
  struct Case {
    const char* what;
    Record tmpl;
    Record mapped;
    Record prof;
    Record expected;
  };
  Record row = full_row();
  Record no_company = row;
  // With the company blank, an override without a name has nothing left to fall back to, so the
  // name ends up empty and not "Own Site Ltd".
  no_company["company_name"] = "";
  // Mixes real values with empty text and null, which both count as not given. On the full row the
  // name "" becomes "Acme Builders", the address is taken as written, and the null postcode
  // becomes "".
  const Record override_partial =
      J(R"({"name": "", "address": "9 Manual Rd", "postcode": null, "sic_code": "12345",
                                        "license_no": "", "email": "m@manual.example"})");
  // Some cases set more than one source at once to prove which one wins. An own-site flag with an
  // empty profile still wins and gives empty details. The last override asks for producer_type
  // "Other", but the block keeps the fixed "Producer".
  const Case cases[] = {
      {"row company by default", Record::object(), row, own,
       J(R"({"name": "Acme Builders", "address": "", "postcode": "", "sic_code": "", "license_no": "", "email": "", "producer_type": "Producer"})")},
      {"own site whatever else is set",
       Record{{"use_own_site_as_producer", true},
              {"producer", customer("P")},
              {"producer_details_override", override_partial}},
       row, own,
       J(R"({"name": "Own Site Ltd", "address": "1 Yard Lane", "postcode": "OW1 1AA", "sic_code": "38110",
             "license_no": "EPR/AB123", "email": "office@own.example", "producer_type": "Producer"})")},
      {"own site with an empty profile gives empty details", Record{{"use_own_site_as_producer", true}}, row,
       Record::object(),
       J(R"({"name": "", "address": "", "postcode": "", "sic_code": "", "license_no": "", "email": "", "producer_type": "Producer"})")},
      {"customer before override",
       Record{{"use_own_site_as_producer", false},
              {"producer", customer("P")},
              {"producer_details_override", override_partial}},
       row, own, J(R"({"name": "P Cust", "address": "P Street", "postcode": "P1 1AA", "sic_code": "P-SIC",
             "license_no": "P-LIC", "email": "P@cust.example", "producer_type": "Producer"})")},
      {"customer with gaps gives empty text",
       Record{{"producer", J(R"({"id": "c", "business_name": "Bare", "address": null})")}}, row, own,
       J(R"({"name": "Bare", "address": "", "postcode": "", "sic_code": "", "license_no": "", "email": "", "producer_type": "Producer"})")},
      {"an empty joined record is no customer",
       Record{{"producer", Record::object()}, {"producer_details_override", override_partial}}, row, own,
       J(R"({"name": "Acme Builders", "address": "9 Manual Rd", "postcode": "", "sic_code": "12345",
             "license_no": "", "email": "m@manual.example", "producer_type": "Producer"})")},
      {"override name falls back to the row company", Record{{"producer_details_override", override_partial}},
       no_company, own,
       J(R"({"name": "", "address": "9 Manual Rd", "postcode": "", "sic_code": "12345", "license_no": "",
             "email": "m@manual.example", "producer_type": "Producer"})")},
      {"full override",
       Record{{"producer_details_override", J(R"({"name": "Man", "address": "A", "postcode": "B",
                                                                   "sic_code": "C", "license_no": "D", "email": "E",
                                                                   "producer_type": "Other"})")}},
       row, own,
       J(R"({"name": "Man", "address": "A", "postcode": "B", "sic_code": "C", "license_no": "D", "email": "E", "producer_type": "Producer"})")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build(c.mapped, c.tmpl, c.prof)["producer_details"], c.expected) << c.what;
}

// Same order of sources as for the producer, but the default name is the row's haulier and, if
// that is empty, the row's company. The license_no comes from waste_carrier_no, not from
// waste_license_no, so the own site gives "CBDU999" and not "EPR/AB123".
TEST(WtnBuilder, CarrierSources) {
  Record row = full_row();
  Record no_haulier = row;
  no_haulier["haulier_name"] = "";
  // One name is null and the other key is gone altogether, so both kinds of absence must lead to
  // an empty name.
  Record nothing = row;
  nothing["haulier_name"] = nullptr;
  nothing.erase("company_name");
  struct Case {
    const char* what;
    Record tmpl;
    Record mapped;
    Record expected;
  };
  // In the last case the override has an empty name and the haulier is blank, so the name goes
  // past both to "Acme Builders". Its sic_code is dropped, because the carrier block has no such
  // key.
  const Case cases[] = {
      {"row haulier", Record::object(), row,
       J(R"({"name": "Fast Haul", "address": "", "postcode": "", "license_no": "", "email": ""})")},
      {"company when the haulier is empty", Record::object(), no_haulier,
       J(R"({"name": "Acme Builders", "address": "", "postcode": "", "license_no": "", "email": ""})")},
      {"empty when both are", Record::object(), nothing,
       J(R"({"name": "", "address": "", "postcode": "", "license_no": "", "email": ""})")},
      {"own site uses the carrier number",
       Record{{"use_own_site_as_carrier", true}, {"carrier", customer("C")}}, row,
       J(R"({"name": "Own Site Ltd", "address": "1 Yard Lane", "postcode": "OW1 1AA", "license_no": "CBDU999",
             "email": "office@own.example"})")},
      {"customer uses its carrier number",
       Record{{"carrier", customer("C")}, {"carrier_details_override", J(R"({"name": "Ignored"})")}}, row,
       J(R"({"name": "C Cust", "address": "C Street", "postcode": "C1 1AA", "license_no": "C-CBDU",
             "email": "C@cust.example"})")},
      {"override keeps the default where empty",
       Record{{"carrier_details_override", J(R"({"name": "", "license_no": "CBDU1", "sic_code": "99"})")}},
       no_haulier,
       J(R"({"name": "Acme Builders", "address": "", "postcode": "", "license_no": "CBDU1", "email": ""})")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build(c.mapped, c.tmpl, profile())["carrier_details"], c.expected) << c.what;
}

// Unlike the other two parties, the default here is the own company and the row's consignee is
// ignored. The row's name comes into play only once an override is present.
TEST(WtnBuilder, ConsigneeSources) {
  Record row = full_row();
  Record no_consignee = row;
  no_consignee["consignee_name"] = "";
  // Only the address is filled, which shows the fallback for each field on its own. The name goes
  // to the row's consignee and then to the own company, while postcode, licence and email come
  // from the profile.
  const Record address_only = J(R"({"name": "", "address": "5 Tip Road", "postcode": "", "license_no": "",
                                    "email": "", "sic_code": ""})");
  struct Case {
    const char* what;
    Record tmpl;
    Record mapped;
    Record expected;
  };
  // Expected for the first three cases: no source, a flag set to false with nothing linked, and a
  // true flag that beats a linked customer. The number is the waste licence here, not the carrier
  // number.
  const Record own = J(R"({"name": "Own Site Ltd", "address": "1 Yard Lane", "postcode": "OW1 1AA",
                           "license_no": "EPR/AB123", "email": "office@own.example", "rps_numbers": []})");
  const Case cases[] = {
      {"no source: own company, not the row's consignee", Record::object(), row, own},
      {"flag false and nothing linked: own company", Record{{"use_own_site_as_consignee", false}}, row, own},
      {"own site flag beats a customer",
       Record{{"use_own_site_as_consignee", true}, {"consignee", customer("R")}}, row, own},
      {"customer",
       Record{{"use_own_site_as_consignee", false},
              {"consignee", customer("R")},
              {"consignee_details_override", address_only}},
       row, J(R"({"name": "R Cust", "address": "R Street", "postcode": "R1 1AA", "license_no": "R-LIC",
             "email": "R@cust.example", "rps_numbers": []})")},
      {"address-only override keeps the row's consignee and the profile's rest",
       Record{{"consignee_details_override", address_only}}, row,
       J(R"({"name": "Row Consignee", "address": "5 Tip Road", "postcode": "OW1 1AA", "license_no": "EPR/AB123",
             "email": "office@own.example", "rps_numbers": []})")},
      {"address-only override without a row consignee names the own company",
       Record{{"consignee_details_override", address_only}}, no_consignee,
       J(R"({"name": "Own Site Ltd", "address": "5 Tip Road", "postcode": "OW1 1AA", "license_no": "EPR/AB123",
             "email": "office@own.example", "rps_numbers": []})")},
      {"full override",
       Record{{"consignee_details_override", J(R"({"name": "Tip Co", "address": "A", "postcode": "B",
                                                                    "license_no": "C", "email": "D"})")}},
       row,
       J(R"({"name": "Tip Co", "address": "A", "postcode": "B", "license_no": "C", "email": "D", "rps_numbers": []})")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build(c.mapped, c.tmpl, profile())["consignee_details"], c.expected) << c.what;
}

// A pick-list waste beats an override, which beats the row's product. Each case lists only the six
// values that can vary; the remaining keys are checked in the loop as constants.
TEST(WtnBuilder, WasteSources) {
  struct Case {
    const char* what;
    Record tmpl;
    std::vector<const char*> expected;  // ewc, name, description, form, container, recovery
  };
  // The pick-list's product_ewc becomes waste_ewc and its waste_type becomes physical_form. The
  // "Rubble" case gets no help from the override's code or from the row's product, only the fixed
  // "Solid" and "LOO". In the partial override, empty or missing fields do fall back to the row,
  // so the name is "Mixed Soil", while its is_hazardous is ignored.
  const Case cases[] = {
      {"row product by default", Record::object(), {"", "Mixed Soil", "17 05 04", "Solid", "LOO", ""}},
      {"pick-list waste",
       Record{
           {"waste",
            J(R"({"id": "w", "product_ewc": "17 05 04", "waste_name": "Soil", "waste_description": "Clean soil",
                             "waste_type": "Sludge", "waste_contained": "SKI", "recovery_code": "R5"})")}},
       {"17 05 04", "Soil", "Clean soil", "Sludge", "SKI", "R5"}},
      {"pick-list waste without type, container or code",
       Record{{"waste", J(R"({"id": "w", "product_ewc": "", "waste_name": "Rubble", "waste_type": null})")},
              {"waste_details_override", J(R"({"waste_ewc": "01 01 01"})")}},
       {"", "Rubble", "", "Solid", "LOO", ""}},
      {"partial override",
       Record{{"waste_details_override",
               J(R"({"waste_ewc": "20 03 01", "waste_name": "", "physical_form": "Liquid",
                                               "recovery_code": "D1", "is_hazardous": true})")}},
       {"20 03 01", "Mixed Soil", "17 05 04", "Liquid", "LOO", "D1"}},
  };
  // The order must match the columns of Case::expected, because the loop pairs the two by index.
  const char* keys[] = {"waste_ewc",     "waste_name",      "waste_description",
                        "physical_form", "waste_contained", "recovery_code"};
  for (const auto& c : cases) {
    Record w = build(full_row(), c.tmpl, profile())["waste_details"];
    // Every case must list exactly six texts, as a shorter list would be read past its end.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(w[keys[i]], c.expected[i]) << c.what << " / " << keys[i];
    // The fixed keys never change.
    EXPECT_EQ(w["is_hazardous"], false) << c.what;
    EXPECT_EQ(w["contains_pops"], false) << c.what;
    EXPECT_EQ(w["hazardous_property_code"], Record::array()) << c.what;
    EXPECT_EQ(w["pops_components"], Record::array()) << c.what;
    EXPECT_EQ(w["hazardous_waste_consignment_code"], "") << c.what;
  }
}

// Only a row date that starts with a real day written as YYYY-MM-DD is used, and it becomes
// midnight at +00:00. Anything else gives the full clock time, not the clock's midnight.
TEST(WtnBuilder, TransferDate) {
  // What follows the first ten characters is ignored, even if it is not a time. The day must
  // exist: 29 February 2024 passes and 30 February 2025 does not. A leading space, a missing zero
  // or a number instead of text is refused. The last entry is ten bytes long like a date, but
  // holds no digits.
  const std::pair<Record, const char*> cases[] = {
      {"2025-03-04T23:30:00", "2025-03-04T00:00:00+00:00"},  // time of day dropped, no zone shift
      {"2025-03-04", "2025-03-04T00:00:00+00:00"},
      {"2025-03-04 08:15", "2025-03-04T00:00:00+00:00"},
      {"2025-03-04trailing text", "2025-03-04T00:00:00+00:00"},
      {"2024-02-29T10:00:00", "2024-02-29T00:00:00+00:00"},
      {"04/03/2025", kNowText},
      {"2025-02-30T10:00:00", kNowText},
      {"2025-3-4", kNowText},
      {"2025-03", kNowText},
      {"20250304", kNowText},
      {" 2025-03-04", kNowText},
      {"", kNowText},
      {nullptr, kNowText},
      {20250304, kNowText},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", kNowText},
  };
  for (const auto& [date_in, expected] : cases) {
    Record mapped = full_row();
    mapped["date_in"] = date_in;
    EXPECT_EQ(build(mapped, Record::object(), profile())["transfer_details"]["transfer_date"], expected)
        << date_in.dump();
  }
  // A missing key takes another path than an empty or null value, so it is checked apart from the
  // table.
  Record missing = full_row();
  missing.erase("date_in");
  EXPECT_EQ(build(missing, Record::object(), profile())["transfer_details"]["transfer_date"], kNowText);
  // A clock that falls exactly on a second still prints six fraction digits. A date read from a
  // row never has them.
  EXPECT_EQ(wtn_transfer_date("x", sys_days{2025y / March / 4}), "2025-03-04T00:00:00.000000+00:00");
}

// Leaves out the time argument, so the builder has to read the clock itself. The result is not
// known beforehand and is checked to lie between two readings taken around the call.
TEST(WtnBuilder, TransferDateWithoutAGivenTimeIsTheClock) {
  Record mapped = full_row();
  mapped["date_in"] = "";
  // Rounded down to a whole second, so a time that loses part of its fraction on the way to text
  // and back cannot fall below the lower bound.
  UtcTime before = floor<seconds>(now_utc());
  Record w = build_wtn_from_template(staged(mapped), Record::object(), Record::object());
  UtcTime after = now_utc();
  std::string text = w["transfer_details"]["transfer_date"].get<std::string>();
  // The length is 19 for date and time, 7 for the point with six digits and 6 for the offset. The
  // assertion stops the test here, since substr(26) would throw on a text shorter than that.
  ASSERT_EQ(text.size(), 32u) << text;  // YYYY-MM-DDTHH:MM:SS.ffffff+00:00
  EXPECT_EQ(text.substr(26), "+00:00");
  auto parsed = parse_iso_local(text);
  ASSERT_TRUE(parsed) << text;
  // Takes the parsed local time over as UTC without shifting it, which is right because the offset
  // was just checked to be +00:00.
  UtcTime got{parsed->time_since_epoch()};
  EXPECT_GE(got, before) << text;
  EXPECT_LE(got, after) << text;
  // A readable date needs no clock.
  mapped["date_in"] = "2025-03-04";
  EXPECT_EQ(build_wtn_from_template(staged(mapped), Record::object(),
                                    Record::object())["transfer_details"]["transfer_date"],
            "2025-03-04T00:00:00+00:00");
}

// Zero, missing and unreadable weights all become empty text. Other numbers pass through, negative
// ones included, and keep their type. Numeric text is converted with spaces around it ignored, so
// " 800 " gives 800.0, but "1,234.5" is refused because of the comma. A boolean is not a weight,
// not even true.
TEST(WtnBuilder, Weights) {
  const std::pair<Record, Record> cases[] = {
      {12340.0, 12340.0}, {0.0, ""},    {0, ""},         {nullptr, ""},        {"", ""},
      {-5.0, -5.0},       {1500, 1500}, {0.25, 0.25},    {"12340.5", 12340.5}, {" 800 ", 800.0},
      {"0", ""},          {"n/a", ""},  {"1,234.5", ""}, {false, ""},          {true, ""},
  };
  for (const auto& [in, out] : cases) {
    Record mapped = full_row();
    // The same input goes into all three fields, which proves that they share one rule. Net weight
    // is not worked out from the other two: 5 minus 5 style sums play no part here.
    mapped["gross_weight"] = in;
    mapped["tare_weight"] = in;
    mapped["net_weight"] = in;
    Record t = build(mapped, Record::object(), profile())["transfer_details"];
    for (const char* k : {"gross_weight", "tare_weight", "net_weight"}) {
      EXPECT_EQ(t[k], out) << k << " from " << in.dump();
      // Equal values can still differ in type, such as 1500 and 1500.0, and that would change the
      // text sent out. Hence the type is compared as well.
      EXPECT_EQ(t[k].type(), out.type()) << k << " from " << in.dump();
    }
  }
  Record absent = full_row();
  absent.erase("net_weight");
  EXPECT_EQ(build(absent, Record::object(), profile())["transfer_details"]["net_weight"], "");
  // 12340.0 stays a fractional number on the wire.
  EXPECT_EQ(build(full_row(), Record::object(), profile())["transfer_details"]["net_weight"].dump(),
            "12340.0");
}

// The country is taken from the template's transfer_defaults, then from the profile, then from the
// fixed text. Empty text counts as not given at each stage.
TEST(WtnBuilder, TransferTextsAndCountry) {
  Record prof = profile();
  Record no_country = prof;
  no_country["legislative_country"] = "";
  struct Case {
    const char* what;
    Record tmpl;
    Record prof;
    const char* country;
  };
  // Null, empty or unrelated transfer_defaults must all fall through to the profile. With an empty
  // template country the result is "Wales", and only when the profile has none either does it
  // become "England and Wales".
  const Case cases[] = {
      {"template default first", Record{{"transfer_defaults", {{"legislative_country", "Scotland"}}}}, prof,
       "Scotland"},
      {"empty template country", Record{{"transfer_defaults", {{"legislative_country", ""}}}}, prof, "Wales"},
      {"null transfer defaults", Record{{"transfer_defaults", nullptr}}, prof, "Wales"},
      {"empty transfer defaults", Record{{"transfer_defaults", Record::object()}}, prof, "Wales"},
      {"other keys only", Record{{"transfer_defaults", {{"web_only", 1}}}}, prof, "Wales"},
      {"profile country", Record::object(), prof, "Wales"},
      {"fixed text last", Record::object(), no_country, "England and Wales"},
      {"empty profile", Record{{"transfer_defaults", nullptr}}, Record::object(), "England and Wales"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build(full_row(), c.tmpl, c.prof)["transfer_details"]["legislative_country"], c.country)
        << c.what;

  // Empty, null and missing are spread over three fields, and each must come out as empty text.
  Record sparse = full_row();
  sparse["vehicle_reg"] = "";
  sparse["ticket_id"] = nullptr;
  sparse.erase("comments");
  Record t = build(sparse, Record::object(), prof)["transfer_details"];
  EXPECT_EQ(t["vehicle_reg"], "");
  EXPECT_EQ(t["weighbridge_docket"], "");
  EXPECT_EQ(t["comments"], "");
}

// A party counts as signed only if its own flag is set and the shared config has a print name. The
// drawing is optional. One config serves all three parties, so they differ only by their flags.
TEST(WtnBuilder, SignatureBlocks) {
  const std::string date = "2025-03-04T00:00:00+00:00";
  const Record unsigned_block = J(R"({"name": "", "date": null, "signatureData": null, "hasSigned": false})");
  // Builds the expected signed block. The date is the one passed to build_signatures, and sig is
  // either null or the drawing's text, which must arrive unchanged.
  auto signed_block = [&](const Record& sig) {
    return Record{{"name", "J Smith"}, {"date", date}, {"signatureData", sig}, {"hasSigned", true}};
  };
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  struct Case {
    const char* what;
    Record tmpl;
    Record producer, carrier, consignee;
  };
  // A drawing alone is not enough: with an empty print name the party stays unsigned even though
  // its flag is set. An empty drawing becomes null in the block, not empty text.
  const Case cases[] = {
      {"no template", Record::object(), unsigned_block, unsigned_block, unsigned_block},
      {"carrier pre-signed without a drawing",
       Record{{"pre_sign_carrier", true},
              {"pre_sign_config", {{"print_name", "J Smith"}, {"signature_data_url", nullptr}}}},
       unsigned_block, signed_block(nullptr), unsigned_block},
      {"all three with a drawing",
       Record{{"pre_sign_producer", true},
              {"pre_sign_carrier", true},
              {"pre_sign_consignee", true},
              {"pre_sign_config", {{"print_name", "J Smith"}, {"signature_data_url", png}}}},
       signed_block(png), signed_block(png), signed_block(png)},
      {"an empty drawing counts as none",
       Record{{"pre_sign_consignee", true},
              {"pre_sign_config", {{"print_name", "J Smith"}, {"signature_data_url", ""}}}},
       unsigned_block, unsigned_block, signed_block(nullptr)},
      {"no print name: not signed",
       Record{{"pre_sign_producer", true},
              {"pre_sign_config", {{"print_name", ""}, {"signature_data_url", png}}}},
       unsigned_block, unsigned_block, unsigned_block},
      {"no config: not signed", Record{{"pre_sign_producer", true}, {"pre_sign_config", nullptr}},
       unsigned_block, unsigned_block, unsigned_block},
      {"flags off", Record{{"pre_sign_config", {{"print_name", "J Smith"}, {"signature_data_url", png}}}},
       unsigned_block, unsigned_block, unsigned_block},
  };
  for (const auto& c : cases) {
    Record s = build_signatures(c.tmpl, date);
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"producer", "carrier", "consignee"})) << c.what;
    EXPECT_EQ(s["producer"], c.producer) << c.what;
    EXPECT_EQ(s["carrier"], c.carrier) << c.what;
    EXPECT_EQ(s["consignee"], c.consignee) << c.what;
    EXPECT_EQ(keys_of(s["carrier"]), (std::vector<std::string>{"name", "date", "signatureData", "hasSigned"}))
        << c.what;
  }
}

// Runs both steps in order: first the details, then the row built from them. The template is
// needed twice, because the signatures are made only in the second step.
TEST(WtnBuilder, WtnRow) {
  Record tmpl{{"pre_sign_consignee", true},
              {"pre_sign_config", {{"print_name", "J Smith"}, {"signature_data_url", nullptr}}}};
  Record mapped = full_row();
  // An unreadable date forces the clock fallback, so the transfer date becomes kNowText and can be
  // recognised again in the signature.
  mapped["date_in"] = "bad";
  Record details = build(mapped, tmpl, profile());
  Record row = build_wtn_row("user-1", "admin-1", "OWN-000123", details, tmpl);
  EXPECT_EQ(keys_of(row), (std::vector<std::string>{
                              "user_id", "created_by", "primary_admin_id", "note_number", "note_type",
                              "status", "producer_details", "carrier_details", "consignee_details",
                              "waste_details", "transfer_details", "signatures", "dwt_status", "dwt_id"}));
  EXPECT_EQ(row["user_id"], "user-1");
  // The first argument fills both user_id and created_by, while the admin id goes only to
  // primary_admin_id.
  EXPECT_EQ(row["created_by"], "user-1");
  EXPECT_EQ(row["primary_admin_id"], "admin-1");
  EXPECT_EQ(row["note_number"], "OWN-000123");
  EXPECT_EQ(row["note_type"], "single");
  EXPECT_EQ(row["status"], "complete");
  EXPECT_EQ(row["dwt_status"], "pending");
  EXPECT_TRUE(row["dwt_id"].is_null());
  // The detail blocks must be carried over unchanged.
  for (const char* k :
       {"producer_details", "carrier_details", "consignee_details", "waste_details", "transfer_details"})
    EXPECT_EQ(row[k], details[k]) << k;
  // The signed block carries exactly the transfer date text, here the fallback clock time.
  EXPECT_EQ(row["signatures"]["consignee"]["date"], kNowText);
  // Only the consignee's flag is set in the template, so the producer must stay unsigned although
  // the print name is there.
  EXPECT_EQ(row["signatures"]["consignee"]["hasSigned"], true);
  EXPECT_EQ(row["signatures"]["producer"]["hasSigned"], false);
}
