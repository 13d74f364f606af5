/*
 * Builds the texts, colour names and chips for the editor's review step and for a template's card
 * in the list, without touching a widget. Both views take the record plus the loaded customers,
 * wastes and season tickets, and resolve stored ids through find_by_id. They share the rule texts
 * and the role table but treat gaps differently: the review spells out what is not set or not
 * found, while the card leaves the chip out.
 */
#include "templates/summaries.h"

#include "templates/editor_steps.h"
#include "templates/party_sources.h"
#include "templates/rule_rows.h"

namespace tarnwick {

namespace {

constexpr std::string_view kNoRules = "No auto-match rules (manual assignment only)";

std::string or_not_set(std::string text) { return text.empty() ? std::string("Not set") : text; }

// The empty array is static so that the returned reference outlives the call; callers can loop
// over the result without testing for a missing or malformed list.
const Record& rules_of(const Record& rec) {
  static const Record empty = Record::array();
  const Record& r = field(rec, "matching_rules");
  return r.is_array() ? r : empty;
}

// Sources are tried in the same order as in party_start_mode, so the review names the source the
// party step would open with. A customer id missing from the list gives "Unknown" and does not
// fall back to the override.
std::string review_party(const Record& rec, const PartyRole& role, const Record& customers) {
  if (is_set(field(rec, role.own_flag))) return "Own Company";
  const Record& id = field(rec, role.customer_id);
  if (is_set(id)) {
    const Record* c = find_by_id(customers, id);
    return c ? field_text(*c, "business_name") : std::string("Unknown");
  }
  return or_not_set(field_text(field(rec, role.override_key), "name"));
}

std::string review_waste(const Record& rec, const Record& wastes) {
  // Unlike a party's customer, a waste id that is not in the list falls through to the override's
  // name, and then to "Not set".
  if (const Record* w = find_by_id(wastes, field(rec, "waste_id")))
    return or_not_set(field_text(*w, "waste_name"));
  return or_not_set(field_text(field(rec, "waste_details_override"), "waste_name"));
}

}  // namespace

std::string padded(std::string_view text) { return "  " + std::string(text) + "  "; }

// The pointer refers into rows, so it is good only while rows lives unchanged. The first row with
// the id wins. Ids are compared with their type: the text "7" does not find the number 7. An unset
// id is refused at once, as it could otherwise equal the null id of a row without one.
const Record* find_by_id(const Record& rows, const Record& id) {
  if (!rows.is_array() || !is_set(id)) return nullptr;
  for (const Record& r : rows)
    if (field(r, "id") == id) return &r;
  return nullptr;
}

std::vector<ReviewCard> review_cards(const Record& rec, const Record& customers, const Record& wastes,
                                     const Record& season_tickets) {
  std::vector<ReviewCard> cards;
  // The type is read once, here, and decides whether the third card shows the linked ticket or the
  // four sources.
  const bool docket = is_docket_type(rec);

  cards.push_back({"Basic Info",
                   {{"Name: " + or_not_set(field_text(rec, "name"))},
                    {std::string("Type: ") + (docket ? "Season Ticket Docket" : "Single WTN")},
                    {std::string("Active: ") + (is_set(field(rec, "is_active")) ? "Yes" : "No")},
                    {"Priority: " + priority_text(field(rec, "priority"))}}});

  ReviewCard rules{"Matching Rules", {}};
  // The card is added even without rules, so the user sees that the template can only be assigned
  // by hand.
  if (rules_of(rec).empty())
    rules.lines.push_back({std::string(kNoRules), "SUBTLE"});
  else
    for (const Record& r : rules_of(rec)) rules.lines.push_back({"•  " + rule_text(r)});
  cards.push_back(std::move(rules));

  if (docket) {
    ReviewCard st{"Linked Season Ticket", {}};
    // A ticket id that is no longer in the list gets the same warning as no id at all. check_save
    // tests only that an id is set, so the warning can appear on a record that may be saved.
    if (const Record* t = find_by_id(season_tickets, field(rec, "season_ticket_id")))
      st.lines.push_back({field_text(*t, "note_number") +
                              " — producer, carrier, consignee and waste details will be pulled from this "
                              "ticket when creating dockets.",
                          "MUTED", true});
    else
      st.lines.push_back({"⚠ No season ticket selected — go back to Basics.", "RED"});
    cards.push_back(std::move(st));
  } else {
    ReviewCard parties{"Producer / Carrier / Consignee / Waste", {}};
    for (const PartyRole& role : kPartyRoles)
      parties.lines.push_back({std::string(role.title) + ": " + review_party(rec, role, customers)});
    parties.lines.push_back({"Waste: " + review_waste(rec, wastes)});
    cards.push_back(std::move(parties));
  }

  // Names are gathered first because the card exists only if at least one party is enabled:
  // producer and consignee give "Producer, Consignee", none gives no card.
  std::string enabled;
  for (const PartyRole& role : kPartyRoles) {
    if (!is_set(field(rec, role.pre_sign_flag))) continue;
    if (!enabled.empty()) enabled += ", ";
    enabled += role.title;
  }
  if (!enabled.empty()) {
    const Record& cfg = field(rec, "pre_sign_config");
    ReviewCard ps{"Pre-Signature", {}};
    ps.lines.push_back({"Enabled for: " + enabled});
    ps.lines.push_back({"Name: " + or_not_set(field_text(cfg, "print_name"))});
    // This is the test signature_on_file makes, applied to the configuration already fetched; the
    // image itself is not checked.
    if (is_set(field(cfg, "signature_data_url")))
      ps.lines.push_back({"Signature: ✓ On file", "GREEN"});
    else
      ps.lines.push_back({"Signature: Not drawn"});
    cards.push_back(std::move(ps));
  }
  return cards;
}

TemplateCardView template_card(const Record& tmpl, const Record& customers, const Record& wastes,
                               const Record& season_tickets) {
  TemplateCardView v;
  v.name = field_text(tmpl, "name");
  if (v.name.empty()) v.name = "Untitled Template";
  if (is_docket_type(tmpl)) {
    v.type_badge = padded("🎫 Season Ticket");
    v.type_tone = "AMBER";
  } else {
    v.type_badge = padded("📄 Single WTN");
    v.type_tone = "BLUE";
  }
  v.disabled = !is_set(field(tmpl, "is_active"));
  const Record& prio = field(tmpl, "priority");
  // Zero, negative and missing priorities get no badge, whereas the review card prints the
  // priority in all cases.
  if (prio.is_number() && prio.get<double>() > 0)
    v.priority_badge = padded("Priority: " + priority_text(prio));
  v.description = field_text(tmpl, "description");

  const Record& rules = rules_of(tmpl);
  if (rules.empty()) {
    v.rules = {"⚡ " + std::string(kNoRules), "SUBTLE", true};
  } else {
    std::string line = "⚡ ";
    bool first = true;
    for (const Record& r : rules) {
      // "AND" mirrors template_matches, where all rules must hold. Two rules read as one line: ⚡
      // first  AND  second.
      if (!first) line += "  AND  ";
      first = false;
      line += rule_text(r);
    }
    v.rules = {std::move(line), "AMBER", true};
  }

  // Chips follow a fixed order: ticket, the three parties, waste. The ticket chip depends on the
  // link alone, not on the type, so a single template that still has a ticket id shows it too.
  if (const Record* t = find_by_id(season_tickets, field(tmpl, "season_ticket_id")))
    v.chips.push_back(padded("ST: " + field_text(*t, "note_number")));
  for (const PartyRole& role : kPartyRoles) {
    // The own-company flag comes first, so a leftover customer id is not shown beside it. A party
    // entered by hand gets no chip, since only the flag and the customer id are looked at.
    if (is_set(field(tmpl, role.own_flag)))
      v.chips.push_back(padded(std::string(role.title) + ": Own Site"));
    else if (const Record* c = find_by_id(customers, field(tmpl, role.customer_id)))
      v.chips.push_back(padded(std::string(role.title) + ": " + field_text(*c, "business_name")));
  }
  if (const Record* w = find_by_id(wastes, field(tmpl, "waste_id")))
    v.chips.push_back(padded("Waste: " + field_text(*w, "waste_name")));

  const Record& used = field(tmpl, "times_used");
  // A count that is null or not a number shows as "Used 0 times".
  v.usage = "Used " + (used.is_number() ? text_of(used) : std::string("0")) + " times";
  const std::string last = field_text(tmpl, "last_used_at");
  // Ten characters are the date part of an ISO 8601 timestamp, year to day; a shorter text is kept
  // whole, as substr stops at the end.
  if (is_set(field(tmpl, "last_used_at")) && !last.empty()) v.usage += "  ·  Last: " + last.substr(0, 10);
  return v;
}

}  // namespace tarnwick
