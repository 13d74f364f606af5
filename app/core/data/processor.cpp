/*
 * Turns staged rows into notes and dockets by first making one plan per row, then having the plans
 * written, then tallying them. The account is resolved once and the templates indexed by id; each
 * plan then gets its row, template, kind and time, or the reason it is refused. The batch path is
 * tried first, and the per-row path takes over when the backend lacks the batch function. Both
 * record their outcome in the shared plans, from which the result is made.
 */
#include "data/processor.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "backend/supabase_client.h"
#include "data/processor_plan.h"

namespace tarnwick {

using processor_detail::BatchPath;
using processor_detail::RowPlan;

Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const ProcessorOptions& options) {
  // An empty function counts as no clock, which is how the overloads below can pass theirs on
  // unchecked.
  const std::function<UtcTime()> clock = options.clock ? options.clock : [] { return now_utc(); };

  // Once for the batch. A profile that could not be read is an outage, not
  // "no owner": writing under the own id then would put a seat user's notes
  // in the wrong account, so no row is written and each says why.
  AccountIds account;
  try {
    account = resolve_account(client);
  } catch (const std::exception& e) {
    // A thrown error is folded into the same status a returned outage has, so the rows below need
    // a single check.
    account.status = AccountIds::Status::Outage;
    account.reason = e.what();
  }
  const std::string no_account = account.status == AccountIds::Status::Outage
                                     ? "the account could not be confirmed, the backend did not answer (" +
                                           account.reason + "); nothing was written — try again"
                                     : std::string("Not signed in");

  // Points into `templates`, which must stay unchanged until the tally; if two templates share an
  // id, the later one wins.
  std::unordered_map<std::string, const Record*> by_id;
  if (templates.is_array())
    for (const auto& t : templates)
      if (is_set(field(t, "id"))) by_id[text_of(field(t, "id"))] = &t;
  const std::string prefix = note_number_prefix(field_text(profile, "company_name"));

  // The plans keep pointers into this list, so it has to outlive both write paths. Anything but an
  // array counts as no rows.
  const Record rows = records.is_array() ? records : Record::array();
  std::vector<RowPlan> plans(rows.size());
  std::vector<std::size_t> note_rows, docket_rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    RowPlan& p = plans[i];
    p.rec = &rows[i];
    const Record& id = field(rows[i], "id");
    p.id = is_set(id) ? text_of(id) : "?";
    if (!account.ok()) {
      p.failure = no_account;
      continue;
    }
    // A row that cannot be marked afterwards would be turned into a note again and again.
    if (!is_set(id)) {
      p.failure = "the staged row has no id";
      continue;
    }
    const Record& template_id = field(rows[i], "template_id");
    if (is_set(template_id)) {
      // An unknown template id leaves the template null, and the row goes on as a note without
      // one.
      if (auto it = by_id.find(text_of(template_id)); it != by_id.end()) p.tmpl = it->second;
    }
    p.docket = p.tmpl && field(*p.tmpl, "wtn_type") == "season_ticket_docket";
    p.now = clock();
    (p.docket ? docket_rows : note_rows).push_back(i);
  }

  std::mutex progress_mu;
  std::size_t done = 0;
  auto row_done = [&] {
    if (!options.progress) return;
    // The count and the callback share one lock, so the totals arrive in rising order even from
    // several writers; a slow callback holds the others up.
    std::lock_guard lock(progress_mu);
    options.progress(++done, plans.size());
  };

  bool per_row = true;
  if (account.ok() && options.batch_rows > 0) {
    std::size_t refused_before = 0;
    // Counted before the batches run, because they put failures of their own into the plans and
    // report those rows themselves. With 10 rows and 2 refused here, the batches report 8 and the
    // loop below brings the count to 10.
    for (const auto& p : plans) refused_before += !p.failure.empty();
    per_row = processor_detail::write_in_batches(client, plans, options, account.user_id, account.admin_id,
                                                 profile, prefix, row_done) == BatchPath::Missing;
    // Rows refused before anything was sent count as done at the end.
    if (!per_row)
      for (std::size_t k = 0; k < refused_before; ++k) row_done();
  }
  // Also reached when batching is off or the account is not confirmed; in the latter case both row
  // lists are empty.
  if (per_row) {
    processor_detail::write_per_row(client, plans, note_rows, docket_rows, options, account, profile, prefix,
                                    row_done);
  }

  return processor_detail::tally_results(client, plans);
}

Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const std::function<UtcTime()>& clock) {
  ProcessorOptions options;
  options.clock = clock;
  return process_staged_records(client, records, templates, profile, options);
}

Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const std::function<UtcTime()>& clock,
                              const RowProgress& on_row) {
  ProcessorOptions options;
  options.clock = clock;
  if (on_row)
    options.progress = [on_row](std::size_t done, std::size_t total) {
      // Progress counts as size_t, while this older callback shape takes int.
      on_row(static_cast<int>(done), static_cast<int>(total));
    };
  return process_staged_records(client, records, templates, profile, options);
}

Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile) {
  return process_staged_records(client, records, templates, profile, ProcessorOptions{});
}

Record process_staged_records(const Record& records, const Record& templates, const Record& profile) {
  return process_staged_records(get_client(), records, templates, profile);
}

}  // namespace tarnwick
