// The processor's batch path: rows sent to process_staged_batch, each row's
// writes one transaction on the backend.
#include <algorithm>

#include "backend/supabase_client.h"
#include "data/processor_plan.h"
#include "data/templates_data.h"
#include "data/wtn_builder.h"

namespace tarnwick::processor_detail {

namespace {

// PGRST202 is PostgREST's code for a function it cannot find. A 404 counts only without a code, so
// a 404 carrying some other code stays an ordinary failure.
bool function_missing(const BackendError& e) {
  return e.kind() == BackendError::Kind::Http &&
         (e.code() == "PGRST202" || (e.status() == 404 && e.code().empty()));
}

// One request item: the record without its number (the backend draws it).
Record batch_item(const RowPlan& p, const std::string& user, const std::string& admin, const Record& profile,
                  const std::string& prefix) {
  // Static, so the reference taken for a row without a template stays valid while the row is
  // built.
  static const Record empty = Record::object();
  Record item = Record::object();
  item["staging_id"] = p.id;
  item["kind"] = p.docket ? "docket" : "wtn";
  item["processed_at"] = iso_utc(p.now);
  if (p.docket) {
    Record row = build_docket_row("", user, admin, *p.tmpl, *p.rec, p.now);
    // The builder needs a number argument and is given an empty one; the field is taken out again
    // so that no blank number is sent.
    row.erase("docket_number");
    item["record"] = std::move(row);
  } else {
    const Record& t = p.tmpl ? *p.tmpl : empty;
    Record row = build_wtn_row(user, admin, "", build_wtn_from_template(*p.rec, t, profile, p.now), t);
    row.erase("note_number");
    item["prefix"] = prefix;
    item["record"] = std::move(row);
  }
  return item;
}

}  // namespace

// Sends the rows in batches, one after another, each row's writes one
// transaction on the backend. A batch whose answer did not arrive is sent again:
// the rows it wrote come back as done, so nothing is written twice.
BatchPath write_in_batches(SupabaseClient& client, std::vector<RowPlan>& plans,
                           const ProcessorOptions& options, const std::string& user, const std::string& admin,
                           const Record& profile, const std::string& prefix,
                           const std::function<void()>& row_done) {
  // Positions in `plans` of the rows not refused earlier; the batches are cut from this list, so
  // refused rows take up no room in them.
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < plans.size(); ++i)
    if (plans[i].failure.empty()) todo.push_back(i);
  bool any_answered = false;
  // Needs batch_rows above 0, which the caller checks, or the loop would not advance. 250 rows at
  // 100 go as 100, 100 and 50.
  for (std::size_t start = 0; start < todo.size(); start += options.batch_rows) {
    const std::size_t n = std::min(options.batch_rows, todo.size() - start);
    if (options.stop && options.stop->cancelled()) {
      // Rows of earlier batches keep their outcome; this one and all later ones are marked stopped
      // and reported at once.
      for (std::size_t k = start; k < todo.size(); ++k) {
        plans[todo[k]].failure = kStopped;
        row_done();
      }
      break;
    }
    Record items = Record::array();
    for (std::size_t k = 0; k < n; ++k) {
      RowPlan& p = plans[todo[start + k]];
      try {
        items.push_back(batch_item(p, user, admin, profile, prefix));
      } catch (const std::exception& e) {
        p.failure = e.what();
        items.push_back(nullptr);
      }
    }
    Record sent = Record::array();
    // Maps each sent item back to its plan. If the second of three rows could not be built,
    // sent_rows holds the first and third, and answer[1] belongs to the third.
    std::vector<std::size_t> sent_rows;
    for (std::size_t k = 0; k < n; ++k)
      if (!items[k].is_null()) {
        sent.push_back(std::move(items[k]));
        sent_rows.push_back(todo[start + k]);
      }
    Record answer;
    std::string failure;
    // At most three sends of the same items; nothing is sent when no row of the batch could be
    // built.
    for (int attempt = 0; !sent.empty(); ++attempt) {
      try {
        answer = client.rpc("process_staged_batch", Record{{"p_rows", sent}});
        any_answered = true;
        break;
      } catch (const BackendError& e) {
        // Only believed while no batch has been answered: once one has, the function exists, and
        // going over to the per-row path would take up rows already written.
        if (!any_answered && function_missing(e)) return BatchPath::Missing;
        // Lost answers and busy servers are worth another try; a refusal is not.
        if (e.kind() != BackendError::Kind::Cancelled && e.is_transient() && attempt < 2) continue;
        failure = e.what();
        if (e.is_transient() || e.kind() == BackendError::Kind::Cancelled)
          failure += " (the rows may have been written: submit again, rows already written are found done)";
        break;
      } catch (const std::exception& e) {
        failure = e.what();
        break;
      }
    }
    if (failure.empty() && !sent.empty() && (!answer.is_array() || answer.size() != sent.size()))
      failure =
          "the backend's answer to the batch could not be read (submit again: rows already written are "
          "found done)";
    for (std::size_t k = 0; k < sent_rows.size(); ++k) {
      RowPlan& p = plans[sent_rows[k]];
      // A failed request fails each row that was sent in it; the next batch is still tried.
      if (!failure.empty()) {
        p.failure = failure;
        continue;
      }
      const Record& a = answer[k];
      const std::string outcome = field_text(a, "outcome");
      // Answers are matched by position, and the id is checked as well so that a reordered answer
      // cannot mark the wrong row as written.
      if (field_text(a, "staging_id") != p.id) {
        p.failure = "the backend answered for another row";
      } else if (outcome == "written" || outcome == "done") {
        // The backend's word on the kind replaces the planned one, which matters for a row found
        // already done.
        p.docket = field_text(a, "kind") == "docket";
        const Record& template_id = field(*p.rec, "template_id");
        if (is_set(template_id)) p.template_id = text_of(template_id);
      } else {
        const std::string why = field_text(a, "error");
        p.failure = why.empty() ? "the backend refused the row" : why;
      }
    }
    // Reported for the whole batch together, rows that could not be built included, so progress
    // moves in steps of n.
    for (std::size_t k = 0; k < n; ++k) row_done();
  }
  return BatchPath::Done;
}

}  // namespace tarnwick::processor_detail
