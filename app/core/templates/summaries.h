#pragma once
// The texts that summarise a template: the editor's Review cards and the
// templates page's card (badges, rules line, chips, usage line). Tones are
// palette names; the widgets only draw them.
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace tarnwick {

struct SummaryLine {
  std::string text;
  std::string_view tone = "MUTED";
  bool wrap = false;  // long enough to be wrapped
};

struct ReviewCard {
  std::string title;
  std::vector<SummaryLine> lines;
};

// The Review step's cards for the working record and the lists the editor was
// given: Basic Info, Matching Rules, then the linked season ticket (docket) or
// the parties and waste (single), then Pre-Signature when any flag is on.
std::vector<ReviewCard> review_cards(const Record& rec, const Record& customers, const Record& wastes,
                                     const Record& season_tickets);

// One template as the templates page lists it.
struct TemplateCardView {
  std::string name;        // "Untitled Template" when empty
  std::string type_badge;  // with two blanks on each side
  std::string_view type_tone;
  bool disabled = false;       // shows the "Disabled" badge
  std::string priority_badge;  // empty when priority is 0 or below
  std::string description;     // empty: not shown
  SummaryLine rules;
  std::vector<std::string> chips;  // with two blanks on each side
  std::string usage;
};

TemplateCardView template_card(const Record& tmpl, const Record& customers, const Record& wastes,
                               const Record& season_tickets);

// Badge and chip texts carry two blanks before and after.
std::string padded(std::string_view text);

// The row of `id` in a list of records with an "id"; nullptr when not there
// (or when id is not set).
const Record* find_by_id(const Record& rows, const Record& id);

}  // namespace tarnwick
