/*
 * Decides what the template editor does with a record: which steps it shows, whether a save may go
 * ahead, how the priority entry is read and written, and what a labelled drop-down offers. One
 * docket test drives both the step list and the season ticket check, so the two agree on the
 * record's type. LabelledChoices holds two parallel vectors, filled through add and searched from
 * label to id or back.
 */
#include "templates/editor_steps.h"

#include <charconv>
#include <climits>

#include "util/unicode.h"

namespace tarnwick {

bool is_docket_type(const Record& rec) {
  const Record& t = field(rec, "wtn_type");
  return t.is_string() && t.get_ref<const std::string&>() == "season_ticket_docket";
}

std::span<const EditorStep> editor_steps(const Record& rec) {
  if (is_docket_type(rec)) return STEPS_DOCKET;
  return STEPS_SINGLE;
}

int clamp_step(int index, std::size_t count) {
  // A change of type can shorten the list under a kept index: 6, the last of the seven single
  // steps, becomes 2 among the docket's three. The zero count goes first because last would be -1.
  if (count == 0 || index < 0) return 0;
  const int last = static_cast<int>(count) - 1;
  return index > last ? last : index;
}

std::string step_caption(int index, std::string_view label) {
  return std::to_string(index + 1) + ". " + std::string(label);
}

SaveRefusal check_save(const Record& rec) {
  if (trim_ws(field_text(rec, "name")).empty()) return SaveRefusal::NameRequired;
  if (is_docket_type(rec) && !is_set(field(rec, "season_ticket_id")))
    return SaveRefusal::SeasonTicketRequired;
  return SaveRefusal::None;
}

int parse_priority(std::string_view text) {
  const std::string t = trim_ws(text);
  std::string_view digits = t;
  bool negative = false;
  // from_chars takes a minus but no plus, so the sign is removed by hand; the digit loop then
  // refuses a second one, as in "+-5".
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  if (negative) value = -value;
  // The backend keeps a 32-bit integer; a larger number would only be refused.
  if (value > INT_MAX || value < INT_MIN) return 0;
  return static_cast<int>(value);
}

std::string priority_text(const Record& priority) {
  if (priority.is_number_integer()) return std::to_string(priority.get<long long>());
  if (priority.is_number()) return std::to_string(static_cast<long long>(priority.get<double>()));
  return "0";
}

void LabelledChoices::add(std::string label, Record id) {
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    if (labels_[i] == label) {
      // Replacing the id in place keeps both vectors equally long. The earlier id is gone, so
      // label_for finds no label for it.
      ids_[i] = std::move(id);
      return;
    }
  }
  labels_.push_back(std::move(label));
  ids_.push_back(std::move(id));
}

Record LabelledChoices::id_for(std::string_view label) const {
  for (std::size_t i = 0; i < labels_.size(); ++i)
    if (labels_[i] == label) return ids_[i];
  return nullptr;
}

std::string LabelledChoices::label_for(const Record& id) const {
  if (!is_set(id)) return {};
  for (std::size_t i = 0; i < labels_.size(); ++i)
    if (ids_[i] == id) return labels_[i];
  return {};
}

LabelledChoices season_ticket_choices(const Record& season_tickets) {
  LabelledChoices c;
  if (!season_tickets.is_array()) return c;
  for (const Record& t : season_tickets) {
    const std::string producer = field_text(field(t, "producer_details"), "name");
    c.add(field_text(t, "note_number") + " — " + (producer.empty() ? std::string("Unknown") : producer),
          field(t, "id"));
  }
  return c;
}

}  // namespace tarnwick
