#pragma once
// Turning staged rows into WTNs and dockets.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "records.h"
#include "util/cancel.h"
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
// docket template, and marks the row "imported". A failing row is counted and
// reported, never the end of the batch.
// Afterwards each distinct template id used is counted once.
// Result: {wtn_count, docket_count, fail_count, errors: ["Record {id}: {message}", ...]}.
Record process_staged_records(const Record& records, const Record& templates, const Record& profile);
Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile);
// `clock` gives the time of each row's processing.
Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const std::function<UtcTime()>& clock);
// `on_row(done, total)` runs after each row, failed ones included, so a caller
// can show how far the batch has come; it is ProcessorOptions::progress.
using RowProgress = std::function<void(int done, int total)>;
Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const std::function<UtcTime()>& clock,
                              const RowProgress& on_row);

// Rows written at the same time by default: enough that a 30-60 ms round trip
// is paid a few times per batch rather than three times per row, few enough
// that one batch never takes more than a handful of the backend's connections
// (each writer keeps one kept-alive connection of the client's pool).
inline constexpr std::size_t kProcessorConcurrency = 6;

// Rows per request of the batch function (process_staged_batch): a few round
// trips per submission, each well inside the backend's statement time-out.
inline constexpr std::size_t kProcessorBatchRows = 100;

struct ProcessorOptions {
  // Rows per call of the backend's process_staged_batch, which writes each row's
  // number, record and staged-row mark in one transaction, so an interruption
  // never leaves a record whose row is still queued. 0, or a backend without
  // the function: the per-row requests below (numbers, insert, mark).
  std::size_t batch_rows = kProcessorBatchRows;
  // Raised to stop the submission: checked before each batch (or, on the
  // per-row path, before each row); a request in flight is answered first.
  // Rows not sent fail with a message saying they were not written.
  std::shared_ptr<const CancelFlag> stop;
  // Per-row path only: rows written at the same time; 1: one row after the
  // other, each asking for its number just before its writes.
  std::size_t concurrency = kProcessorConcurrency;
  // Numbers for up to 100 rows per request (generate_unique_note_numbers,
  // generate_user_docket_numbers), in row order; where the backend lacks
  // those or they fail, one call per row, still in row order.
  bool batch_numbers = true;
  // The time of each row's processing; null: the real clock.
  std::function<UtcTime()> clock;
  // Called after each row is done (written or failed), with the rows done so
  // far and the batch's size; from the writing threads, one call at a time.
  std::function<void(std::size_t done, std::size_t total)> progress;
};
// Batches go one after another and the backend draws each row's number as it
// writes it (on the per-row path numbers are issued in row order before the
// writes), so within one prefix numbers rise with the order of the rows. A row
// the backend finds already imported (an earlier answer was lost) counts as
// created, not failed.
// Results, counts and errors are as for one row after the other.
Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const ProcessorOptions& options);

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
