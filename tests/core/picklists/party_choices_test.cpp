/*
 * Checks the path from a stored party on a vehicle to a drop-down choice and back to what is
 * saved. A customer list yields the choice texts, a stored id and own flag select the starting
 * text, and a picked text resolves to a PartyPick of id and own flag. Saving a vehicle runs that
 * last step once per party and tidies the registration.
 */
#include "picklists/party_choices.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const Record kCustomers = Record::parse(R"j([
  {"id": "c1", "business_name": "Acme Ltd"},
  {"id": "c2", "business_name": "(None)"
},
  {"id": "c3", "business_name": "Own Company"},
  {"id": "c4", "business_name": "Acme Ltd"},
  {"id": "c5", "business_name": "Brook"}
])j");

TEST(PartyChoices, SpecialsThenEveryCustomerInOrder) {
  // The two fixed choices are put in front without removing customers of the same name, so
  // "(None)" and "Own Company" each appear twice here.
  EXPECT_EQ(party_choices(kCustomers),
            (std::vector<std::string>{"(None)", "Own Company", "Acme Ltd", "(None)", "Own Company",
                                      "Acme Ltd", "Brook"}));
  EXPECT_EQ(party_choices(Record::array()), (std::vector<std::string>{"(None)", "Own Company"}));
}

TEST(PartyStartChoice, Table) {
  struct Case {
    Record id, own;
    const char* want;
  } cases[] = {
      {"c5", true, "Own Company"},                             // own flag over a set id
      {"c5", false, "Brook"},      {"gone", false, "(None)"},  // a deleted customer
      {nullptr, false, "(None)"},  {nullptr, nullptr, "(None)"}, {"c4", false, "Acme Ltd"},
  };
  for (const auto& c : cases) EXPECT_EQ(party_start_choice(c.id, c.own, kCustomers), c.want) << c.id;
}

// The fixed texts are settled before customer names are looked up: "(None)" gives a null id
// although customer c2 bears that name.
TEST(ResolvePartyChoice, Table) {
  struct Case {
    const char* choice;
    PartyPick want;
  } cases[] = {
      {"(None)", {nullptr, false}}, {"Own Company", {nullptr, true}},
      {"Acme Ltd", {"c1", false}},                                // two of one name: the first one's id
      {"Brook", {"c5", false}},     {"brook", {nullptr, false}},  // exact names only
      {"Nobody", {nullptr, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_party_choice(c.choice, kCustomers), c.want) << c.choice;
}

// Trimming comes before the empty test, so blank input becomes "No Reg". Upper-casing may lengthen
// the text, as ß turns into SS.
TEST(RegistrationToSave, Table) {
  struct Case {
    const char* typed;
    const char* want;
  } cases[] = {
      {"ab12 cde", "AB12 CDE"},  {"  ab12 cde \t", "AB12 CDE"}, {"", "No Reg"},
      {" \u00a0 ", "No Reg"},  // Unicode white space only
      {"straße 1", "STRASSE 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(registration_to_save(c.typed), c.want) << c.typed;
}

TEST(VehicleToSave, EachChoiceGoesToItsOwnParty) {
  // The three choices are passed in the order producer, carrier, receiver.
  const VehicleSave s = vehicle_to_save(" x1 ", "Brook", "(None)", "Own Company", kCustomers);
  EXPECT_EQ(s.vehicle_reg, "X1");
  EXPECT_EQ(s.producer, (PartyPick{"c5", false}));
  EXPECT_EQ(s.carrier, (PartyPick{nullptr, false}));
  EXPECT_EQ(s.receiver, (PartyPick{nullptr, true}));
}

}  // namespace
}  // namespace tarnwick
