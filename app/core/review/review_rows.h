#pragma once
// The rules of the Import Review table: a staged row's category and badge, the
// duplicate ticket ids, the shortened cell texts, the template name maps and
// the row sets that matching and submitting take.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"
#include "util/unicode.h"

namespace tarnwick::review {

// _ir_categorize: "processed" (status "processed" or "imported"), else
// "matched" (template_id set), else "attention".
std::string _ir_categorize(const Record& row);

// The Show filter: "" shows every row, otherwise the rows of that category.
bool shown_by_filter(const Record& row, std::string_view filter);

struct Badge {
  std::string text;
  std::string color;  // palette name
};
// The status badge: the first rule that holds of done, invalid, matched, no match.
Badge status_badge(const Record& row);

// _ir_duplicate_tickets: ticket ids occurring more than once among `rows`,
// with their counts, in order of each id's first occurrence.
using DuplicateTickets = std::vector<std::pair<std::string, int>>;
DuplicateTickets _ir_duplicate_tickets(const Record& rows);
std::set<std::string> duplicate_ids(const DuplicateTickets& dupes);
// "⚠ 5 duplicate ticket ID(s): A (×2), B (×2), C (×2), D (×2) +1 more"; empty without duplicates.
std::string duplicate_label(const DuplicateTickets& dupes);

// The shared cut of a cell text (util/unicode.h).
using ::tarnwick::shorten;

// A weight in kilograms as read from a record: a number, or text that is a
// decimal number; anything else gives 0.
double weight_kg(const Record& v);
// Kilograms shown in tonnes with `decimals` decimals ("12.340").
std::string tonnes_text(const Record& kg, int decimals = 3);

// The cells of one table row, shortened as the columns want them.
struct RowCells {
  std::string tx_ref;
  std::string company;
  std::string product;
  std::string net;
  std::string date_in;
  std::string template_name;
  std::string file;
};
// `template_names`: template id → name among the loaded templates.
RowCells row_cells(const Record& row, const std::map<std::string, std::string>& template_names);

// Template name → id, the later of two equal names winning (_ir_template_map),
// and id → name (_ir_template_id_map).
std::map<std::string, std::string> template_name_map(const Record& templates);
std::map<std::string, std::string> template_id_map(const Record& templates);
// Every template's name in load order (the Template box's values after the empty one).
std::vector<std::string> template_names(const Record& templates);

// The row sets of matching and submitting, taken from all loaded rows.
bool is_unmatched(const Record& row);
bool is_ready_with_template(const Record& row);
bool is_ready_without_template(const Record& row);
// Loaded rows that are invalid and neither imported nor processed (Clear Invalid's count).
bool is_clearable_invalid(const Record& row);
// The rows of `rows` (an array) for which `pred` holds, in order.
Record rows_where(const Record& rows, bool (*pred)(const Record&));
int count_where(const Record& rows, bool (*pred)(const Record&));
// The rows' ids as a list.
Record ids_of(const std::vector<Record>& rows);

}  // namespace tarnwick::review
