#pragma once
// The template editor's step lists, its save refusals and the Basics step's
// number and choice rules: what the editor decides without looking at a widget.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"

namespace tarnwick {

struct EditorStep {
  std::string_view key;
  std::string_view label;
};

inline constexpr EditorStep STEPS_SINGLE[] = {
    {"basics", "Basics"},   {"matching", "Matching Rules"}, {"producer", "Producer"},
    {"carrier", "Carrier"}, {"consignee", "Consignee"},     {"waste", "Waste"},
    {"review", "Review"},
};
inline constexpr EditorStep STEPS_DOCKET[] = {
    {"basics", "Basics"},
    {"matching", "Matching Rules"},
    {"review", "Review"},
};

// Whether a record's wtn_type is the docket type; every other value is "single".
bool is_docket_type(const Record& rec);
// The steps for the record as it stands now (decided afresh at every move).
std::span<const EditorStep> editor_steps(const Record& rec);
// `index` kept within [0, count - 1] (0 for an empty list).
int clamp_step(int index, std::size_t count);
// "3. Producer": the step button's caption for the step at `index`.
std::string step_caption(int index, std::string_view label);

// Why a save is refused, checked in this order; none when it may go ahead.
enum class SaveRefusal { None, NameRequired, SeasonTicketRequired };
SaveRefusal check_save(const Record& rec);

// The priority entry's text: trimmed, a whole number with an optional sign;
// empty, anything else, or a number outside the column's range gives 0.
int parse_priority(std::string_view text);
// A stored priority as the entry shows it: null (or not a number) as "0".
std::string priority_text(const Record& priority);

// A drop-down whose labels are its keys: labels in the order they first
// appear, each standing for the id of its last entry, so of two entries with
// one label only the later can be chosen.
class LabelledChoices {
 public:
  void add(std::string label, Record id);
  const std::vector<std::string>& labels() const { return labels_; }
  bool empty() const { return labels_.empty(); }
  // The id a label stands for; null for an unknown or empty label.
  Record id_for(std::string_view label) const;
  // The label standing for `id`; empty when no label does (or id is not set).
  std::string label_for(const Record& id) const;

 private:
  std::vector<std::string> labels_;
  std::vector<Record> ids_;
};

// The season tickets as choices: note_number, " — " and the producer's name
// (or "Unknown"), mapped back to the ticket's id.
LabelledChoices season_ticket_choices(const Record& season_tickets);

}  // namespace tarnwick
