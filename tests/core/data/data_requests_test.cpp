// The exact requests of the data layer, checked over the in-memory backend:
// columns, filters, orders, limits, bodies, chunking, and which failures reach
// the caller and which are swallowed.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "data/data_common.h"
#include "data/dwt_data.h"
#include "data/movements_data.h"
#include "data/pick_lists.h"
#include "data/staging.h"
#include "data/templates_data.h"
#include "fake_account.h"

using fake::FakeAccount;
using fake::FakeBackend;
using fake::json_response;
using fake::Seen;
using namespace tarnwick;

namespace {

// Shows up in expected requests under three names: as user_id in the pick lists and credentials,
// as primary_admin_id in notes and dockets, and as admin_id in the run log.
constexpr const char* kAdmin = "aaaaaaaa-2222-4a2b-8c3d-000000000002";
// Adjacent literals join with no separator, so each piece has to end in its own comma. The tests
// compare query text exactly, so the order of these columns matters as much as their names.
constexpr const char* kStagedCols =
    "id,batch_id,batch_name,source_filename,row_number,mapped_data,validation_status,validation_errors,"
    "status,"
    "wtn_note_number,template_id,created_at";

// A seat user: the admin id differs from the user id, so every expectation
// shows which of the two a request uses.
struct Seat : FakeAccount {
  // Runs after the FakeAccount constructor, so this id replaces whatever the base set, and it is
  // in place before a test makes its first call on the client.
  Seat() { primary_admin_id = kAdmin; }
};

// Always quoted, whatever the id looks like.
std::string account_or(const std::string& a) {
  // The quotes and brackets stand here unescaped because the queries from data_requests() are
  // compared in decoded form. The last test in this file reads the raw URL instead and expects the
  // same characters percent-escaped there.
  return "or=(user_id.eq.\"" + a + "\",primary_admin_id.eq.\"" + a + "\")";
}

// Adds the time of day to a calendar date as chrono durations, with no time zone involved.
// utc(2025, 3, 31, 10, 0, 0, 123456) is 2025-03-31T10:00:00.123456 UTC; the microseconds are kept
// so that the tests can see whether they survive into a filter.
UtcTime utc(int y, unsigned m, unsigned d, int h, int min, int s, int us) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s} + microseconds{us};
}

// One row of the request table: a call on the client and the single request it must cause. Bodies
// are left out here and compared in the next test.
struct Shape {
  const char* name;
  std::function<void(SupabaseClient&)> call;
  std::string method;
  std::string path;
  std::string query;
};

}  // namespace

// Runs each data function once and compares method, path and the whole query string, so an added,
// missing or reordered parameter fails. When no id is given, or an empty one, account reads fall
// back to the admin id; fetch_own_profile differs by filtering on the signed-in user's own id.
TEST(DataRequests, EachReadAndWriteSendsItsDocumentedRequest) {
  const std::string A = kAdmin;
  // The date functions take this moment as an argument, so the expected cut-off does not depend on
  // the clock. The 31st is chosen for the one-month row: a month back would be 31 February, and
  // the expected filter shows the day pulled in to 28 February 2025 with the time of day
  // unchanged.
  const UtcTime at = utc(2025, 3, 31, 10, 0, 0, 123456);
  // Twelve months before the moment above, written as the filter must carry it: six decimals and
  // an explicit +00:00 offset. The notes and the dockets queries share it, on created_at and
  // date_in respectively.
  const std::string cut12 = "2024-03-31T10:00:00.123456+00:00";
  // Taken from a throwaway Seat. The rows run on Seats of their own, so the profile row holds only
  // because each FakeAccount signs in with the same user id.
  const std::string user = Seat().user_id();
  // The rows also pin the branches of some functions. flag_dwt_resubmit sends the kind "wtn" to
  // wtn_notes and the other kinds tried, "docket" and "anything", to tw_dockets.
  // fetch_dwt_credentials names api_code only in its filters and selects user_id, so the code
  // itself is not asked for.
  const std::vector<Shape> shapes = {
      {"fetch_customers", [](auto& c) { fetch_customers(c); }, "GET", "/rest/v1/wtn_pick_list_customers_v2",
       "select=id,business_name,address,postcode,default_email,cc_email,waste_license_no,waste_carrier_no,"
       "sic_code,"
       "broker_reg_no,roles&user_id=eq." +
           A + "&order=business_name.asc"},
      {"fetch_customers with an id", [](auto& c) { fetch_customers(c, "given-id"); }, "GET",
       "/rest/v1/wtn_pick_list_customers_v2",
       "select=id,business_name,address,postcode,default_email,cc_email,waste_license_no,waste_carrier_no,"
       "sic_code,"
       "broker_reg_no,roles&user_id=eq.given-id&order=business_name.asc"},
      {"fetch_vehicles", [](auto& c) { fetch_vehicles(c); }, "GET", "/rest/v1/wtn_pick_list_vehicles",
       "select=id,vehicle_reg,customer_id,haulier_id,receiver_id,customer_is_own,haulier_is_own,receiver_is_"
       "own"
       "&user_id=eq." +
           A + "&order=vehicle_reg.asc"},
      {"fetch_wastes", [](auto& c) { fetch_wastes(c); }, "GET", "/rest/v1/wtn_pick_list_wastes",
       "select=id,waste_name,waste_description,product_ewc,waste_type,waste_contained,recovery_code&user_id="
       "eq." +
           A + "&order=waste_name.asc"},
      {"fetch_ewc_codes", [](auto& c) { fetch_ewc_codes(c); }, "GET", "/rest/v1/wtn_ref_ewc_codes",
       "select=code,description&order=code.asc"},
      {"fetch_dr_codes", [](auto& c) { fetch_dr_codes(c); }, "GET", "/rest/v1/dwt_dr_codes",
       "select=code,description"},
      {"fetch_own_profile by the user id", [](auto& c) { fetch_own_profile(c); }, "GET",
       "/rest/v1/a_tw_profiles",
       "select=company_name,business_address,business_postcode,waste_license_no,waste_carrier_no,sic_code,"
       "contact_email,legislative_country&id=eq." +
           user},
      {"fetch_staged_records", [](auto& c) { fetch_staged_records(c); }, "GET", "/rest/v1/wtn_import_staging",
       std::string("select=") + kStagedCols + "&status=in.(\"staged\",\"approved\")&" + account_or(A) +
           "&order=created_at.desc&limit=300"},
      {"fetch_staged_records with a limit", [](auto& c) { fetch_staged_records(c, "", 50); }, "GET",
       "/rest/v1/wtn_import_staging",
       std::string("select=") + kStagedCols + "&status=in.(\"staged\",\"approved\")&" + account_or(A) +
           "&order=created_at.desc&limit=50"},
      {"delete_staged_invalid_records", [](auto& c) { delete_staged_invalid_records(c); }, "DELETE",
       "/rest/v1/wtn_import_staging",
       "select=id&primary_admin_id=eq." + A +
           "&validation_status=eq.invalid&status=not.in.(\"imported\",\"processed\")"},
      {"fetch_all_import_templates", [](auto& c) { fetch_all_import_templates(c); }, "GET",
       "/rest/v1/wtn_import_templates", "select=*&" + account_or(A) + "&order=priority.desc,name.asc"},
      {"fetch_import_templates_full", [](auto& c) { fetch_import_templates_full(c); }, "GET",
       "/rest/v1/wtn_import_templates",
       "select=*,season_ticket:season_ticket_id(id,note_number,producer_details,carrier_details,consignee_"
       "details,"
       "waste_details),producer:producer_customer_id(*),carrier:carrier_customer_id(*),"
       "consignee:consignee_customer_id(*),waste:waste_id(*)&is_active=eq.true&" +
           account_or(A) + "&order=priority.desc"},
      {"delete_import_template", [](auto& c) { delete_import_template(c, "T9"); }, "DELETE",
       "/rest/v1/wtn_import_templates", "select=id&id=eq.T9"},
      {"fetch_season_tickets", [](auto& c) { fetch_season_tickets(c); }, "GET", "/rest/v1/wtn_notes",
       "select=id,note_number,producer_details,carrier_details,consignee_details,waste_details,transfer_"
       "details"
       "&primary_admin_id=eq." +
           A + "&note_type=eq.season_ticket&status=eq.complete&order=created_at.desc"},
      {"fetch_movement_wtns", [](auto& c) { fetch_movement_wtns(c); }, "GET", "/rest/v1/wtn_notes",
       "select=id,note_number,status,created_at,producer_details,carrier_details,consignee_details,waste_"
       "details,"
       "transfer_details&primary_admin_id=eq." +
           A + "&note_type=neq.season_ticket&order=created_at.desc&limit=1000"},
      {"fetch_movement_wtns with a limit", [](auto& c) { fetch_movement_wtns(c, "", 2000); }, "GET",
       "/rest/v1/wtn_notes",
       "select=id,note_number,status,created_at,producer_details,carrier_details,consignee_details,waste_"
       "details,"
       "transfer_details&primary_admin_id=eq." +
           A + "&note_type=neq.season_ticket&order=created_at.desc&limit=2000"},
      {"fetch_movement_dockets", [](auto& c) { fetch_movement_dockets(c); }, "GET", "/rest/v1/tw_dockets",
       "select=id,docket_number,company_name,product_name,ewc_code,net_weight_kg,date_in,status,created_at,"
       "season_ticket_id,season_ticket:wtn_notes!season_ticket_id(note_number)&primary_admin_id=eq." +
           A + "&source_wtn_id=is.null&order=created_at.desc&limit=1000"},
      {"fetch_dwt_wtns", [at](auto& c) { fetch_dwt_wtns(c, "", 12, at); }, "GET", "/rest/v1/wtn_notes",
       "select=id,note_number,note_type,created_at,dwt_status,dwt_id,api_submission_error,transfer_details,"
       "waste_details,producer_details,carrier_details,consignee_details&primary_admin_id=eq." +
           A + "&note_type=neq.season_ticket&created_at=gte." + cut12 + "&order=created_at.desc"},
      {"fetch_dwt_wtns one month", [at](auto& c) { fetch_dwt_wtns(c, "", 1, at); }, "GET",
       "/rest/v1/wtn_notes",
       "select=id,note_number,note_type,created_at,dwt_status,dwt_id,api_submission_error,transfer_details,"
       "waste_details,producer_details,carrier_details,consignee_details&primary_admin_id=eq." +
           A +
           "&note_type=neq.season_ticket&created_at=gte.2025-02-28T10:00:00.123456+00:00&order=created_at."
           "desc"},
      {"fetch_dwt_dockets", [at](auto& c) { fetch_dwt_dockets(c, "", 12, at); }, "GET", "/rest/v1/tw_dockets",
       "select=id,docket_number,company_name,product_name,ewc_code,net_weight_kg,date_in,created_at,dwt_"
       "status,"
       "dwt_id,api_submission_error,consignee_details,haulier_name,carrier_details,vehicle_reg,waste_"
       "description,"
       "is_hazardous,recovery_code,producer_details&primary_admin_id=eq." +
           A + "&date_in=gte." + cut12 + "&order=date_in.desc"},
      {"fetch_dwt_credentials asks only whether a code exists", [](auto& c) { fetch_dwt_credentials(c); },
       "GET", "/rest/v1/dwt_credentials",
       "select=user_id&user_id=eq." + A + "&api_code=not.is.null&api_code=neq.&limit=1"},
      {"fetch_dwt_log", [](auto& c) { fetch_dwt_log(c); }, "GET", "/rest/v1/tw_auto_dwt_log",
       "select=run_at,records_found,records_submitted,records_skipped,errors&admin_id=eq." + A +
           "&order=run_at.desc&limit=5"},
      {"flag_dwt_resubmit wtn", [](auto& c) { flag_dwt_resubmit(c, "N1", "wtn"); }, "PATCH",
       "/rest/v1/wtn_notes", "select=id&id=eq.N1"},
      {"flag_dwt_resubmit docket", [](auto& c) { flag_dwt_resubmit(c, "D1", "docket"); }, "PATCH",
       "/rest/v1/tw_dockets", "select=id&id=eq.D1"},
      {"flag_dwt_resubmit other kind", [](auto& c) { flag_dwt_resubmit(c, "D2", "anything"); }, "PATCH",
       "/rest/v1/tw_dockets", "select=id&id=eq.D2"},
      {"delete_customer", [](auto& c) { delete_customer(c, "C1"); }, "DELETE",
       "/rest/v1/wtn_pick_list_customers_v2", "select=id&id=eq.C1"},
      {"delete_vehicle", [](auto& c) { delete_vehicle(c, "V1"); }, "DELETE",
       "/rest/v1/wtn_pick_list_vehicles", "select=id&id=eq.V1"},
      {"delete_waste", [](auto& c) { delete_waste(c, "W1"); }, "DELETE", "/rest/v1/wtn_pick_list_wastes",
       "select=id&id=eq.W1"},
      {"_increment_template_usage", [](auto& c) { _increment_template_usage(c, "T1"); }, "POST",
       "/rest/v1/rpc/increment_template_usage", ""},
  };
  // Each row gets a fresh Seat, so the recorded requests belong to that row alone and the count of
  // one also proves that the call made no extra look-ups.
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    Seat f;
    s.call(*f.client);
    auto reqs = f.data_requests();
    // Has to be an ASSERT: with an empty list, reqs[0] below would read out of range. It leaves
    // the whole test, so later rows are not run after a wrong count.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, s.method);
    EXPECT_EQ(reqs[0].path, s.path);
    EXPECT_EQ(reqs[0].query, s.query);
  }
}

// Compares whole bodies, so a surplus key fails just like a missing one. The rules on show:
// optional text that is empty goes out as null, creates stamp user_id with the admin id, and
// updates carry no owner at all.
TEST(DataRequests, WriteBodiesNullEmptyFieldsAndStampOwners) {
  // One row of the body table. Only the method and the body are compared, so a path that differs
  // would not be noticed here.
  struct Case {
    const char* name;
    std::function<void(SupabaseClient&)> call;
    std::string method;
    Record body;
  };
  const std::string A = kAdmin;
  // Names are treated differently from optional text. update_waste sends an empty waste_name as ""
  // while the empty product_ewc beside it becomes null. A vehicle without a registration gets "NO
  // REG", and registrations are upper-cased beyond ASCII: "straße 1" becomes "STRASSE 1", one
  // character longer.
  const std::vector<Case> cases = {
      {"create_customer with only a name",
       [](auto& c) { create_customer(c, "Acme Ltd"); },
       "POST",
       {{"user_id", A},
        {"business_name", "Acme Ltd"},
        {"address", nullptr},
        {"postcode", nullptr},
        {"default_email", nullptr},
        {"cc_email", nullptr},
        {"waste_license_no", nullptr},
        {"sic_code", nullptr},
        {"waste_carrier_no", nullptr},
        {"broker_reg_no", nullptr},
        {"roles", Record::array()}}},
      {"create_customer keeps the argument order (sic before carrier)",
       [](auto& c) {
         // Each argument has a different value, so two swapped fields would show up in the body.
         // The spaces around " Acme " must come through untrimmed, and only the empty postcode
         // turns into null.
         create_customer(c, " Acme ", "1 Road", "", "a@x.test", "cc@x.test", "LIC", "SIC", "CARR", "BRK",
                         Record::array({"producer", "carrier"}));
       },
       "POST",
       {{"user_id", A},
        {"business_name", " Acme "},
        {"address", "1 Road"},
        {"postcode", nullptr},
        {"default_email", "a@x.test"},
        {"cc_email", "cc@x.test"},
        {"waste_license_no", "LIC"},
        {"sic_code", "SIC"},
        {"waste_carrier_no", "CARR"},
        {"broker_reg_no", "BRK"},
        {"roles", Record::array({"producer", "carrier"})}}},
      {"update_customer sends no user_id",
       [](auto& c) {
         // The empty arguments must still appear in the body, as nulls. A key left out of a PATCH
         // would keep the stored value, so a user who clears the address would see the old one
         // return.
         update_customer(c, "C1", "Acme", "", "AB1 2CD", "", "", "", "", "", "", Record::array());
       },
       "PATCH",
       {{"business_name", "Acme"},
        {"address", nullptr},
        {"postcode", "AB1 2CD"},
        {"default_email", nullptr},
        {"cc_email", nullptr},
        {"waste_license_no", nullptr},
        {"sic_code", nullptr},
        {"waste_carrier_no", nullptr},
        {"broker_reg_no", nullptr},
        {"roles", Record::array()}}},
      {"create_vehicle without a registration",
       [](auto& c) { create_vehicle(c); },
       "POST",
       {{"user_id", A},
        {"vehicle_reg", "NO REG"},
        {"customer_id", nullptr},
        {"haulier_id", nullptr},
        {"receiver_id", nullptr},
        {"customer_is_own", false},
        {"haulier_is_own", false},
        {"receiver_is_own", false}}},
      {"create_vehicle upper-cases",
       [](auto& c) { create_vehicle(c, "ab12 cde", "C1", nullptr, "C3", false, true); },
       "POST",
       {{"user_id", A},
        {"vehicle_reg", "AB12 CDE"},
        {"customer_id", "C1"},
        {"haulier_id", nullptr},
        {"receiver_id", "C3"},
        {"customer_is_own", false},
        {"haulier_is_own", true},
        {"receiver_is_own", false}}},
      {"update_vehicle",
       [](auto& c) { update_vehicle(c, "V1", "straße 1", nullptr, nullptr, nullptr, true); },
       "PATCH",
       {{"vehicle_reg", "STRASSE 1"},
        {"customer_id", nullptr},
        {"haulier_id", nullptr},
        {"receiver_id", nullptr},
        {"customer_is_own", true},
        {"haulier_is_own", false},
        {"receiver_is_own", false}}},
      {"create_waste",
       [](auto& c) { create_waste(c, "Soil", "", "17 05 04", "", "SKI"); },
       "POST",
       {{"user_id", A},
        {"waste_name", "Soil"},
        {"waste_description", nullptr},
        {"product_ewc", "17 05 04"},
        {"waste_type", nullptr},
        {"waste_contained", "SKI"},
        {"recovery_code", nullptr}}},
      {"update_waste",
       [](auto& c) { update_waste(c, "W1", "", "d", "", "Solid", "", "R13"); },
       "PATCH",
       {{"waste_name", ""},
        {"waste_description", "d"},
        {"product_ewc", nullptr},
        {"waste_type", "Solid"},
        {"waste_contained", nullptr},
        {"recovery_code", "R13"}}},
      {"set_import_template_active",
       [](auto& c) { set_import_template_active(c, "T1", false); },
       "PATCH",
       {{"is_active", false}}},
      {"update_import_template sends exactly the payload",
       [](auto& c) {
         // Nothing is added or dropped: the payload goes out with no owner and no timestamp.
         // Creating a template is different, since that call sets both owner fields itself.
         update_import_template(c, "T1", Record{{"priority", 5}, {"name", "N"}});
       },
       "PATCH",
       {{"priority", 5}, {"name", "N"}}},
      {"flag_dwt_resubmit",
       [](auto& c) { flag_dwt_resubmit(c, "N1", "wtn"); },
       "PATCH",
       {{"dwt_status", "pending_resubmission"}}},
      {"_increment_template_usage",
       [](auto& c) { _increment_template_usage(c, "T1"); },
       "POST",
       {{"p_template_id", "T1"}}},
  };
  // As in the request table, a new Seat per row keeps one row's requests out of the next row's
  // count.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Seat f;
    k.call(*f.client);
    auto reqs = f.data_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, k.method);
    // The body that was sent is printed on a mismatch, which makes a single wrong field in a long
    // record easier to find.
    EXPECT_EQ(reqs[0].body, k.body) << reqs[0].body.dump();
  }
}

// Templates carry two owners: user_id is the signed-in user and primary_admin_id is the account.
// This differs from customers, vehicles and wastes, whose user_id is the admin id.
TEST(DataRequests, TemplatesAreCreatedForTheUserAndTheAccount) {
  Seat f;
  // The foreign user_id is there on purpose: the call must overwrite it with the signed-in user's
  // id, not keep it or add a second key.
  const Record payload = {{"name", "Skip Hire"}, {"user_id", "someone-else"}, {"priority", 3}};
  const Record before = payload;
  create_import_template(*f.client, payload);
  EXPECT_EQ(payload, before);  // the caller's record stays as it was
  auto reqs = f.data_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/rest/v1/wtn_import_templates");
  // The extra parentheses around the Record are needed: the preprocessor does not treat braces as
  // grouping, so the commas inside would split it into several macro arguments.
  EXPECT_EQ(
      reqs[0].body,
      (Record{
          {"name", "Skip Hire"}, {"user_id", f.user_id()}, {"priority", 3}, {"primary_admin_id", kAdmin}}));
}

// A copy is a new row built from a fetched template, which may still hold the joined records that
// fetch_import_templates_full asks for. Those joins and the old identity have to go, the usage
// figures start again, and the owners are stamped as for a newly created template.
TEST(DataRequests, DuplicateDropsIdentityAndJoinsAndAppendsCopy) {
  Seat f;
  // The values are picked so that each rule leaves a trace. The name already ends in "(Copy)", the
  // usage count is 12 and not 0, is_active is false, both owners are "old", and the joins are a
  // mix of objects and nulls, since a null join has to be dropped too.
  const Record tmpl = {{"id", "T1"},
                       {"name", "Skip Hire (Copy)"},
                       {"is_active", false},
                       {"priority", 7},
                       {"times_used", 12},
                       {"last_used_at", "2025-01-01"},
                       {"created_at", "x"},
                       {"updated_at", "y"},
                       {"producer", {{"id", "C1"}}},
                       {"carrier", nullptr},
                       {"consignee", nullptr},
                       {"waste", {{"id", "W1"}}},
                       {"season_ticket", nullptr},
                       {"matching_rules", Record::array({{{"field", "company_name"}}})},
                       {"user_id", "old"},
                       {"primary_admin_id", "old"}};
  duplicate_import_template(*f.client, tmpl);
  auto reqs = f.data_requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Record& b = reqs[0].body;
  // The suffix is appended without looking for an earlier one, so a copy of a copy carries it
  // twice.
  EXPECT_EQ(b["name"], "Skip Hire (Copy) (Copy)");
  EXPECT_EQ(b["times_used"], 0);
  EXPECT_TRUE(b["last_used_at"].is_null());
  // The copy takes over the active flag as it is; duplicating does not switch a template on.
  EXPECT_EQ(b["is_active"], false);
  EXPECT_EQ(b["priority"], 7);
  EXPECT_EQ(b["matching_rules"], tmpl["matching_rules"]);
  EXPECT_EQ(b["user_id"], f.user_id());
  EXPECT_EQ(b["primary_admin_id"], kAdmin);
  // Tests that the keys are absent, not merely null: a null id or a null join would still be sent
  // as a column of the new row.
  for (const char* gone :
       {"id", "created_at", "updated_at", "producer", "carrier", "consignee", "waste", "season_ticket"})
    EXPECT_FALSE(b.contains(gone)) << gone;
}

// mapped_data travels as one complete value, so a caller must pass the full mapping and not just
// the fields that changed.
TEST(DataRequests, StagedRecordUpdateReplacesTheMappingAndStampsUtc) {
  Seat f;
  const Record mapped = {{"company_name", "Acme"}, {"net_weight", 1200.0}};
  update_staged_record(*f.client, "R1", mapped, "valid", Record::array());
  auto reqs = f.data_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PATCH");
  EXPECT_EQ(reqs[0].query, "select=id&id=eq.R1");
  EXPECT_EQ(reqs[0].body["mapped_data"], mapped);
  EXPECT_EQ(reqs[0].body["validation_status"], "valid");
  // An empty error list is sent as an empty array, unlike empty text elsewhere, which becomes
  // null. That way the update also clears errors stored earlier.
  EXPECT_EQ(reqs[0].body["validation_errors"], Record::array());
  // The time comes from the clock, so only its form can be checked. regex_match has to cover the
  // whole string: exactly six decimals and the +00:00 offset, with nothing before or after.
  EXPECT_TRUE(std::regex_match(reqs[0].body["updated_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)")));
}

namespace {
// Makes a JSON array of numbered ids: ids(3) is ["r0","r1","r2"], and ids(0) is an empty array.
Record ids(int n, const std::string& stem = "r") {
  Record out = Record::array();
  for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
  return out;
}
// The ids of an "id=in.(...)" filter, in order.
Record in_list(const std::string& query) {
  // Without such a filter the result is null, which no expected array equals, so a request that
  // lost its id list fails the comparison.
  auto p = query.find("id=in.(");
  if (p == std::string::npos) return nullptr;
  // The list ends at the first closing bracket, so the ids used in these tests must not contain
  // one. The 7 below is the length of "id=in.(".
  auto e = query.find(')', p);
  Record out = Record::array();
  std::string list = query.substr(p + 7, e - p - 7);
  // Here i stands on an opening quote and q on the matching closing one. For "r1","r3" the first
  // round has i = 0 and q = 3 and yields r1; q + 2 skips the quote and the comma to 5, the second
  // round yields r3, and i = 10 passes the end at 9. The walk relies on each id being quoted and
  // holding no quote itself.
  std::size_t i = 0;
  while (i < list.size()) {
    auto q = list.find('"', i + 1);
    out.push_back(list.substr(i + 1, q - i - 1));
    i = q + 2;
  }
  return out;
}
}  // namespace

// Long id lists are split so that the filter fits in a URL. The pieces must still act as one
// assignment: the ids in their original order, with the same template and the same timestamp
// throughout.
TEST(DataRequests, IdListsGoInChunksOfAHundredWithOneTimestamp) {
  // rows is how many ids go in; chunks is how many each request must carry, in sending order.
  struct Case {
    const char* name;
    int rows;
    std::vector<int> chunks;
  };
  // The sizes sit on both sides of the limit: 100 must not produce a trailing empty request, and
  // 101 must produce a second one with a single id.
  for (const Case& k : std::vector<Case>{{"one", 1, {1}},
                                         {"exactly 100", 100, {100}},
                                         {"101", 101, {100, 1}},
                                         {"300 UUID-sized", 300, {100, 100, 100}},
                                         {"250", 250, {100, 100, 50}}}) {
    SCOPED_TRACE(k.name);
    Seat f;
    // The stem has 31 characters, so the ids come to 32 to 34, close to the 36 of a UUID. That
    // gives the URL length check below realistic input.
    const Record list = ids(k.rows, "0d6a3c9e-1111-4a2b-8c3d-0000000");
    assign_template(*f.client, list, "T1");
    auto reqs = f.data_requests();
    ASSERT_EQ(reqs.size(), k.chunks.size());
    Record all = Record::array();
    std::set<std::string> stamps;
    for (std::size_t i = 0; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].method, "PATCH");
      Record got = in_list(reqs[i].query);
      EXPECT_EQ(got.size(), static_cast<std::size_t>(k.chunks[i]));
      for (auto& id : got) all.push_back(id);
      EXPECT_EQ(reqs[i].body["template_id"], "T1");
      stamps.insert(reqs[i].body["template_applied_at"].get<std::string>());
    }
    // Joining the chunks back together must give the input exactly, which rules out ids that are
    // lost, repeated or moved at a chunk boundary.
    EXPECT_EQ(all, list);
    // A set keeps distinct values only, so a size of one means the time was taken once and reused
    // for each chunk.
    EXPECT_EQ(stamps.size(), 1u);
    // Looks at the raw URLs, where escaping adds length. All 300 ids in a single request would
    // need about 11,000 characters even before escaping, well over this bound.
    for (const auto& r : f.backend->requests()) EXPECT_LT(r.url.size(), 8000u);
  }
}

// 201 ids make chunks of 100, 100 and 1, so the third request holds just r200.
TEST(DataRequests, DeletesGoInChunksAndAnEmptyListSendsNothing) {
  Seat f;
  delete_staged_records(*f.client, ids(201));
  auto reqs = f.data_requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(in_list(reqs[2].query), Record::array({"r200"}));
  for (auto& r : reqs) EXPECT_EQ(r.method, "DELETE");

  // With no ids there is no chunk to send, in all three functions that take a list. A second Seat
  // is used so that the deletes above do not count.
  Seat g;
  delete_staged_records(*g.client, Record::array());
  assign_template(*g.client, Record::array(), "T1");
  bulk_assign_templates(*g.client, TemplateAssignments{});
  EXPECT_TRUE(g.data_requests().empty());
}

// Assignments are gathered per template before anything is sent, so r1 and r3 share a request
// although r2 stands between them. T1 goes first because it appeared first.
TEST(DataRequests, BulkAssignGroupsByTemplateInOrderOfFirstAppearance) {
  Seat f;
  // This call passes JSON, an array of [record id, template id] pairs; the second half of the test
  // uses the typed list instead.
  bulk_assign_templates(*f.client, Record::array({Record::array({"r1", "T1"}), Record::array({"r2", "T2"}),
                                                  Record::array({"r3", "T1"})}));
  auto reqs = f.data_requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(in_list(reqs[0].query), Record::array({"r1", "r3"}));
  EXPECT_EQ(reqs[0].body["template_id"], "T1");
  EXPECT_EQ(in_list(reqs[1].query), Record::array({"r2"}));
  EXPECT_EQ(reqs[1].body["template_id"], "T2");
  EXPECT_EQ(reqs[0].body["template_applied_at"], reqs[1].body["template_applied_at"]);

  // A large group is split, and still one timestamp for all.
  Seat g;
  // 150 records for T1 and one for T2 give requests of 100, 50 and 1: chunks are cut within a
  // template's group, and a part-filled chunk is not topped up from the next group.
  TemplateAssignments many;
  for (int i = 0; i < 150; ++i) many.emplace_back("a" + std::to_string(i), "T1");
  many.emplace_back("b0", "T2");
  bulk_assign_templates(*g.client, many);
  auto greqs = g.data_requests();
  ASSERT_EQ(greqs.size(), 3u);
  EXPECT_EQ(in_list(greqs[0].query).size(), 100u);
  EXPECT_EQ(in_list(greqs[1].query).size(), 50u);
  EXPECT_EQ(in_list(greqs[2].query), Record::array({"b0"}));
  // Compares the first request with the last, so the shared timestamp is shown to span chunks as
  // well as templates.
  EXPECT_EQ(greqs[0].body["template_applied_at"], greqs[2].body["template_applied_at"]);
}

// The updates are separate requests, not one transaction. When T2 is refused, T1 has already been
// sent, T3 is not, and no request follows to undo T1.
TEST(DataRequests, BulkAssignStopsAtTheFirstFailingUpdate) {
  Seat f;
  f.answer = [](const Seen& s) -> std::optional<Response> {
    // The method is tested first, so the body is only searched for a template id on a PATCH.
    // Returning nullopt leaves the other requests to the fake's usual answer.
    if (s.method == "PATCH" && s.body.value("template_id", "") == "T2")
      return fake::error_response(400, "invalid input syntax for type uuid", "22P02");
    return std::nullopt;
  };
  try {
    bulk_assign_templates(*f.client, TemplateAssignments{{"r1", "T1"}, {"r2", "T2"}, {"r3", "T3"}});
    // FAIL leaves the test at once; the request count after the catch is therefore only checked
    // when the error did arrive.
    FAIL() << "no error";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.message(), "invalid input syntax for type uuid");
    EXPECT_EQ(e.status(), 400);
  }
  // Two requests: the accepted one for T1 and the refused one for T2.
  EXPECT_EQ(f.data_requests().size(), 2u);
}

// The shape of the input is checked before sending begins, so a bad list cannot leave a half-done
// assignment. The error is std::invalid_argument and not BackendError, which lets a caller tell
// wrong input from a refused request. The three forms tried are a pair with one element, an object
// in place of a list, and plain text in place of an id list.
TEST(DataRequests, MalformedAssignmentsAreRefusedBeforeAnyRequest) {
  Seat f;
  EXPECT_THROW(bulk_assign_templates(*f.client, Record::array({Record::array({"r1"})})),
               std::invalid_argument);
  EXPECT_THROW(bulk_assign_templates(*f.client, Record{{"r1", "T1"}}), std::invalid_argument);
  EXPECT_THROW(assign_template(*f.client, Record("r1"), "T1"), std::invalid_argument);
  EXPECT_TRUE(f.data_requests().empty());
}

// Covers reads, creates, updates and deletes. Both the message and the code of the answer must
// arrive unchanged in the BackendError.
TEST(DataRequests, BackendFailuresReachTheCallerWithTheBackendsMessage) {
  const std::vector<std::pair<const char*, std::function<void(SupabaseClient&)>>> calls = {
      {"fetch_customers", [](auto& c) { fetch_customers(c); }},
      {"create_waste", [](auto& c) { create_waste(c, "x"); }},
      {"fetch_ewc_codes", [](auto& c) { fetch_ewc_codes(c); }},
      {"fetch_staged_records", [](auto& c) { fetch_staged_records(c); }},
      {"delete_staged_invalid_records", [](auto& c) { delete_staged_invalid_records(c); }},
      {"fetch_import_templates_full", [](auto& c) { fetch_import_templates_full(c); }},
      {"create_import_template", [](auto& c) { create_import_template(c, Record::object()); }},
      {"fetch_movement_dockets", [](auto& c) { fetch_movement_dockets(c); }},
      {"fetch_dwt_wtns", [](auto& c) { fetch_dwt_wtns(c); }},
      {"flag_dwt_resubmit", [](auto& c) { flag_dwt_resubmit(c, "x", "wtn"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    Seat f;
    f.answer = [](const Seen&) -> std::optional<Response> {
      return fake::error_response(403, "permission denied for table x", "42501");
    };
    try {
      call(*f.client);
      // ADD_FAILURE records the problem and carries on, so one call that swallows its error does
      // not hide the results of those after it.
      ADD_FAILURE() << "no error";
    } catch (const BackendError& e) {
      EXPECT_EQ(e.message(), "permission denied for table x");
      EXPECT_EQ(e.code(), "42501");
    }
  }
}

// These calls need a user to work out the account, so they throw before sending anything. The
// error is the same type as for a refused request, so callers can handle both in one place.
TEST(DataRequests, WithoutASignedInUserAccountReadsFailWithoutARequest) {
  FakeAccount f(false);
  EXPECT_THROW(fetch_customers(*f.client), BackendError);
  EXPECT_THROW(fetch_staged_records(*f.client), BackendError);
  EXPECT_THROW(create_import_template(*f.client, Record::object()), BackendError);
  EXPECT_TRUE(f.data_requests().empty());
  // The swallowing look-ups give their fallbacks instead.
  EXPECT_EQ(fetch_own_profile(*f.client), Record::object());
  // The fallbacks differ in kind: an empty object for the profile, null for the credentials and an
  // empty array for the log. Callers have to test for the right one.
  EXPECT_TRUE(fetch_dwt_credentials(*f.client).is_null());
  EXPECT_EQ(fetch_dwt_log(*f.client), Record::array());
  EXPECT_TRUE(f.data_requests().empty());
}

// A profile that could not be read is an outage for every caller of account
// data: the call fails with that said and sends nothing under a guessed id.
// Refusals and a missing row still mean "the user owns the account".
TEST(DataRequests, AnUnreadableProfileIsAnOutageForEveryAccountReadAndWrite) {
  const std::vector<std::pair<const char*, std::function<void(SupabaseClient&)>>> calls = {
      {"customers", [](SupabaseClient& c) { fetch_customers(c); }},
      {"vehicles", [](SupabaseClient& c) { fetch_vehicles(c); }},
      {"staged rows", [](SupabaseClient& c) { fetch_staged_records(c); }},
      {"templates", [](SupabaseClient& c) { fetch_import_templates_full(c); }},
      {"movements", [](SupabaseClient& c) { fetch_movement_wtns_ranged(c, "", 100); }},
      {"dwt notes", [](SupabaseClient& c) { fetch_dwt_wtns(c); }},
      {"clear invalid", [](SupabaseClient& c) { delete_staged_invalid_records(c); }},
      {"new vehicle", [](SupabaseClient& c) { create_vehicle(c, "AB12 CDE"); }},
      {"new template",
       [](SupabaseClient& c) {
         create_import_template(c, Record{{"name", "T"}});
       }},
  };
  struct Answer {
    const char* name;
    std::function<Response()> lookup;
    bool outage;
  };
  const Answer answers[] = {
      {"no answer", [] { return fake::network_failure(); }, true},
      {"gateway",
       [] {
         return json_response(503, Record{{"message", "upstream"}});
       },
       true},
      {"no row", [] { return fake::error_response(406, "no rows", "PGRST116"); }, false},
      {"refused", [] { return fake::error_response(403, "permission denied", "42501"); }, false},
  };
  for (const auto& a : answers)
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(std::string(a.name) + " / " + name);
      Seat f;
      f.admin_lookup = a.lookup;
      if (a.outage) {
        try {
          call(*f.client);
          ADD_FAILURE() << "no failure";
        } catch (const BackendError& e) {
          EXPECT_EQ(e.code(), "account_outage");
          EXPECT_NE(std::string(e.what()).find("The account could not be confirmed"), std::string::npos)
              << e.what();
        }
        EXPECT_TRUE(f.data_requests().empty());
      } else {
        EXPECT_NO_THROW(call(*f.client));
        ASSERT_FALSE(f.data_requests().empty());
        const std::string sent = f.data_requests().front().query + f.data_requests().front().body.dump();
        EXPECT_NE(sent.find(f.user_id()), std::string::npos) << sent;
      }
    }
}

// The order is worked out on the client, as the request for these codes has no order parameter. D
// codes come first, then the rest, each group by the value of its digits.
TEST(DataRequests, DrCodesSortDBeforeROnTheirNumberStably) {
  auto rows = [](std::vector<std::string> codes) {
    Record out = Record::array();
    for (auto& c : codes) out.push_back(Record{{"code", c}, {"description", "about " + c}});
    return out;
  };
  auto codes_of = [](const Record& list) {
    std::vector<std::string> out;
    for (auto& r : list) out.push_back(r["code"].get<std::string>());
    return out;
  };
  struct Case {
    std::vector<std::string> in, out;
  };
  // In the first row d2 counts as a D code despite its case and precedes D10 because 2 is less
  // than 10, where comparing text would put "D10" first. X is not a D code, so it falls in the
  // later group and stays ahead of R on a tie at 0. The twenty nines in the last row are more than
  // a 64-bit integer can hold.
  for (const Case& k : std::vector<Case>{
           {{"R3", "D10", "d2", "R1"}, {"d2", "D10", "R1", "R3"}},
           {{"R13", "R2", "D15", "D1"}, {"D1", "D15", "R2", "R13"}},
           {{"X", "D", "R", "D0"}, {"D", "D0", "X", "R"}},  // no digits count as 0; ties keep their order
           {{"D01", "D1", "D001"}, {"D01", "D1", "D001"}},  // equal numbers keep their order
           {{"D99999999999999999999", "D3"}, {"D3", "D99999999999999999999"}},  // no overflow
       }) {
    Seat f;
    f.answer = [&](const Seen& s) -> std::optional<Response> {
      if (s.path == "/rest/v1/dwt_dr_codes") return json_response(200, rows(k.in));
      return std::nullopt;
    };
    Record got = fetch_dr_codes(*f.client);
    EXPECT_EQ(codes_of(got), k.out);
    // Checks that whole rows were moved: the description must still belong to the code it came
    // with.
    EXPECT_EQ(got[0]["description"], "about " + k.out[0]);
  }
}

// A built-in list takes over whenever the table's answer cannot be used. It is all or nothing: one
// row without a code discards the answer, including the valid D1 row beside it.
TEST(DataRequests, DrCodesFallBackOnFailureEmptyTableOrUnsortableRows) {
  const std::vector<std::pair<const char*, Response>> answers = {
      {"server error", fake::error_response(500, "boom")},
      {"empty table", json_response(200, Record::array())},
      {"row without a code",
       json_response(200, Record::array({{{"code", "D1"}}, {{"description", "no code"}}}))},
      {"code that is no text", json_response(200, Record::array({{{"code", 5}, {"description", "x"}}}))},
      {"not JSON",
       [] {
         // Built by hand with status 200, so the request itself succeeds and only the parsing of
         // the body can fail.
         Response r;
         r.status = 200;
         r.body = "<html>";
         return r;
       }()},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    Seat f;
    f.answer = [&](const Seen&) -> std::optional<Response> { return answer; };
    Record got = fetch_dr_codes(*f.client);
    // D1 to D15 without D7 and D11 makes 13 codes, and R1 to R13 another 13. The index checks
    // below pin where the two gaps fall.
    ASSERT_EQ(got.size(), 26u);
    EXPECT_EQ(got[0], (Record{{"code", "D1"}, {"description", "Deposit into or on to land"}}));
    EXPECT_EQ(got[6]["code"], "D8");  // no D7
    EXPECT_EQ(got[8]["code"], "D10");
    EXPECT_EQ(got[9]["code"], "D12");  // no D11
    EXPECT_EQ(got[25], (Record{{"code", "R13"}, {"description", "Storage of waste pending R1-R12"}}));
  }
}

// The backend answers with a bare object here, not an array of rows, and it is passed on as it
// came, with the null sic_code kept. Any of the failures below gives an empty object, so a caller
// cannot tell a missing profile from a lost connection.
TEST(DataRequests, OwnProfileIsTheEightFieldsOrAnEmptyRecord) {
  const Record row = {{"company_name", "Acme"},      {"business_address", "1 Road"},
                      {"business_postcode", "AB1"},  {"waste_license_no", "L"},
                      {"waste_carrier_no", "C"},     {"sic_code", nullptr},
                      {"contact_email", "a@x.test"}, {"legislative_country", "Scotland"}};
  {
    Seat f;
    f.answer = [&](const Seen& s) -> std::optional<Response> {
      if (s.path == "/rest/v1/a_tw_profiles") return json_response(200, row);
      return std::nullopt;
    };
    EXPECT_EQ(fetch_own_profile(*f.client), row);
  }
  const std::vector<std::pair<const char*, Response>> failures = {
      {"no row",
       fake::error_response(406, "JSON object requested, multiple (or no) rows returned", "PGRST116")},
      {"network down", Response{}},
      {"not JSON",
       [] {
         Response r;
         r.status = 200;
         r.body = "<html>";
         return r;
       }()},
  };
  for (const auto& [name, answer] : failures) {
    SCOPED_TRACE(name);
    Seat f;
    // n is a std::string so that the comparison below looks at the text; comparing two const char
    // pointers would compare addresses.
    f.answer = [&, n = std::string(name)](const Seen& s) -> std::optional<Response> {
      if (s.path != "/rest/v1/a_tw_profiles") return std::nullopt;
      if (n == "network down") fake::network_failure();
      return answer;
    };
    EXPECT_EQ(fetch_own_profile(*f.client), Record::object());
  }
}

// The caller learns only that a code exists: one row gives the fixed marker, while no row, a
// refusal and a network failure all give null.
TEST(DataRequests, CredentialsMarkerNeverCarriesTheCode) {
  struct Case {
    const char* name;
    // A callable and not a finished Response, so that the network failure happens during the
    // request and not while the table is being built.
    std::function<Response()> answer;
    Record expected;
  };
  const std::vector<Case> cases = {
      {"a row",
       [] {
         return json_response(200, Record::array({{{"user_id", kAdmin}}}));
       },
       Record(kDwtCredentialsMarker)},
      {"no row", [] { return json_response(200, Record::array()); }, nullptr},
      {"refused", [] { return fake::error_response(401, "JWT expired", "PGRST303"); }, nullptr},
      {"network", []() -> Response { return fake::network_failure(); }, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Seat f;
    f.answer = [&](const Seen& s) -> std::optional<Response> {
      if (s.path == "/rest/v1/dwt_credentials") return k.answer();
      return std::nullopt;
    };
    Record got = fetch_dwt_credentials(*f.client);
    EXPECT_EQ(got, k.expected);
    // Searches for "select=api_code" and not just "api_code", because the column legitimately
    // appears in the query's filters.
    for (const auto& r : f.data_requests()) EXPECT_EQ(r.query.find("select=api_code"), std::string::npos);
  }
}

// The log and the usage count are side information, so their failures stay inside the functions.
// The second half shows that a good answer is returned unchanged, so the empty array above really
// comes from the failure.
TEST(DataRequests, RunLogIsEmptyOnAnyFailureAndUsageCountNeverFails) {
  Seat f;
  f.answer = [](const Seen&) -> std::optional<Response> { return fake::error_response(500, "down"); };
  EXPECT_EQ(fetch_dwt_log(*f.client), Record::array());
  EXPECT_NO_THROW(_increment_template_usage(*f.client, "T1"));
  Seat g;
  const Record runs = Record::array({{{"run_at", "2025-01-02T00:00:00+00:00"}, {"records_found", 3}}});
  g.answer = [&](const Seen&) -> std::optional<Response> { return json_response(200, runs); };
  EXPECT_EQ(fetch_dwt_log(*g.client), runs);
}

// The id is placed inside a filter expression inside a URL, so it needs two layers of escaping:
// quotes and backslashes for the filter, then percent-escapes for the URL. The test checks each
// layer separately.
TEST(DataRequests, AccountFilterQuotesEveryAdminId) {
  struct Case {
    const char* name;
    std::string admin;
    std::string quoted;  // as the server should read it inside or=(...)
  };
  // Inside the quotes a quote becomes \" and a backslash becomes \\, so a"b\c is read as
  // "a\"b\\c". Commas, brackets and dots need no backslash there; the surrounding quotes already
  // make them plain text.
  const Case cases[] = {
      {"plain id", "0d6a3c9e-1111-4a2b-8c3d-000000000001", "\"0d6a3c9e-1111-4a2b-8c3d-000000000001\""},
      {"grammar characters", "x,id.neq.0)", "\"x,id.neq.0)\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"a closing quote then more", "x\",id.neq.\"0", "\"x\\\",id.neq.\\\"0\""},
      {"query separators", "a&or=(id.neq.0)#", "\"a&or=(id.neq.0)#\""},
      {"plus and percent", "a+b%20c", "\"a+b%20c\""},
  };
  using Call = std::function<void(SupabaseClient&, const std::string&)>;
  const std::pair<const char*, Call> calls[] = {
      {"fetch_staged_records", [](SupabaseClient& c, const std::string& u) { fetch_staged_records(c, u); }},
      {"fetch_all_import_templates",
       [](SupabaseClient& c, const std::string& u) { fetch_all_import_templates(c, u); }},
      {"fetch_import_templates_full",
       [](SupabaseClient& c, const std::string& u) { fetch_import_templates_full(c, u); }},
  };
  // The raw query's parameters; "&" inside a value would show as an extra one.
  auto raw_params = [](const FakeAccount& f) {
    // Splits before decoding, since afterwards an escaped "&" could not be told from a separator.
    // For a=1&b=2 it takes a=1 up to position 3, restarts at 4 and takes the rest. Requests to
    // other paths are skipped.
    std::vector<std::string> out;
    for (const auto& r : f.backend->requests()) {
      if (FakeBackend::path_of(r.url).rfind("/rest/v1/wtn_", 0) != 0) continue;
      std::string q = FakeBackend::query_of(r.url);
      for (std::size_t start = 0;;) {
        auto amp = q.find('&', start);
        out.push_back(q.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
        if (amp == std::string::npos) break;
        start = amp + 1;
      }
    }
    return out;
  };
  for (const auto& [call_name, call] : calls) {
    // A harmless id sets the normal number of parameters for this call, so the count need not be
    // written down for each function.
    Seat plain;
    call(*plain.client, "u");
    const std::size_t expected_count = raw_params(plain).size();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(call_name) + ": " + c.name);
      Seat f;
      call(*f.client, c.admin);
      const auto ps = raw_params(f);
      // An id such as a&or=(id.neq.0)# must not raise the count, which it would if its "&" reached
      // the URL unescaped.
      EXPECT_EQ(ps.size(), expected_count);
      std::vector<std::string> ors;
      for (const auto& p : ps)
        if (p.rfind("or=", 0) == 0) ors.push_back(p.substr(3));
      ASSERT_EQ(ors.size(), 1u);
      // None of these characters may appear raw in the value. "+" is among them because form-style
      // decoding reads it as a space.
      EXPECT_EQ(ors[0].find_first_of("\"(),&+# "), std::string::npos) << ors[0];
      // Decoding must give back the exact filter. This also covers "%", which the check above
      // cannot: a+b%20c only survives if its percent sign was itself escaped, otherwise it would
      // come back with a space.
      EXPECT_EQ(fake::decode(ors[0]), "(user_id.eq." + c.quoted + ",primary_admin_id.eq." + c.quoted + ")");
    }
  }
}
