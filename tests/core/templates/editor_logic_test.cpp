/*
 * Exercises the logic behind a template editor that works directly on a JSON record. One group
 * covers the step list, save checks and priority text, another how a party or waste gets its data
 * from one of several sources, and a third the matching rules and their quick-fill values. The
 * recurring pattern is a start function that reads the record to choose a mode, and a harvest
 * function that writes the inputs back and clears the sources not chosen. The two sides must
 * agree, or a reopened template would start in a different mode from the one saved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "templates/editor_steps.h"
#include "templates/party_sources.h"
#include "templates/rule_rows.h"
#include "templates/template_record.h"

using namespace tarnwick;

namespace {

Record J(const char* text) { return Record::parse(text); }

// Copies the step keys into strings, so a whole list can be compared, order included, with one
// expected vector.
std::vector<std::string> keys(std::span<const EditorStep> steps) {
  std::vector<std::string> k;
  for (const auto& s : steps) k.emplace_back(s.key);
  return k;
}

TEST(EditorSteps, ListFollowsTheTypeAsItStandsNow) {
  Record rec = new_template();
  EXPECT_EQ(keys(editor_steps(rec)), (std::vector<std::string>{"basics", "matching", "producer", "carrier",
                                                               "consignee", "waste", "review"}));
  // The step list is derived from the record on each call, so changing the type is enough to
  // shorten it from seven steps to three.
  rec["wtn_type"] = "season_ticket_docket";
  EXPECT_EQ(keys(editor_steps(rec)), (std::vector<std::string>{"basics", "matching", "review"}));
  // Only the exact docket type gives the short list. A null, a number or a near miss such as
  // "season_ticket" falls back to the full seven steps.
  for (const char* other : {R"("SINGLE")", "null", "3", R"("season_ticket")"}) {
    rec["wtn_type"] = J(other);
    EXPECT_EQ(editor_steps(rec).size(), 7u) << other;
  }
}

TEST(EditorSteps, ClampAndCaption) {
  // The old row's fifth button on a three-step list lands on its last step.
  EXPECT_EQ(clamp_step(4, 3), 2);
  EXPECT_EQ(clamp_step(-1, 7), 0);
  EXPECT_EQ(clamp_step(6, 7), 6);
  // An empty list has no last step; the result is held at 0 rather than becoming -1.
  EXPECT_EQ(clamp_step(3, 0), 0);
  // Steps are counted from 0 in code and from 1 on screen.
  EXPECT_EQ(step_caption(0, "Basics"), "1. Basics");
  EXPECT_EQ(step_caption(6, "Review"), "7. Review");
}

// The name is checked first: the third case lacks both name and season ticket and reports only the
// name. The season ticket matters just for the docket type, so a "single" template with a null id
// may be saved. A name made of blanks, a no-break space among them, counts as empty.
TEST(EditorSteps, SaveRefusalsInOrder) {
  struct Case {
    const char* rec;
    SaveRefusal want;
  } cases[] = {
      {R"({"name":""})", SaveRefusal::NameRequired},
      {R"({"name":" \u00a0\t"})", SaveRefusal::NameRequired},
      {R"({"name":null,"wtn_type":"season_ticket_docket"})", SaveRefusal::NameRequired},
      {R"({"name":"A","wtn_type":"season_ticket_docket","season_ticket_id":null})",
       SaveRefusal::SeasonTicketRequired},
      {R"({"name":"A","wtn_type":"season_ticket_docket","season_ticket_id":""})",
       SaveRefusal::SeasonTicketRequired},
      {R"({"name":"A","wtn_type":"season_ticket_docket","season_ticket_id":"t1"})", SaveRefusal::None},
      {R"({"name":"A","wtn_type":"single","season_ticket_id":null})", SaveRefusal::None},
  };
  for (const auto& c : cases) EXPECT_EQ(check_save(J(c.rec)), c.want) << c.rec;
}

// Text that is no whole number gives 0, and so does one outside the int range: 2147483647 is kept,
// while 2147483648 becomes 0 rather than wrapping to a negative priority. A decimal point
// disqualifies the text even when the fraction is zero, as in "3.0".
TEST(EditorSteps, PriorityParsing) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {{"", 0},
               {"   ", 0},
               {"7", 7},
               {" -3 ", -3},
               {"+4", 4},
               {"1.5", 0},
               {"3.0", 0},
               {"abc", 0},
               {"-", 0},
               {"--2", 0},
               {"1 2", 0},
               {"0x10", 0},
               {"2147483647", 2147483647},
               {"2147483648", 0},
               {"-2147483648", -2147483648LL},
               {"\u00a012\u00a0", 12}};
  for (const auto& c : cases) EXPECT_EQ(parse_priority(c.text), c.want) << '"' << c.text << '"';
  EXPECT_EQ(priority_text(J("null")), "0");
  EXPECT_EQ(priority_text(J("-2")), "-2");
}

// Labels are the keys here, so two tickets with the same number and producer collapse into one
// entry. t1 creates "ST-1 — Acme" in first place, then t3 takes over its id without moving it.
// Looking up t1 afterwards gives an empty label, because choosing that label would select t3.
TEST(EditorSteps, LabelledChoicesLaterEntryWinsAndKeepsFirstPlace) {
  const Record tickets = J(R"([
    {"id":"t1","note_number":"ST-1","producer_details":{"name":"Acme"}},
    {"id":"t2","note_number":"ST-2","producer_details":null},
    {"id":"t3","note_number":"ST-1","producer_details":{"name":"Acme"}}])");
  const LabelledChoices c = season_ticket_choices(tickets);
  EXPECT_EQ(c.labels(), (std::vector<std::string>{"ST-1 — Acme", "ST-2 — Unknown"}));
  EXPECT_EQ(c.id_for("ST-1 — Acme"), "t3");
  EXPECT_EQ(c.label_for("t3"), "ST-1 — Acme");
  EXPECT_EQ(c.label_for("t1"), "");  // shadowed: cannot be shown
  EXPECT_EQ(c.label_for(nullptr), "");
  EXPECT_TRUE(c.id_for("nope").is_null());
}

// The sources are tried in a fixed order: the own-site flag beats a customer id, and a customer id
// beats a manual override. An override counts once it is an object with at least one key, even if
// the values are empty, so {} and plain text both lead to the pick list.
TEST(PartySources, StartModes) {
  const PartyRole& producer = *party_role("producer");
  struct Case {
    const char* rec;
    SourceMode want;
  } cases[] = {
      {R"({})", SourceMode::PickList},
      {R"({"use_own_site_as_producer":true,"producer_customer_id":"c1"})", SourceMode::OwnSite},
      {R"({"producer_customer_id":"c1","producer_details_override":{"name":"X"}})", SourceMode::PickList},
      {R"({"producer_details_override":{"name":"","email":""}})", SourceMode::Manual},
      {R"({"producer_details_override":{}})", SourceMode::PickList},
      {R"({"producer_details_override":"text"})", SourceMode::PickList},
      {R"({"use_own_site_as_producer":null,"producer_customer_id":""})", SourceMode::PickList},
  };
  for (const auto& c : cases) EXPECT_EQ(party_start_mode(J(c.rec), producer), c.want) << c.rec;
  // A new template: consignee own company, the others from the pick list.
  const Record fresh = new_template();
  EXPECT_EQ(party_start_mode(fresh, *party_role("consignee")), SourceMode::OwnSite);
  EXPECT_EQ(party_start_mode(fresh, *party_role("carrier")), SourceMode::PickList);

  // Waste has no own-site source, but the order is otherwise the same: a chosen id wins over an
  // override that is also present.
  EXPECT_EQ(waste_start_mode(J(R"({"waste_id":"w1","waste_details_override":{"waste_name":"A"}})")),
            SourceMode::PickList);
  EXPECT_EQ(waste_start_mode(J(R"({"waste_details_override":{"waste_name":""}})")), SourceMode::Manual);
  EXPECT_EQ(waste_start_mode(fresh), SourceMode::PickList);
}

// A customer can appear under several roles, as Beta does. The roles may be a list or a single
// text, so Delta is found for the consignee, while an empty or missing roles entry puts a customer
// in none of these lists.
TEST(PartySources, CustomerChoicesPerRole) {
  const Record customers = J(R"([
    {"id":"a","business_name":"Alpha","roles":["Waste Carrier"]},
    {"id":"b","business_name":"Beta","roles":["Waste Producer","Waste Carrier"]},
    {"id":"c","business_name":"Gamma","roles":[]},
    {"id":"d","business_name":"Delta","roles":"Waste Receiver"},
    {"id":"e","business_name":"Epsilon"}])");
  EXPECT_EQ(party_customer_choices(customers, *party_role("carrier")).labels(),
            (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(party_customer_choices(customers, *party_role("producer")).labels(),
            (std::vector<std::string>{"Beta"}));
  EXPECT_EQ(party_customer_choices(customers, *party_role("consignee")).labels(),
            (std::vector<std::string>{"Delta"}));
  EXPECT_TRUE(party_customer_choices(J("[]"), *party_role("carrier")).empty());
}

// The line is put together from the parts that are present, and separators appear only between
// parts, so a lone postcode has no leading comma. The number shown depends on the role: a carrier
// gets the carrier number, the others the licence number under their own labels. The last case
// shows that a carrier without a carrier number does not borrow the licence number.
TEST(PartySources, OwnCompanyBox) {
  struct Case {
    const char* profile;
    const char* role;
    const char* name;
    const char* line;
  } cases[] = {
      {"{}", "producer", "Your company", ""},
      {R"({"company_name":"","business_address":null})", "carrier", "Your company", ""},
      {R"({"company_name":"Site Co","business_address":"1 Road","business_postcode":"AB1 2CD",
           "waste_license_no":"EPR/1","waste_carrier_no":"CBDU9"})",
       "carrier", "Site Co", "1 Road, AB1 2CD • Waste Carrier No.: CBDU9"},
      {R"({"business_postcode":"AB1 2CD","waste_license_no":"EPR/1","waste_carrier_no":"CBDU9"})", "producer",
       "Your company", "AB1 2CD • License/Permit No.: EPR/1"},
      {R"({"waste_license_no":"EPR/1"})", "consignee", "Your company", "Permit/Exemption No.: EPR/1"},
      {R"({"business_address":"1 Road","waste_license_no":"EPR/1"})", "carrier", "Your company", "1 Road"},
  };
  for (const auto& c : cases) {
    const Record p = J(c.profile);
    EXPECT_EQ(own_company_name(p), c.name) << c.profile;
    EXPECT_EQ(own_company_line(p, *party_role(c.role)), c.line) << c.profile << " " << c.role;
  }
}

TEST(PartySources, HarvestLeavesOneSource) {
  const PartyRole& carrier = *party_role("carrier");
  // The record starts with all three sources filled at once, so the first harvest has to clear two
  // of them. The later steps reuse this record and these inputs, which means each mode also has to
  // clean up after the one before it.
  Record rec = J(R"({"use_own_site_as_carrier":true,"carrier_customer_id":"c1",
                     "carrier_details_override":{"name":"Old","sic_code":"38110"}})");
  PartyInputs in;
  in.mode = SourceMode::PickList;
  in.customer_id = "c2";
  apply_party_harvest(rec, carrier, in);
  EXPECT_EQ(rec["use_own_site_as_carrier"], false);
  EXPECT_EQ(rec["carrier_customer_id"], "c2");
  EXPECT_TRUE(rec["carrier_details_override"].is_null());

  // Pick-list mode with nothing chosen stores a null id and does not bring back the earlier "c2".
  in.customer_id = nullptr;
  apply_party_harvest(rec, carrier, in);
  EXPECT_TRUE(rec["carrier_customer_id"].is_null());

  in.mode = SourceMode::Manual;
  in.customer_id = "c2";  // a choice held from the pick-list mode does not leak
  // The six manual texts go by position: name, email, address, postcode, licence number, SIC code.
  // They are trimmed on the way in, and an empty one is stored as an empty text rather than left
  // out.
  in.manual = {" Name ", "a@b", "", " PC1 ", "CB1", "38110"};
  apply_party_harvest(rec, carrier, in);
  EXPECT_TRUE(rec["carrier_customer_id"].is_null());
  EXPECT_EQ(
      rec["carrier_details_override"],
      J(R"({"name":"Name","email":"a@b","address":"","postcode":"PC1","license_no":"CB1","sic_code":"38110"})"));

  // The inputs still hold a customer id and manual texts from the steps above; in this mode
  // neither may reach the record.
  in.mode = SourceMode::OwnSite;
  apply_party_harvest(rec, carrier, in);
  EXPECT_EQ(rec["use_own_site_as_carrier"], true);
  EXPECT_TRUE(rec["carrier_customer_id"].is_null());
  EXPECT_TRUE(rec["carrier_details_override"].is_null());
  // Reading an override back uses the same positions as the harvest, so index 5 is the SIC code. A
  // change of order on one side alone would put values in the wrong fields.
  EXPECT_EQ(party_manual_start(J(R"({"carrier_details_override":{"name":"N","sic_code":"1"}})"), carrier)[5],
            "1");
}

TEST(PartySources, WasteHarvest) {
  Record rec = new_template();
  WasteInputs in;
  in.mode = SourceMode::Manual;
  // Manual mode with nothing typed still writes an override with its six keys, each empty. That
  // matters on reopening, because waste_start_mode takes an override with empty values as manual,
  // whereas a null one would lead to the pick list.
  apply_waste_harvest(rec, in);
  EXPECT_TRUE(rec["waste_id"].is_null());
  EXPECT_EQ(rec["waste_details_override"],
            J(R"({"waste_name":"","waste_ewc":"","waste_description":"","physical_form":"",
                  "waste_contained":"","recovery_code":""})"));
  in.mode = SourceMode::PickList;
  in.waste_id = "w1";
  apply_waste_harvest(rec, in);
  EXPECT_EQ(rec["waste_id"], "w1");
  EXPECT_TRUE(rec["waste_details_override"].is_null());
}

// The stored signature changes in two situations, both with pre-signing on: a drawing that
// produced an image replaces it, and a clear with nothing drawn afterwards sets it to null. A
// drawing without an image keeps the old one, so a failed rendering loses nothing. With
// pre-signing off the signature stays as it was, even after a clear, but the flag and the trimmed
// print name are still written.
TEST(PartySources, PresignHarvest) {
  struct Case {
    const char* what;
    bool on, has_strokes, rendered, cleared;
    const char* want_url;  // nullptr: null; "KEEP": the stored one
  } cases[] = {
      {"on, drawn", true, true, true, false, "data:new"},
      {"on, drawn but no image", true, true, false, false, "KEEP"},
      {"on, cleared, nothing drawn", true, false, false, true, nullptr},
      {"on, nothing", true, false, false, false, "KEEP"},
      {"off, drawn", false, true, true, false, "KEEP"},
      {"off, cleared", false, false, false, true, "KEEP"},
  };
  for (const auto& c : cases) {
    Record rec = J(R"({"pre_sign_carrier":false,
                       "pre_sign_config":{"print_name":"old","signature_data_url":"data:old","extra":1}})");
    PresignInputs in{c.on, "  Jo Bloggs ", c.has_strokes,
                     c.rendered ? std::optional<std::string>("data:new") : std::nullopt, c.cleared};
    apply_presign_harvest(rec, "carrier", in);
    EXPECT_EQ(rec["pre_sign_carrier"], c.on) << c.what;
    EXPECT_EQ(rec["pre_sign_config"]["print_name"], "Jo Bloggs") << c.what;
    // The harvest edits the existing config in place; keys it does not handle have to survive.
    EXPECT_EQ(rec["pre_sign_config"]["extra"], 1) << c.what;
    // The null pointer has to be ruled out first, since building a std::string from it in the next
    // branch would be undefined behaviour.
    if (!c.want_url)
      EXPECT_TRUE(rec["pre_sign_config"]["signature_data_url"].is_null()) << c.what;
    else if (std::string(c.want_url) == "KEEP")
      EXPECT_EQ(rec["pre_sign_config"]["signature_data_url"], "data:old") << c.what;
    else
      EXPECT_EQ(rec["pre_sign_config"]["signature_data_url"], c.want_url) << c.what;
  }
  // A null config is replaced by a new object. With nothing drawn it gets the print name alone and
  // no signature key, and signature_on_file has to treat that missing key as no signature.
  Record bare = J(R"({"pre_sign_config":null})");
  apply_presign_harvest(bare, "consignee", {true, "A", false, std::nullopt, false});
  EXPECT_EQ(bare["pre_sign_config"], J(R"({"print_name":"A"})"));
  EXPECT_FALSE(signature_on_file(bare));
}

// A missing field and a missing operator have defaults, positions 0 and 1. A value that is present
// but not in the drop-down gives nullopt instead, so the editor can show a blank choice rather
// than pass off an unknown value as a known one.
TEST(RuleRows, DropDownPositionsAndCardResult) {
  EXPECT_EQ(rule_field_index(J("{}")), 0);
  EXPECT_EQ(rule_operator_index(J("{}")), 1);
  EXPECT_EQ(rule_field_index(J(R"({"field":"product_code"})")), 3);
  EXPECT_EQ(rule_operator_index(J(R"({"operator":"ends_with"})")), 3);
  EXPECT_EQ(rule_field_index(J(R"({"field":"ticket_id"})")), std::nullopt);
  EXPECT_EQ(rule_operator_index(J(R"({"operator":"regex"})")), std::nullopt);

  // Positions 2 and 0 are turned back into "product_name" and "equals". The typed value is
  // trimmed, line break included.
  EXPECT_EQ(rule_from_card(J("{}"), 2, 0, "  Mixed \n"),
            J(R"({"field":"product_name","operator":"equals","value":"Mixed"})"));
  // Blank choices keep the rule's own field and operator.
  EXPECT_EQ(rule_from_card(J(R"({"field":"ticket_id","operator":"regex","value":"x"})"), std::nullopt,
                           std::nullopt, "y"),
            J(R"({"field":"ticket_id","operator":"regex","value":"y"})"));
  // The underscore is replaced by a blank in the operator alone; the field name is shown as
  // stored.
  EXPECT_EQ(rule_text(J(R"({"field":"company_name","operator":"starts_with","value":"Acme"})")),
            "company_name starts with \"Acme\"");
}

TEST(RuleRows, QuickFillValuesPerField) {
  const Record customers = J(R"([
    {"business_name":"Alpha Haul","roles":["Waste Carrier"]},
    {"business_name":"Beta","roles":["Waste Carrier","Waste Producer"]},
    {"business_name":"Gamma","roles":[]},
    {"business_name":"Delta"},
    {"business_name":"Gamma","roles":["Waste Receiver"]},
    {"business_name":"","roles":["Waste Producer"]}])");
  const Record wastes = J(R"([
    {"waste_name":"Concrete","product_ewc":"17 01 01"},
    {"waste_name":"Mixed","product_ewc":""},
    {"waste_name":"Soil","product_ewc":null}])");
  using V = std::vector<std::string>;
  // Customers whose sole role is carrier are left out, which removes Alpha Haul but keeps Beta,
  // who is also a producer. Customers without roles stay in. Empty names are dropped, duplicates
  // are not, so Gamma appears twice in list order.
  EXPECT_EQ(picklist_options("company_name", customers, wastes), (V{"Beta", "Gamma", "Delta", "Gamma"}));
  // The haulier list asks for the carrier role instead, so Beta is offered for both fields.
  EXPECT_EQ(picklist_options("haulier_name", customers, wastes), (V{"Alpha Haul", "Beta"}));
  EXPECT_EQ(picklist_options("product_name", customers, wastes), (V{"Concrete", "Mixed", "Soil"}));
  EXPECT_EQ(picklist_options("product_code", customers, wastes), (V{"17 01 01"}));
  EXPECT_TRUE(picklist_options("product_code", customers, J(R"([{"waste_name":"A"}])")).empty());
  // A field without a quick-fill source gives an empty list, and null in place of the customer or
  // waste list is treated like an empty one.
  EXPECT_TRUE(picklist_options("ticket_id", customers, wastes).empty());
  EXPECT_TRUE(picklist_options("company_name", J("null"), J("null")).empty());
}

}  // namespace
