// Pick lists, reference lists and the own profile against the local backend.
#include "data/pick_lists.h"
#include "it_data.h"

using namespace dit;
using namespace tarnwick;

TEST(PickListsIt, CustomersStoreNullsAndListByNameForTheAccount) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  // Created in reverse alphabetical order, so the expected list cannot come from insertion order.
  // Each customer leaves different fields empty, to check how those are stored.
  create_customer(owner.c(), "Zeta Haulage", "1 Road", "", "z@x.test");
  create_customer(owner.c(), "Alpha Skips", "", "AB1 2CD", "", "", "LIC-1", "SIC-9", "CARR-2", "",
                  Record::array({"carrier"}));
  Record list = fetch_customers(owner.c());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(texts(list, "business_name"), (std::vector<std::string>{"Alpha Skips", "Zeta Haulage"}));
  const Record& alpha = list[0];
  EXPECT_TRUE(alpha["address"].is_null());
  EXPECT_EQ(alpha["postcode"], "AB1 2CD");
  EXPECT_EQ(alpha["sic_code"], "SIC-9");
  EXPECT_EQ(alpha["waste_carrier_no"], "CARR-2");
  EXPECT_EQ(alpha["roles"], Record::array({"carrier"}));
  // alpha and zeta refer into list, which therefore has to stay unchanged while they are used;
  // later reads go into new variables.
  const Record& zeta = list[1];
  EXPECT_TRUE(zeta["postcode"].is_null());  // null, not an empty text
  // Roles that were not given come back as an empty array, not as null like the empty texts.
  EXPECT_EQ(zeta["roles"], Record::array());
  // Asks the table itself, because a null in the fetched row could also be the work of the reading
  // side.
  EXPECT_EQ(sql_value("select count(*)::text from public.wtn_pick_list_customers_v2 where user_id = $1::uuid "
                      "and postcode = ''",
                      {owner.id()}),
            "0");

  // An update replaces the whole entry instead of merging: the empty address clears the stored "1
  // Road" to null, and the postcode that was null gets a value.
  update_customer(owner.c(), zeta["id"].get<std::string>(), "Zeta Haulage Ltd", "", "ZZ9 9ZZ");
  Record after = fetch_customers(owner.c());
  // Index 1 still holds, since the new name also sorts after "Alpha Skips".
  EXPECT_EQ(after[1]["business_name"], "Zeta Haulage Ltd");
  EXPECT_TRUE(after[1]["address"].is_null());
  EXPECT_EQ(after[1]["postcode"], "ZZ9 9ZZ");

  delete_customer(owner.c(), alpha["id"].get<std::string>());
  EXPECT_EQ(texts(fetch_customers(owner.c()), "business_name"), std::vector<std::string>{"Zeta Haulage Ltd"});
}

TEST(PickListsIt, VehiclesUpperCaseAndNoReg) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  create_customer(owner.c(), "Producer Co");
  const std::string cust = fetch_customers(owner.c())[0]["id"].get<std::string>();
  // An empty registration is stored as "NO REG", which then sorts by that text after "AB12 CDE".
  create_vehicle(owner.c(), "");
  // The null pointers stand for links that are not set, and are expected back as null.
  create_vehicle(owner.c(), "ab12 cde", cust, nullptr, nullptr, false, true, true);
  Record list = fetch_vehicles(owner.c());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(texts(list, "vehicle_reg"), (std::vector<std::string>{"AB12 CDE", "NO REG"}));
  EXPECT_EQ(list[0]["customer_id"], cust);
  EXPECT_TRUE(list[0]["haulier_id"].is_null());
  EXPECT_EQ(list[0]["haulier_is_own"], true);
  EXPECT_EQ(list[1]["customer_is_own"], false);

  // list[1] is the "NO REG" entry. The update must turn the text to upper case just as creation
  // does.
  update_vehicle(owner.c(), list[1]["id"].get<std::string>(), "xy99 zzz");
  EXPECT_EQ(texts(fetch_vehicles(owner.c()), "vehicle_reg"),
            (std::vector<std::string>{"AB12 CDE", "XY99 ZZZ"}));
  delete_vehicle(owner.c(), list[0]["id"].get<std::string>());
  EXPECT_EQ(fetch_vehicles(owner.c()).size(), 1u);
}

TEST(PickListsIt, WastesNullEmptyFields) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  // Soil is created first but listed second, so list[1] is Soil and list[0] is Metal in the checks
  // below.
  create_waste(owner.c(), "Soil", "", "17 05 04", "Solid");
  create_waste(owner.c(), "Metal");
  Record list = fetch_wastes(owner.c());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(texts(list, "waste_name"), (std::vector<std::string>{"Metal", "Soil"}));
  EXPECT_TRUE(list[1]["waste_description"].is_null());
  EXPECT_EQ(list[1]["product_ewc"], "17 05 04");
  EXPECT_EQ(list[1]["waste_type"], "Solid");
  EXPECT_TRUE(list[1]["recovery_code"].is_null());
  // The empty texts keep their positions so that "R4" lands in the recovery code.
  update_waste(owner.c(), list[0]["id"].get<std::string>(), "Metal", "Scrap", "", "", "", "R4");
  Record after = fetch_wastes(owner.c());
  EXPECT_EQ(after[0]["waste_description"], "Scrap");
  EXPECT_EQ(after[0]["recovery_code"], "R4");
  // The name did not change, so after[1] is still Soil and Metal remains.
  delete_waste(owner.c(), after[1]["id"].get<std::string>());
  EXPECT_EQ(texts(fetch_wastes(owner.c()), "waste_name"), std::vector<std::string>{"Metal"});
}

TEST(PickListsIt, SeatUsersShareTheOwnersLists) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  User seat = new_seat(owner);
  // Each user adds one entry and reads the other's, which covers both directions of sharing.
  create_customer(seat.c(), "Added By Seat");
  create_vehicle(owner.c(), "own 1");
  // The row must be stored under the owner's id although the seat user created it. Stored under
  // any other id, the query finds nothing, sql_value gives "" and the comparison fails.
  EXPECT_EQ(sql_value("select user_id::text from public.wtn_pick_list_customers_v2 where business_name = "
                      "'Added By Seat' and user_id = $1::uuid",
                      {owner.id()}),
            owner.id());
  EXPECT_EQ(texts(fetch_customers(owner.c()), "business_name"), std::vector<std::string>{"Added By Seat"});
  EXPECT_EQ(texts(fetch_vehicles(seat.c()), "vehicle_reg"), std::vector<std::string>{"OWN 1"});
}

TEST(PickListsIt, ReferenceListsAreSortedAndShared) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  Record ewc = fetch_ewc_codes(owner.c());
  ASSERT_GT(ewc.size(), 100u);
  // Comparing neighbours is enough to prove the whole list sorted; equal codes are allowed.
  for (std::size_t i = 1; i < ewc.size(); ++i)
    ASSERT_LE(ewc[i - 1]["code"].get<std::string>(), ewc[i]["code"].get<std::string>());

  Record dr = fetch_dr_codes(owner.c());
  ASSERT_FALSE(dr.empty());
  // Expected order: the D codes first, then the rest, each group rising by number. Numbers are
  // compared as integers because text order would put "R10" before "R2".
  bool seen_r = false;
  int last = -1;
  for (const auto& r : dr) {
    const std::string code = r["code"].get<std::string>();
    const bool is_d = code[0] == 'D' || code[0] == 'd';
    if (!is_d && !seen_r) {
      seen_r = true;
      // The count starts again with the second group; without this reset an R1 following a D15
      // would fail.
      last = -1;
    }
    EXPECT_FALSE(is_d && seen_r) << code << " after an R code";
    std::string digits;
    for (char ch : code)
      if (ch >= '0' && ch <= '9') digits += ch;
    // A code without digits counts as 0, which also keeps std::stoi from throwing on an empty
    // text.
    const int n = digits.empty() ? 0 : std::stoi(digits);
    EXPECT_GE(n, last) << code;
    last = n;
  }
}

TEST(PickListsIt, OwnProfileIsTheUsersRowOrEmpty) {
  TARNWICK_REQUIRE_BACKEND();
  User owner = new_owner();
  // An update suffices because new_owner already created the profile row.
  sql("update public.a_tw_profiles set business_postcode = 'AB1 2CD', legislative_country = 'Scotland' "
      "where id = $1::uuid",
      {owner.id()});
  Record p = fetch_own_profile(owner.c());
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(p["company_name"], "Test Co " + owner.id().substr(0, 8));
  EXPECT_EQ(p["business_postcode"], "AB1 2CD");
  EXPECT_EQ(p["legislative_country"], "Scotland");
  EXPECT_TRUE(p["sic_code"].is_null());

  // A seat user reads the own row, not the owner's.
  User seat = new_seat(owner);
  EXPECT_EQ(fetch_own_profile(seat.c())["company_name"], "Seat of " + owner.id().substr(0, 8));

  User bare = new_owner(false);
  // A missing profile is an empty object, neither null nor an error.
  EXPECT_EQ(fetch_own_profile(bare.c()), Record::object());
}
