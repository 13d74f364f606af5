/*
 * Checks the way of a customer entry from a stored row to the values to save. customer_entry_from
 * fills the entry, with the roles as four flags of the kind ticked_roles gives; customer_to_save
 * then trims the texts, refuses a blank name and turns the flags back into a list of names.
 */
#include "picklists/customer_entry.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Ticks = std::array<bool, 4>;

TEST(TickedRoles, ExactNamesOnly) {
  struct Case {
    const char* roles;
    // In the order Waste Producer, Waste Carrier, Waste Receiver, Broker, whatever order the list
    // has.
    Ticks want;
  } cases[] = {
      {R"(["Waste Producer", "Haulier"])", {true, false, false, false}},
      {R"(["Broker", "Waste Receiver"])", {false, false, true, true}},
      {R"(["waste producer", "Broker "])", {false, false, false, false}},
      {R"(null)", {false, false, false, false}},
      {R"([1, null, "Waste Carrier"])", {false, true, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(ticked_roles(Record::parse(c.roles)), c.want) << c.roles;
}

TEST(CustomerToSave, OnlyANameTrimmed) {
  CustomerEntry e;
  e.business_name = "  Acme Ltd \t";
  const CustomerSave s = customer_to_save(e);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.values.business_name, "Acme Ltd");
  EXPECT_EQ(s.values.address, "");
  EXPECT_EQ(s.roles, Record::array());
}

TEST(CustomerToSave, AnEmptyNameIsRefused) {
  // The last name is a no-break space, which must count as blank too.
  for (const char* name : {"", "   ", "\u00a0"}) {
    CustomerEntry e;
    e.business_name = name;
    e.address = "1 Road";
    EXPECT_EQ(customer_to_save(e).error, "Business name is required.") << name;
  }
}

TEST(CustomerToSave, RolesInFixedOrderAndBrokerOnlyWhileTicked) {
  CustomerEntry e = customer_entry_from(Record::parse(R"({
    "business_name": "B", "address": " 1 Road ", "postcode": null, "broker_reg_no": "BR-1",
    "roles": ["Broker", "Haulier", "Waste Producer"]})"));
  EXPECT_EQ(e.roles, (Ticks{true, false, false, true}));
  EXPECT_EQ(e.postcode, "");

  CustomerSave s = customer_to_save(e);
  // The list is rebuilt from the flags, so it follows their order although "Broker" came first in
  // the row.
  EXPECT_EQ(s.roles, Record::parse(R"(["Waste Producer", "Broker"])"));  // "Haulier" dropped
  EXPECT_EQ(s.values.address, "1 Road");
  EXPECT_EQ(s.values.broker_reg_no, "BR-1");

  e.roles[kBrokerRole] = false;  // unticked: the number is cleared
  s = customer_to_save(e);
  EXPECT_EQ(s.values.broker_reg_no, "");
  EXPECT_EQ(s.roles, Record::parse(R"(["Waste Producer"])"));
}

}  // namespace
}  // namespace tarnwick
