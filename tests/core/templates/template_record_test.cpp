/*
 * Checks the life of a template record: its start values, its loading into the editor, and the
 * payload made when it is duplicated. A stored fixture with bookkeeping columns and joined records
 * goes through load_editor_template, which keeps only the editor fields, and through
 * duplicate_template_payload, which keeps nearly everything else as well. Key order counts as much
 * as content here, so keys are compared as sequences. The option lists and their label lookup are
 * checked at the end.
 */
#include "templates/template_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

Record J(const char* text) { return Record::parse(text); }

// Record keeps keys in insertion order, so comparing this list tests the order of the fields as
// well as their presence.
std::vector<std::string> keys_of(const Record& r) {
  std::vector<std::string> k;
  for (const auto& [key, v] : r.items()) k.push_back(key);
  return k;
}

// Order matters, since tests compare this list element by element with keys_of. A field added to
// the editor template has to be added here at the same position, and its start value belongs in
// the table of the first test.
const std::vector<std::string> kEditorFields{"name",
                                             "description",
                                             "is_active",
                                             "wtn_type",
                                             "season_ticket_id",
                                             "matching_rules",
                                             "priority",
                                             "producer_customer_id",
                                             "producer_details_override",
                                             "use_own_site_as_producer",
                                             "carrier_customer_id",
                                             "carrier_details_override",
                                             "use_own_site_as_carrier",
                                             "consignee_customer_id",
                                             "consignee_details_override",
                                             "use_own_site_as_consignee",
                                             "waste_id",
                                             "waste_details_override",
                                             "transfer_defaults",
                                             "pre_sign_producer",
                                             "pre_sign_carrier",
                                             "pre_sign_consignee",
                                             "pre_sign_config"};

// A template as Import Review loads it: all columns plus the joined records.
Record stored_template() {
  // The keys "web_only" and "pen" are not part of the start values; they show whether unknown keys
  // inside nested records are kept. Some joined records are null and some are filled, so that
  // dropping them is tested for both.
  return J(R"({
    "id": "t-1", "user_id": "u-1", "primary_admin_id": "a-1",
    "created_at": "2025-01-01T00:00:00+00:00", "updated_at": "2025-01-02T00:00:00+00:00",
    "times_used": 7, "last_used_at": "2025-02-01T10:00:00+00:00",
    "name": "Skip Hire", "description": "line one\nline two", "is_active": true,
    "wtn_type": "season_ticket_docket", "season_ticket_id": "st-9",
    "matching_rules": [{"field": "company_name", "operator": "equals", "value": "acme"}],
    "priority": 5,
    "producer_customer_id": "c-1", "producer_details_override": null, "use_own_site_as_producer": false,
    "carrier_customer_id": null,
    "carrier_details_override": {"name": "Haul Co", "email": "", "address": "", "postcode": "", "license_no": "CBDU1", "sic_code": ""},
    "use_own_site_as_carrier": false,
    "consignee_customer_id": null, "consignee_details_override": null, "use_own_site_as_consignee": true,
    "waste_id": "w-1", "waste_details_override": null,
    "transfer_defaults": {"legislative_country": "Scotland", "web_only": 3},
    "pre_sign_producer": true, "pre_sign_carrier": false, "pre_sign_consignee": true,
    "pre_sign_config": {"print_name": "J Smith", "signature_data_url": "data:image/png;base64,AA==", "pen": "blue"},
    "producer": {"id": "c-1", "business_name": "Acme"}, "carrier": null, "consignee": null,
    "waste": {"id": "w-1", "waste_name": "Soil"},
    "season_ticket": {"id": "st-9", "note_number": "ST-1"}
  })");
}

}  // namespace

TEST(TemplateRecord, InitialTemplateHasTheEditorFieldsAndStartValues) {
  EXPECT_EQ(keys_of(INITIAL_TEMPLATE), kEditorFields);
  // Holds one start value per editor field. The consignee's own-site flag is the only one of the
  // three that starts true.
  const std::pair<const char*, Record> start[] = {
      {"name", ""},
      {"description", ""},
      {"is_active", true},
      {"wtn_type", "single"},
      {"season_ticket_id", nullptr},
      {"matching_rules", Record::array()},
      {"priority", 0},
      {"producer_customer_id", nullptr},
      {"producer_details_override", nullptr},
      {"use_own_site_as_producer", false},
      {"carrier_customer_id", nullptr},
      {"carrier_details_override", nullptr},
      {"use_own_site_as_carrier", false},
      {"consignee_customer_id", nullptr},
      {"consignee_details_override", nullptr},
      {"use_own_site_as_consignee", true},
      {"waste_id", nullptr},
      {"waste_details_override", nullptr},
      {"transfer_defaults", Record::object()},
      {"pre_sign_producer", false},
      {"pre_sign_carrier", false},
      {"pre_sign_consignee", false},
      {"pre_sign_config", J(R"({"print_name": "", "signature_data_url": null})")},
  };
  // Access by at() throws for a missing key, so a lost field shows up as a failure instead of
  // being read as null.
  for (const auto& [key, value] : start) EXPECT_EQ(INITIAL_TEMPLATE.at(key), value) << key;
  // The order inside the nested config is checked separately, because the value comparison above
  // is not a dependable test of key order.
  EXPECT_EQ(keys_of(INITIAL_TEMPLATE.at("pre_sign_config")),
            (std::vector<std::string>{"print_name", "signature_data_url"}));
  // Record treats 0 and 0.0 as equal, so the table above would accept a float; this line insists
  // on an integer.
  EXPECT_TRUE(INITIAL_TEMPLATE.at("priority").is_number_integer());
}

TEST(TemplateRecord, NewTemplateIsADeepCopy) {
  Record t = new_template();
  EXPECT_EQ(t, INITIAL_TEMPLATE);
  // The three changes go into nested containers, one array and two objects, because that is where
  // a copy sharing data with the constant would leak the edits back.
  t["matching_rules"].push_back(new_matching_rule());
  t["pre_sign_config"]["print_name"] = "X";
  t["transfer_defaults"]["legislative_country"] = "Wales";
  EXPECT_TRUE(INITIAL_TEMPLATE.at("matching_rules").empty());
  EXPECT_EQ(INITIAL_TEMPLATE.at("pre_sign_config").at("print_name"), "");
  EXPECT_TRUE(INITIAL_TEMPLATE.at("transfer_defaults").empty());
  // A second call after the edits must still give the untouched start values.
  EXPECT_EQ(new_template(), INITIAL_TEMPLATE);
}

TEST(TemplateRecord, NewMatchingRule) {
  // The compact dump checks the keys, their order and their defaults in one comparison.
  EXPECT_EQ(new_matching_rule().dump(), R"({"field":"company_name","operator":"contains","value":""})");
}

TEST(TemplateRecord, EditorLoadTakesTheTwentyThreeFieldsOnly) {
  Record stored = stored_template();
  Record t = load_editor_template(stored);
  EXPECT_EQ(keys_of(t), kEditorFields);
  // Each value must equal the stored one, nulls included: "carrier_customer_id" is null in the
  // fixture and must stay null rather than take a default.
  for (const auto& key : kEditorFields) EXPECT_EQ(t.at(key), stored.at(key)) << key;
  // Keys the web application added inside the shared records survive a round trip.
  EXPECT_EQ(t.at("transfer_defaults").at("web_only"), 3);
  EXPECT_EQ(t.at("pre_sign_config").at("pen"), "blue");
}

TEST(TemplateRecord, EditorLoadFillsGapsAndReplacesNullContainers) {
  // Each case stores a single key and names the field to look at afterwards. The rules, the
  // transfer defaults and the pre-sign config fall back to their start value when stored as null
  // or with the wrong type. For the other fields shown, a stored null is kept, and only a missing
  // key takes the start value.
  struct Case {
    const char* what;
    const char* stored;
    const char* key;
    Record expected;
  };
  const Record start_config = initial_pre_sign_config();
  const Case cases[] = {
      {"null rules", R"({"matching_rules": null})", "matching_rules", Record::array()},
      {"null transfer defaults", R"({"transfer_defaults": null})", "transfer_defaults", Record::object()},
      {"null pre-sign config", R"({"pre_sign_config": null})", "pre_sign_config", start_config},
      {"rules of the wrong shape", R"({"matching_rules": "x"})", "matching_rules", Record::array()},
      {"defaults of the wrong shape", R"({"transfer_defaults": [1]})", "transfer_defaults", Record::object()},
      {"config of the wrong shape", R"({"pre_sign_config": 5})", "pre_sign_config", start_config},
      {"stored null replaces a start value", R"({"description": null})", "description", nullptr},
      {"stored null flag stays null", R"({"use_own_site_as_consignee": null})", "use_own_site_as_consignee",
       nullptr},
      {"missing field keeps its start value", R"({"name": "A"})", "use_own_site_as_consignee", true},
      {"missing priority", R"({"name": "A"})", "priority", 0},
      {"stored value taken", R"({"priority": -3})", "priority", -3},
  };
  for (const auto& c : cases) {
    Record t = load_editor_template(J(c.stored));
    // Although one key was stored, the result has the full field list in the editor's order.
    EXPECT_EQ(keys_of(t), kEditorFields) << c.what;
    EXPECT_EQ(t.at(c.key), c.expected) << c.what;
  }
}

TEST(TemplateRecord, EditorLoadOfANonRecordIsANewTemplate) {
  // Null, an array and a string are not objects, and the empty object has no fields to take; all
  // four end as a plain new template. The elements are spelled as Record so that the braced list
  // has a single type to loop over.
  for (const Record& stored : {Record(nullptr), Record::array(), Record("x"), Record::object()})
    EXPECT_EQ(load_editor_template(stored), INITIAL_TEMPLATE) << stored.dump();
}

TEST(TemplateRecord, DuplicatePayloadDropsIdentityBookkeepingAndJoins) {
  Record src = stored_template();
  Record p = duplicate_template_payload(src);
  // Only the id, the timestamps and the joined records are absent altogether. The owner ids
  // "user_id" and "primary_admin_id" stay in the payload.
  for (const char* gone :
       {"id", "created_at", "updated_at", "producer", "carrier", "consignee", "waste", "season_ticket"})
    EXPECT_FALSE(p.contains(gone)) << gone;
  EXPECT_EQ(p.at("name"), "Skip Hire (Copy)");
  EXPECT_EQ(p.at("times_used"), 0);
  EXPECT_TRUE(p.at("last_used_at").is_null());
  // Everything else is copied unchanged, in the source's order; the counters
  // start afresh at the end.
  const std::vector<std::string> dropped{"id",           "created_at",   "updated_at", "times_used",
                                         "last_used_at", "producer",     "carrier",    "consignee",
                                         "waste",        "season_ticket"};
  std::vector<std::string> expected_keys;
  // The expected order is derived from the source, so a column added to the fixture is covered
  // without further changes unless it belongs in the dropped list.
  for (const auto& [key, value] : src.items()) {
    if (std::find(dropped.begin(), dropped.end(), key) != dropped.end()) continue;
    expected_keys.push_back(key);
    // The name is the one carried-over key whose value changes, since it gains the suffix checked
    // above.
    if (key != "name") {
      EXPECT_EQ(p.at(key), value) << key;
    }
  }
  expected_keys.push_back("times_used");
  expected_keys.push_back("last_used_at");
  EXPECT_EQ(keys_of(p), expected_keys);
  EXPECT_EQ(keys_of(p).front(), "user_id");  // the create operation overwrites the owner ids
  EXPECT_EQ(src, stored_template());         // the source is not touched
}

TEST(TemplateRecord, DuplicateNames) {
  // The suffix is simply appended, so copying a copy repeats it. An empty, null or missing name
  // all give " (Copy)" with its leading space. The first case needs the ~ delimiter because its
  // text contains )" which would end a plain raw string early.
  const std::pair<const char*, const char*> cases[] = {
      {R"~({"name": "Skip Hire (Copy)"})~", "Skip Hire (Copy) (Copy)"},
      {R"({"name": ""})", " (Copy)"},
      {R"({"name": null})", " (Copy)"},
      {R"({"priority": 2})", " (Copy)"},
      {R"({"name": "\u00c4rger \u00df"})", "\xC3\x84rger \xC3\x9F (Copy)"},
  };
  for (auto [src, name] : cases) EXPECT_EQ(duplicate_template_payload(J(src)).at("name"), name) << src;
}

TEST(TemplateRecord, DuplicateOfAnActivePriorityFiveTemplateKeepsItsMatching) {
  // The copy stays active with the same rules and priority. Only the id goes, the name gains its
  // suffix and the usage fields are reset.
  Record src = J(R"({"id": "t", "name": "A", "is_active": true, "priority": 5,
                     "matching_rules": [{"field": "product_code", "operator": "equals", "value": "17"}],
                     "times_used": 12, "last_used_at": "2025-01-01"})");
  Record p = duplicate_template_payload(src);
  // Comparing the whole dump also catches stray extra keys, which checks on single fields would
  // miss.
  EXPECT_EQ(p.dump(), R"~({"name":"A (Copy)","is_active":true,"priority":5,)~"
                      R"("matching_rules":[{"field":"product_code","operator":"equals","value":"17"}],)"
                      R"("times_used":0,"last_used_at":null})");
}

TEST(TemplateRecord, OptionLists) {
  EXPECT_EQ(label_of(MATCHABLE_FIELDS, "haulier_name"), "Haulier Name");
  EXPECT_EQ(label_of(MATCH_OPERATORS, "equals"), "Equals (exact match)");
  // A key that is not in the list comes back as its own label, so an operator unknown to the list
  // still has text to show.
  EXPECT_EQ(label_of(MATCH_OPERATORS, "regex"), "regex");
  EXPECT_EQ(label_of(kLicenseLabel, "carrier"), "Waste Carrier No.");
  EXPECT_EQ(label_of(kRoleFilter, "consignee"), "Waste Receiver");
  // Looking up by position fixes the order of the options, which a lookup by key would not notice.
  EXPECT_EQ(MATCHABLE_FIELDS.front().first, "company_name");
  EXPECT_EQ(MATCH_OPERATORS[1].first, "contains");
  EXPECT_EQ(kPhysicalForms[1], "Solid");
  EXPECT_EQ(kContainerTypes[11], "LOO");
}
