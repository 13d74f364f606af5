// Import templates against the local backend.
#include "data/pick_lists.h"
#include "data/templates_data.h"
#include "it_data.h"
#include "templates/template_record.h"

using namespace dit;
using namespace tarnwick;

namespace {
// Templates are created, listed, copied, switched on and off and deleted as an owner or a seat
// user of the same account. Two loads are set against each other: one lists all templates, the
// other just the active ones with their linked records joined in. The create call's result is not
// used, so ids and stored fields are read back from these lists, by position or through by_name.
// That helper returns the first match, or null if there is none, which is how a test shows that a
// template is absent.
Record by_name(const Record& list, const std::string& name) {
  for (const auto& t : list)
    if (t["name"] == name) return t;
  return nullptr;
}
}  // namespace

TEST(TemplatesIt, CreateListsAllByPriorityThenNameAndFullOnlyActive) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  // Beta is created before Alpha with the same priority, so creation order cannot pass for name
  // order.
  for (auto [name, priority, active] : std::vector<std::tuple<const char*, int, bool>>{
           {"Beta", 5, true}, {"Alpha", 5, false}, {"Gamma", 9, true}, {"Delta", 1, true}}) {
    Record t = new_template();
    t["name"] = name;
    t["priority"] = priority;
    t["is_active"] = active;
    create_import_template(owner.c(), t);
  }
  // Gamma leads with 9, Alpha and Beta tie at 5 and go by name, and Delta comes last with 1.
  // Inactive Alpha is listed here but missing from the full load below.
  EXPECT_EQ(texts(fetch_all_import_templates(owner.c()), "name"),
            (std::vector<std::string>{"Gamma", "Alpha", "Beta", "Delta"}));
  Record full = fetch_import_templates_full(owner.c());
  EXPECT_EQ(texts(full, "name"), (std::vector<std::string>{"Gamma", "Beta", "Delta"}));
  // A link that is not set must still have its key, with null in it. The contains check comes
  // first because reading a missing key with [] would add it as null and pass.
  for (const char* key : {"season_ticket", "producer", "carrier", "consignee", "waste"}) {
    ASSERT_TRUE(full[0].contains(key)) << key;
    EXPECT_TRUE(full[0][key].is_null()) << key;
  }
  EXPECT_EQ(full[0]["user_id"], owner.id());
  EXPECT_EQ(full[0]["primary_admin_id"], owner.id());
}

TEST(TemplatesIt, FullLoadJoinsLinkedRecordsAndNullsGoneOnes) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  create_customer(owner.c(), "Producer Co", "1 Lane", "AB1 2CD");
  create_customer(owner.c(), "Receiver Co");
  create_waste(owner.c(), "Soil", "Clean soil", "17 05 04");
  Record customers = fetch_customers(owner.c());
  // Relies on the list giving Producer Co before Receiver Co; the name checks below would catch a
  // swap.
  const std::string producer = customers[0]["id"], receiver = customers[1]["id"];
  const std::string waste = fetch_wastes(owner.c())[0]["id"];
  // The random part keeps ticket numbers from separate runs apart.
  const std::string ticket =
      insert_note({owner.id(), "season_ticket", "complete", "ST-" + ts::random_hex(4)});

  // No carrier is set, so the same load shows both filled and null joins.
  Record t = new_template();
  t["name"] = "Linked";
  t["wtn_type"] = "season_ticket_docket";
  t["season_ticket_id"] = ticket;
  t["producer_customer_id"] = producer;
  t["consignee_customer_id"] = receiver;
  t["waste_id"] = waste;
  create_import_template(owner.c(), t);

  Record got = fetch_import_templates_full(owner.c())[0];
  EXPECT_EQ(got["season_ticket"]["id"], ticket);
  EXPECT_EQ(got["season_ticket"]["producer_details"]["name"], "Producer Co");
  // The exact size makes a field added to the ticket join, or dropped from it, show up here.
  EXPECT_EQ(got["season_ticket"].size(), 6u);
  EXPECT_EQ(got["producer"]["business_name"], "Producer Co");
  EXPECT_EQ(got["producer"]["postcode"], "AB1 2CD");
  EXPECT_TRUE(got["carrier"].is_null());
  EXPECT_EQ(got["consignee"]["business_name"], "Receiver Co");
  EXPECT_EQ(got["waste"]["product_ewc"], "17 05 04");

  // The linked customer goes: its join is null, the template stays.
  delete_customer(owner.c(), producer);
  got = fetch_import_templates_full(owner.c())[0];
  EXPECT_TRUE(got["producer"].is_null());
  EXPECT_EQ(got["consignee"]["business_name"], "Receiver Co");
}

// The suffix is added even to a name that already ends in it, so "Skip Hire (Copy)" becomes "Skip
// Hire (Copy) (Copy)".
TEST(TemplatesIt, DuplicateCopiesFieldsAndNamesTheCopy) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  User seat = new_seat(owner);
  Record t = new_template();
  t["name"] = "Skip Hire (Copy)";
  t["priority"] = 4;
  t["is_active"] = false;
  t["matching_rules"] =
      Record::array({{{"field", "company_name"}, {"operator", "contains"}, {"value", "Acme"}}});
  t["pre_sign_carrier"] = true;
  t["pre_sign_config"] = {{"print_name", "J Smith"}, {"signature_data_url", nullptr}};
  create_import_template(owner.c(), t);
  // Gives the original a usage history, so that the 0 and null expected on the copy prove a reset.
  sql("update public.wtn_import_templates set times_used = 9, last_used_at = now() where user_id = $1::uuid",
      {owner.id()});
  Record original = by_name(fetch_import_templates_full(owner.c()), "Skip Hire (Copy)");
  EXPECT_TRUE(original.is_null());  // inactive: not in the full load
  // This is the whole stored row, with id, created_at and usage, and it is passed to the copy call
  // as it is. The checks below show that those fields are not carried over.
  original = by_name(fetch_all_import_templates(owner.c()), "Skip Hire (Copy)");
  ASSERT_TRUE(original.is_object());

  duplicate_import_template(seat.c(), original);  // a seat user copies the owner's template
  Record copy = by_name(fetch_all_import_templates(owner.c()), "Skip Hire (Copy) (Copy)");
  ASSERT_TRUE(copy.is_object());
  EXPECT_NE(copy["id"], original["id"]);
  EXPECT_NE(copy["created_at"], original["created_at"]);
  EXPECT_EQ(copy["times_used"], 0);
  EXPECT_TRUE(copy["last_used_at"].is_null());
  // The inactive state is copied too, so a copy of an inactive template does not start matching by
  // itself.
  for (const char* same : {"priority", "is_active", "matching_rules", "pre_sign_carrier", "pre_sign_config",
                           "wtn_type", "use_own_site_as_consignee", "transfer_defaults"})
    EXPECT_EQ(copy[same], original[same]) << same;
  // The copy records the seat user as its creator but stays in the owner's account.
  EXPECT_EQ(copy["user_id"], seat.id());
  EXPECT_EQ(copy["primary_admin_id"], owner.id());
  // The seat user's template is listed for the whole account.
  EXPECT_EQ(fetch_all_import_templates(seat.c()).size(), 2u);
}

TEST(TemplatesIt, ActivateUpdateDeleteAndUsage) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  Record t = new_template();
  t["name"] = "Main";
  create_import_template(owner.c(), t);
  const std::string id = fetch_all_import_templates(owner.c())[0]["id"];
  set_import_template_active(owner.c(), id, false);
  EXPECT_TRUE(fetch_import_templates_full(owner.c()).empty());
  set_import_template_active(owner.c(), id, true);
  // Sends just two fields; the name check below shows that fields left out keep their values.
  update_import_template(owner.c(), id, Record{{"priority", 7}, {"description", "changed"}});
  Record got = fetch_import_templates_full(owner.c())[0];
  EXPECT_EQ(got["priority"], 7);
  EXPECT_EQ(got["description"], "changed");
  EXPECT_EQ(got["name"], "Main");

  _increment_template_usage(owner.c(), id);
  _increment_template_usage(owner.c(), id);
  EXPECT_EQ(fetch_all_import_templates(owner.c())[0]["times_used"], 2);
  // Counting usage must not throw, neither for a well-formed id that no template has nor for text
  // that is not a uuid.
  EXPECT_NO_THROW(_increment_template_usage(owner.c(), "00000000-0000-4000-8000-000000000000"));
  EXPECT_NO_THROW(_increment_template_usage(owner.c(), "not-a-uuid"));

  const std::string row = insert_staged({owner.id(), owner.id(), "staged", "valid", {}, id});
  delete_import_template(owner.c(), id);
  EXPECT_TRUE(fetch_all_import_templates(owner.c()).empty());
  // The staged row keeps the id of the deleted template. Code that reads the queue must therefore
  // expect a template_id that no longer leads to a template.
  EXPECT_EQ(sql_value("select template_id::text from public.wtn_import_staging where id = $1::uuid", {row}),
            id);
}

TEST(TemplatesIt, FailuresCarryTheBackendsMessage) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  try {
    create_import_template(owner.c(), Record{{"name", "x"}, {"no_such_column", 1}});
    // Reached only if the create call returns. FAIL is not an exception, so the catch below does
    // not swallow it.
    FAIL() << "no error";
  } catch (const BackendError& e) {
    // Any 4xx will do: the request has to be refused as wrong, not break the server.
    EXPECT_GE(e.status(), 400);
    EXPECT_LT(e.status(), 500);
    // The backend's text must reach the caller with the column's name still in it.
    EXPECT_NE(e.message().find("no_such_column"), std::string::npos) << e.message();
  }
}
