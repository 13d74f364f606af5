// The processor's per-row path, for a backend without the batch function:
// numbers first, then each row's note or docket, link and staged-row mark.
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "backend/supabase_client.h"
#include "data/processor_plan.h"
#include "data/templates_data.h"
#include "data/wtn_builder.h"
#include "util/cancel.h"

namespace tarnwick::processor_detail {

namespace {

Record first_row(const Record& rows) {
  if (rows.is_array()) return rows.empty() ? Record::object() : rows[0];
  return rows.is_object() ? rows : Record::object();
}

void update_staged_once(SupabaseClient& client, const std::string& record_id, const Record& values) {
  Record changed =
      client.table("wtn_import_staging").update(values).eq("id", record_id).select("id").execute();
  // An update that reached no row leaves it in the queue: that is no success.
  if (!changed.is_array() || changed.empty())
    throw std::runtime_error("the staged row could not be marked as imported (no such row, or no access)");
}

// The note or docket is written by now; one more try keeps a passing hiccup
// from leaving the row in the queue, where it would be submitted again.
void mark_imported(SupabaseClient& client, const std::string& record_id, const Record& values) {
  try {
    update_staged_once(client, record_id, values);
  } catch (const BackendError& e) {
    if (e.kind() == BackendError::Kind::Cancelled) throw;
    update_staged_once(client, record_id, values);
  } catch (const std::exception&) {
    update_staged_once(client, record_id, values);
  }
}

// Numbers for `rows` (indices into plans) in their order: one request per
// hundred rows through the batch function, each row on its own through the
// one-number function when the batch form is missing or fails.
void issue_numbers(SupabaseClient& client, std::vector<RowPlan>& plans, const std::vector<std::size_t>& rows,
                   bool docket, const std::string& owner, const std::string& prefix, bool batch) {
  constexpr std::size_t kChunk = 100;
  for (std::size_t start = 0; start < rows.size(); start += kChunk) {
    const std::size_t n = std::min(kChunk, rows.size() - start);
    std::vector<std::string> got;
    if (batch) {
      try {
        const Record res =
            docket ? client.rpc("generate_user_docket_numbers", Record{{"p_user_id", owner}, {"p_count", n}})
                   : client.rpc("generate_unique_note_numbers",
                                Record{{"p_user_id", owner}, {"p_prefix_text", prefix}, {"p_count", n}});
        if (res.is_array() && res.size() == n)
          for (const auto& v : res) got.push_back(number_text(v));
      } catch (const BackendError& e) {
        if (e.kind() == BackendError::Kind::Cancelled) throw;
      } catch (const std::exception&) {
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      RowPlan& p = plans[rows[start + k]];
      try {
        if (k < got.size() && !got[k].empty())
          p.number = got[k];
        else
          p.number =
              docket ? generate_docket_number(client, owner) : generate_note_number(client, owner, prefix);
      } catch (const BackendError& e) {
        if (e.kind() == BackendError::Kind::Cancelled) throw;
        p.failure = e.what();
      } catch (const std::exception& e) {
        p.failure = e.what();
      }
    }
  }
}

// The writes of one row whose number is known: the note or docket, the
// season-ticket link, the staged-row update.
void write_row(SupabaseClient& client, RowPlan& p, const std::string& user, const std::string& admin,
               const Record& profile, const std::string& prefix) {
  static const Record empty = Record::object();
  const Record& rec = *p.rec;
  if (p.docket) {
    const Record& tmpl = *p.tmpl;
    if (p.number.empty()) p.number = generate_docket_number(client, admin);
    Record inserted = first_row(client.table("tw_dockets")
                                    .insert(build_docket_row(p.number, user, admin, tmpl, rec, p.now))
                                    .select("id, docket_number")
                                    .execute());
    const Record& ticket_id = field(tmpl, "season_ticket_id");
    const Record& docket_number = field(inserted, "docket_number");
    if (is_set(ticket_id) && is_set(docket_number)) {
      try {
        client.table("wtn_notes")
            .update(Record{{"generated_docket_number", docket_number}})
            .eq("id", text_of(ticket_id))
            .select("id")
            .execute();
      } catch (...) {
        // The link is a convenience; the docket stands without it.
      }
    }
    mark_imported(client, p.id, staged_update_after_write(nullptr, docket_number, user, p.now));
  } else {
    const Record& t = p.tmpl ? *p.tmpl : empty;
    if (p.number.empty()) p.number = generate_note_number(client, user, prefix);
    Record details = build_wtn_from_template(rec, t, profile, p.now);
    Record inserted = first_row(client.table("wtn_notes")
                                    .insert(build_wtn_row(user, admin, p.number, details, t))
                                    .select("id, note_number")
                                    .execute());
    mark_imported(
        client, p.id,
        staged_update_after_write(field(inserted, "id"), field(inserted, "note_number"), user, p.now));
  }
}

}  // namespace

void write_per_row(SupabaseClient& client, std::vector<RowPlan>& plans,
                   const std::vector<std::size_t>& note_rows, const std::vector<std::size_t>& docket_rows,
                   const ProcessorOptions& options, const AccountIds& account, const Record& profile,
                   const std::string& prefix, const std::function<void()>& row_done) {
  // Numbers first, in row order, so that they rise with the rows whatever
  // order the writes finish in. One row at a time needs no such care: each
  // row asks for its number just before its writes, as it always did.
  const std::size_t workers = std::max<std::size_t>(1, std::min(options.concurrency, plans.size()));
  const bool numbers_first = workers > 1 || options.batch_numbers;
  const auto cancel = CancelScope::flag();
  if (account.ok() && numbers_first) {
    try {
      issue_numbers(client, plans, note_rows, false, account.user_id, prefix, options.batch_numbers);
      issue_numbers(client, plans, docket_rows, true, account.admin_id, prefix, options.batch_numbers);
    } catch (const BackendError& e) {
      // Cancelled: the rows without a number say so.
      for (auto& p : plans)
        if (p.failure.empty() && p.number.empty()) p.failure = e.what();
    }
  }

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    CancelScope scope(cancel);
    for (std::size_t i; (i = next.fetch_add(1)) < plans.size();) {
      RowPlan& p = plans[i];
      if (p.failure.empty() && options.stop && options.stop->cancelled()) p.failure = kStopped;
      if (p.failure.empty()) {
        try {
          write_row(client, p, account.user_id, account.admin_id, profile, prefix);
          const Record& template_id = field(*p.rec, "template_id");
          if (is_set(template_id)) p.template_id = text_of(template_id);
        } catch (const std::exception& e) {
          p.failure = e.what();
        } catch (...) {
          p.failure = "unknown failure";
        }
      }
      row_done();
    }
  };
  if (workers == 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
    for (auto& t : pool) t.join();
  }
}

}  // namespace tarnwick::processor_detail
