#pragma once
// Turning staged rows into WTNs and dockets.
#include <functional>
#include <string>
#include <string_view>

#include "records.h"
#include "util/time.h"

namespace tarnwick {

class SupabaseClient;

// Prefix asked of the backend's note-number function: the first three letters
// or digits (any script) of the company name, upper-cased by Unicode rules;
// "WTN" for an empty name or one without letters and digits.
std::string note_number_prefix(std::string_view company_name);

// Turns each staged row (`records`, as Import Review loaded them) into a WTN,
// or into a docket when its template (looked up by template_id in
// `templates`, as fetch_import_templates_full loaded them) is a season-ticket
// docket template, and marks the row "imported". Rows are done one after the
// other; a failing row is counted and reported, never the end of the batch.
// Afterwards each distinct template id used is counted once.
// Result: {wtn_count, docket_count, fail_count, errors: ["Record {id}: {message}", ...]}.
Record process_staged_records(const Record& records, const Record& templates, const Record& profile);
Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile);
// `clock` gives the time of each row's processing.
Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const std::function<UtcTime()>& clock);
// `on_row(done, total)` runs on the calling thread after each row, failed ones
// included, so a caller can show how far the batch has come.
using RowProgress = std::function<void(int done, int total)>;
Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const std::function<UtcTime()>& clock,
                              const RowProgress& on_row);

// The backend's next note number for the user (generate_unique_note_number).
// Throws when it gives nothing.
std::string generate_note_number(const std::string& user_id, const std::string& prefix = "WTN");
std::string generate_note_number(SupabaseClient& client, const std::string& user_id,
                                 const std::string& prefix = "WTN");
// The account's next docket number (generate_user_docket_number). Throws when it gives nothing.
std::string generate_docket_number(const std::string& admin_id);
std::string generate_docket_number(SupabaseClient& client, const std::string& admin_id);

// The row inserted into tw_dockets, fields in their documented order. Parties
// and waste come from the template's joined season_ticket; weights, date,
// vehicle, ticket and comments from the staged row's mapped_data. `now` is the
// row's processing time (updated_at, and today's date when date_in is empty).
Record build_docket_row(std::string_view docket_number, std::string_view user_id, std::string_view admin_id,
                        const Record& tmpl, const Record& record, UtcTime now);

// The staged-row update after a written note (`wtn_id` and `note_number` from
// the inserted row, null where absent) or docket (wtn_id null).
Record staged_update_after_write(const Record& wtn_id, const Record& note_number, std::string_view user_id,
                                 UtcTime now);

}  // namespace tarnwick
