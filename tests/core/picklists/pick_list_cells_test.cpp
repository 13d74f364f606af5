/*
 * Checks how stored values become the text of list cells, with a dash standing for anything that
 * has nothing to show. Plain fields, role lists and vehicle parties each have their own function.
 * The party cell also needs a CustomerNames lookup, built beforehand from the loaded customers, to
 * turn an id into a business name.
 */
#include "picklists/pick_list_cells.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Null, an empty string and an absent key all count as missing. Zero and a single space are real
// values, so the test for missing must not trim text or treat 0 as empty.
TEST(CellText, MissingValuesShowTheDash) {
  const Record rec = Record::parse(R"({"a": null, "b": "", "c": "x", "d": 0, "e": " "})");
  EXPECT_EQ(cell_text(field(rec, "a")), "—");
  EXPECT_EQ(cell_text(field(rec, "b")), "—");
  EXPECT_EQ(cell_text(field(rec, "missing")), "—");
  EXPECT_EQ(cell_text(field(rec, "c")), "x");
  EXPECT_EQ(cell_text(field(rec, "d")), "0");
  EXPECT_EQ(cell_text(field(rec, "e")), " ");
}

TEST(RolesText, Table) {
  struct Case {
    const char* roles;
    const char* want;
  } cases[] = {
      {R"(["Waste Producer", "Broker"])", "Producer, Broker"},
      {R"(["Waste Producer", "Waste Carrier", "Broker"])", "Producer, Carrier, Broker"},
      {R"(["Waste Receiver"])", "Receiver"},
      {R"(["Haulier"])", "Haulier"},                            // an unknown one-word name stays whole
      {R"(["A Long Role Name"])", "Long"},                      // the second word only
      {R"(["Broker", "Waste Producer"])", "Broker, Producer"},  // stored order kept
      {R"([])", "—"},
      {R"(null)", "—"},
  };
  // Each role is shortened on its own and the results are joined with a comma, so "Waste Producer"
  // gives its second word while "Broker" has no second word and is kept.
  for (const auto& c : cases) EXPECT_EQ(roles_text(Record::parse(c.roles)), c.want) << c.roles;
}

const Record kCustomers = Record::parse(R"([
  {"id": "c1", "business_name": "Acme Ltd"},
  {"id": "c2", "business_name": "Brook Haulage"},
  {"id": "c3", "business_name": "Acme Ltd"},
  {"id": "c4", "business_name": null}
])");

// The role picks the key pair to read: customer_* for Producer, haulier_* for Carrier and
// receiver_* for Receiver. An absent own flag counts as false, and a customer whose name is null
// shows the dash just as an unknown id does.
TEST(VehicleParty, Table) {
  const CustomerNames names(kCustomers);
  struct Case {
    const char* vehicle;
    VehicleRole role;
    const char* want;
  } cases[] = {
      // The own flag wins over a set id.
      {R"({"customer_id": "c1", "customer_is_own": true})", VehicleRole::Producer, "Own Company"},
      {R"({"customer_id": "c2", "customer_is_own": false})", VehicleRole::Producer, "Brook Haulage"},
      // An id no loaded customer has (a deleted customer).
      {R"({"haulier_id": "gone", "haulier_is_own": false})", VehicleRole::Carrier, "—"},
      {R"({"haulier_id": null, "haulier_is_own": null})", VehicleRole::Carrier, "—"},
      {R"({"receiver_id": "c3", "receiver_is_own": false})", VehicleRole::Receiver, "Acme Ltd"},
      {R"({"receiver_is_own": true})", VehicleRole::Receiver, "Own Company"},
      // The roles read only their own pair.
      {R"({"customer_id": "c1", "receiver_is_own": true})", VehicleRole::Carrier, "—"},
      {R"({"customer_id": "c4"})", VehicleRole::Producer, "—"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vehicle_party_cell(Record::parse(c.vehicle), c.role, names), c.want) << c.vehicle;
}

TEST(CustomerNames, FirstOfADuplicateIdWins) {
  const CustomerNames names(Record::parse(R"([{"id": "x", "business_name": "One"},
                                              {"id": "x", "business_name": "Two"}])"));
  EXPECT_EQ(names.name_of("x"), "One");
  // A null id and an unknown id both give nullopt, which leaves the choice of placeholder to the
  // caller.
  EXPECT_EQ(names.name_of(nullptr), std::nullopt);
  EXPECT_EQ(names.name_of("y"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
