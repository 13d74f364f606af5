/*
 * Pins the exact wording that review_cards and template_card produce for a template record. Each
 * test builds a record from new_template() or from JSON, passes it in with the same constant
 * customer, waste and ticket lists, and compares the lines, tones and badges with literal strings.
 * In the review tests one record is changed step by step and its cards are rebuilt, so later
 * expectations rest on earlier assignments.
 */
#include "templates/summaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "templates/template_record.h"

using namespace tarnwick;

namespace {

// Parsing throws on malformed text. For the constants below that would happen during static
// initialisation and end the program before a test runs.
Record J(const char* text) { return Record::parse(text); }

std::vector<std::string> texts(const ReviewCard& c) {
  std::vector<std::string> out;
  for (const auto& l : c.lines) out.push_back(l.text);
  return out;
}

// The id "gone" used further down is deliberately in none of these lists; that is how a failed
// lookup is produced.
const Record kCustomers =
    J(R"([{"id":"c1","business_name":"Acme Ltd"},{"id":"c2","business_name":"Haul Co"}])");
const Record kWastes = J(R"([{"id":"w1","waste_name":"Soil"}])");
const Record kTickets = J(R"([{"id":"t1","note_number":"ST-0042"}])");

using V = std::vector<std::string>;

TEST(ReviewCards, NewTemplate) {
  const auto cards = review_cards(new_template(), kCustomers, kWastes, kTickets);
  // A fatal check, because the cards are indexed right after it and a shorter vector would be read
  // out of bounds.
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].title, "Basic Info");
  EXPECT_EQ(texts(cards[0]), (V{"Name: Not set", "Type: Single WTN", "Active: Yes", "Priority: 0"}));
  EXPECT_EQ(texts(cards[1]), (V{"No auto-match rules (manual assignment only)"}));
  EXPECT_EQ(cards[1].lines[0].tone, "SUBTLE");
  EXPECT_EQ(cards[2].title, "Producer / Carrier / Consignee / Waste");
  EXPECT_EQ(texts(cards[2]),
            (V{"Producer: Not set", "Carrier: Not set", "Consignee: Own Company", "Waste: Not set"}));
}

TEST(ReviewCards, PartiesAndWasteSources) {
  Record rec = new_template();
  rec["name"] = "Acme";
  rec["is_active"] = false;
  rec["priority"] = -2;
  rec["producer_customer_id"] = "c1";
  rec["carrier_customer_id"] = "gone";
  // A new template starts with this flag true, which gives "Own Company" as in the test above. It
  // is cleared so that the consignee line comes from the typed override.
  rec["use_own_site_as_consignee"] = false;
  rec["consignee_details_override"] = J(R"({"name":"Typed Site"})");
  rec["waste_id"] = "gone";
  // The second rule has an empty value and must still get its line, with empty quotes. Underscores
  // become spaces in the operator but stay in the field name.
  rec["matching_rules"] = J(R"([{"field":"company_name","operator":"starts_with","value":"acme"},
                                {"field":"product_code","operator":"equals","value":""}])");
  const auto cards = review_cards(rec, kCustomers, kWastes, kTickets);
  EXPECT_EQ(texts(cards[0]), (V{"Name: Acme", "Type: Single WTN", "Active: No", "Priority: -2"}));
  EXPECT_EQ(texts(cards[1]), (V{"•  company_name starts with \"acme\"", "•  product_code equals \"\""}));
  // A missing customer reads "Unknown"; a missing waste "Not set".
  EXPECT_EQ(texts(cards[2]),
            (V{"Producer: Acme Ltd", "Carrier: Unknown", "Consignee: Typed Site", "Waste: Not set"}));
  // With no waste id the typed override supplies the name. Once the id is "w1" the listed waste
  // wins, although the override is still in the record.
  rec["waste_id"] = nullptr;
  rec["waste_details_override"] = J(R"({"waste_name":"Typed waste"})");
  EXPECT_EQ(review_cards(rec, kCustomers, kWastes, kTickets)[2].lines[3].text, "Waste: Typed waste");
  rec["waste_id"] = "w1";
  EXPECT_EQ(review_cards(rec, kCustomers, kWastes, kTickets)[2].lines[3].text, "Waste: Soil");
}

TEST(ReviewCards, DocketTicketAndPresign) {
  Record rec = new_template();
  // For this type the linked ticket card takes the place of the parties card, and one pre-sign
  // flag is enough to append a fourth card.
  rec["wtn_type"] = "season_ticket_docket";
  rec["pre_sign_consignee"] = true;
  auto cards = review_cards(rec, kCustomers, kWastes, kTickets);
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[2].title, "Linked Season Ticket");
  EXPECT_EQ(texts(cards[2]), (V{"⚠ No season ticket selected — go back to Basics."}));
  EXPECT_EQ(cards[2].lines[0].tone, "RED");
  EXPECT_EQ(cards[3].title, "Pre-Signature");
  EXPECT_EQ(texts(cards[3]), (V{"Enabled for: Consignee", "Name: Not set", "Signature: Not drawn"}));

  rec["season_ticket_id"] = "t1";
  // The consignee flag was set first, yet the text lists the producer first: the order of roles
  // does not follow the order of assignment.
  rec["pre_sign_producer"] = true;
  rec["pre_sign_config"] = J(R"({"print_name":"Jo","signature_data_url":"data:image/png;base64,AA=="})");
  cards = review_cards(rec, kCustomers, kWastes, kTickets);
  EXPECT_EQ(cards[2].lines[0].text,
            "ST-0042 — producer, carrier, consignee and waste details will be pulled from this ticket when "
            "creating dockets.");
  EXPECT_EQ(texts(cards[3]), (V{"Enabled for: Producer, Consignee", "Name: Jo", "Signature: ✓ On file"}));
  EXPECT_EQ(cards[3].lines[2].tone, "GREEN");
}

TEST(TemplateCard, BadgesRulesChipsUsage) {
  // Covers several rules at once: an empty name gets a placeholder, a null active flag counts as
  // disabled, and the own-site flag beats customer "c1" for the consignee. The producer gets no
  // chip, because its id is not in the list and the typed name does not stand in for it.
  const Record t = J(R"({"name":"","wtn_type":"season_ticket_docket","is_active":null,"priority":3,
    "season_ticket_id":"t1","use_own_site_as_producer":false,"producer_customer_id":"gone",
    "producer_details_override":{"name":"typed"},"use_own_site_as_carrier":false,"carrier_customer_id":"c2",
    "use_own_site_as_consignee":true,"consignee_customer_id":"c1","waste_id":"w1",
    "matching_rules":[{"field":"company_name","operator":"starts_with","value":"a"},
                      {"field":"haulier_name","operator":"contains","value":"b"}],
    "times_used":1,"last_used_at":"2026-03-04T10:11:12+00:00"})");
  const TemplateCardView v = template_card(t, kCustomers, kWastes, kTickets);
  EXPECT_EQ(v.name, "Untitled Template");
  EXPECT_EQ(v.type_badge, "  🎫 Season Ticket  ");
  EXPECT_EQ(v.type_tone, "AMBER");
  EXPECT_TRUE(v.disabled);
  EXPECT_EQ(v.priority_badge, "  Priority: 3  ");
  EXPECT_EQ(v.rules.text, "⚡ company_name starts with \"a\"  AND  haulier_name contains \"b\"");
  EXPECT_EQ(v.rules.tone, "AMBER");
  EXPECT_EQ(v.chips,
            (V{"  ST: ST-0042  ", "  Carrier: Haul Co  ", "  Consignee: Own Site  ", "  Waste: Soil  "}));
  // The timestamp is cut to its date, and the word stays "times" even for a count of 1.
  EXPECT_EQ(v.usage, "Used 1 times  ·  Last: 2026-03-04");
}

TEST(TemplateCard, PlainTemplate) {
  // The badge appears only for a priority above zero: 12 gives one, while 0, -1 and null give an
  // empty string.
  struct Case {
    const char* prio;
    const char* badge;
  } cases[] = {{"0", ""}, {"-1", ""}, {"null", ""}, {"12", "  Priority: 12  "}};
  for (const auto& c : cases) {
    // The type, the usage count and the id fields are left out on purpose, so the expectations
    // below also fix what missing fields fall back to.
    Record t = J(R"({"name":"N","is_active":true,"matching_rules":null})");
    // A bare number or null is valid JSON, so one line serves every case.
    t["priority"] = J(c.prio);
    const TemplateCardView v = template_card(t, kCustomers, kWastes, kTickets);
    EXPECT_EQ(v.priority_badge, c.badge) << c.prio;
    EXPECT_EQ(v.type_badge, "  📄 Single WTN  ");
    EXPECT_FALSE(v.disabled);
    EXPECT_EQ(v.rules.text, "⚡ No auto-match rules (manual assignment only)");
    EXPECT_EQ(v.rules.tone, "SUBTLE");
    EXPECT_TRUE(v.chips.empty());
    EXPECT_EQ(v.usage, "Used 0 times");
  }
}

}  // namespace
