#include "data/processor.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/supabase_client.h"
#include "data/templates_data.h"
#include "data/wtn_builder.h"
#include "movements/movements.h"
#include "util/cancel.h"

namespace tarnwick {

namespace {

Record set_or(const Record& v, Record fallback) { return is_set(v) ? v : std::move(fallback); }

// A number function's answer as text; empty when it gave nothing usable.
std::string number_text(const Record& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return text_of(v);
  return "";
}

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

}  // namespace

std::string generate_note_number(SupabaseClient& client, const std::string& user_id,
                                 const std::string& prefix) {
  Record res =
      client.rpc("generate_unique_note_number", Record{{"p_user_id", user_id}, {"p_prefix_text", prefix}});
  std::string number = number_text(res);
  if (number.empty())
    throw std::runtime_error("generate_unique_note_number returned no data for user " + user_id);
  return number;
}
std::string generate_note_number(const std::string& user_id, const std::string& prefix) {
  return generate_note_number(get_client(), user_id, prefix);
}

std::string generate_docket_number(SupabaseClient& client, const std::string& admin_id) {
  Record res = client.rpc("generate_user_docket_number", Record{{"p_user_id", admin_id}});
  std::string number = number_text(res);
  if (number.empty())
    throw std::runtime_error("generate_user_docket_number returned no data for admin " + admin_id);
  return number;
}
std::string generate_docket_number(const std::string& admin_id) {
  return generate_docket_number(get_client(), admin_id);
}

Record build_docket_row(std::string_view docket_number, std::string_view user_id, std::string_view admin_id,
                        const Record& tmpl, const Record& record, UtcTime now) {
  const Record& joined = field(tmpl, "season_ticket");
  const Record ticket = joined.is_object() ? joined : Record::object();
  const Record& producer = field(ticket, "producer_details");
  const Record& carrier = field(ticket, "carrier_details");
  const Record& consignee = field(ticket, "consignee_details");
  const Record& waste = field(ticket, "waste_details");
  const Record& row = field(record, "mapped_data");

  Record r = Record::object();
  r["docket_number"] = std::string(docket_number);
  r["user_id"] = std::string(user_id);
  r["created_by"] = std::string(user_id);
  r["primary_admin_id"] = std::string(admin_id);
  r["season_ticket_id"] = set_or(field(tmpl, "season_ticket_id"), nullptr);
  r["status"] = "active";
  r["dwt_status"] = "pending";
  r["updated_at"] = iso_utc(now);
  r["company_name"] = set_or(field(producer, "name"), "");
  r["producer_details"] = set_or(producer, Record::object());
  r["haulier_name"] = set_or(field(carrier, "name"), "");
  r["carrier_details"] = set_or(carrier, Record::object());
  r["receiver_name"] = set_or(field(consignee, "name"), "");
  r["consignee_details"] = set_or(consignee, Record::object());
  r["product_name"] = set_or(field(waste, "waste_name"), "");
  r["ewc_code"] = set_or(field(waste, "waste_ewc"), "");
  r["waste_description"] = set_or(field(waste, "waste_description"), "");
  r["waste_type"] = set_or(field(waste, "physical_form"), "");
  r["waste_contained"] = set_or(field(waste, "waste_contained"), "");
  r["recovery_code"] = set_or(field(waste, "recovery_code"), "");
  r["is_hazardous"] = set_or(field(waste, "is_hazardous"), false);
  r["tare_weight_kg"] = _safe_float(field(row, "tare_weight"));
  r["gross_weight_kg"] = _safe_float(field(row, "gross_weight"));
  r["net_weight_kg"] = _safe_float(field(row, "net_weight"));
  r["date_in"] =
      set_or(field(row, "date_in"),
             fmt_iso_date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(now)}));
  r["vehicle_reg"] = set_or(field(row, "vehicle_reg"), "");
  r["weighbridge_ref"] = set_or(field(row, "ticket_id"), "");
  r["comments"] = set_or(field(row, "comments"), "");
  const Record& config = field(tmpl, "pre_sign_config");
  const Record& signature = field(config, "signature_data_url");
  r["signature_data"] =
      is_set(field(tmpl, "pre_sign_consignee")) && is_set(field(config, "print_name")) && is_set(signature)
          ? signature
          : Record(nullptr);
  return r;
}

Record staged_update_after_write(const Record& wtn_id, const Record& note_number, std::string_view user_id,
                                 UtcTime now) {
  Record u = Record::object();
  u["status"] = "imported";
  u["wtn_id"] = set_or(wtn_id, nullptr);
  u["wtn_note_number"] = set_or(note_number, nullptr);
  u["processed_at"] = iso_utc(now);
  u["processed_by"] = std::string(user_id);
  return u;
}

namespace {

// One staged row's way through the batch.
struct RowPlan {
  const Record* rec = nullptr;
  std::string id;  // the staged row's id as text ("?" when it has none)
  const Record* tmpl = nullptr;
  bool docket = false;
  UtcTime now{};
  std::string number;       // issued before the writes, in row order
  std::string failure;      // set: the row failed (with this message)
  std::string template_id;  // set and the row succeeded: counts as used
};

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

constexpr const char* kStopped = "not written: the submission was stopped before this row was sent";

// What the batch path ended with.
enum class BatchPath { Done, Missing };

bool function_missing(const BackendError& e) {
  return e.kind() == BackendError::Kind::Http &&
         (e.code() == "PGRST202" || (e.status() == 404 && e.code().empty()));
}

// One request item: the record without its number (the backend draws it).
Record batch_item(const RowPlan& p, const std::string& user, const std::string& admin, const Record& profile,
                  const std::string& prefix) {
  static const Record empty = Record::object();
  Record item = Record::object();
  item["staging_id"] = p.id;
  item["kind"] = p.docket ? "docket" : "wtn";
  item["processed_at"] = iso_utc(p.now);
  if (p.docket) {
    Record row = build_docket_row("", user, admin, *p.tmpl, *p.rec, p.now);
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

// Sends the rows in batches, one after another, each row's writes one
// transaction on the backend. A batch whose answer did not arrive is sent again:
// the rows it wrote come back as done, so nothing is written twice.
BatchPath write_in_batches(SupabaseClient& client, std::vector<RowPlan>& plans,
                           const ProcessorOptions& options, const std::string& user, const std::string& admin,
                           const Record& profile, const std::string& prefix,
                           const std::function<void()>& row_done) {
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < plans.size(); ++i)
    if (plans[i].failure.empty()) todo.push_back(i);
  bool any_answered = false;
  for (std::size_t start = 0; start < todo.size(); start += options.batch_rows) {
    const std::size_t n = std::min(options.batch_rows, todo.size() - start);
    if (options.stop && options.stop->cancelled()) {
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
    std::vector<std::size_t> sent_rows;
    for (std::size_t k = 0; k < n; ++k)
      if (!items[k].is_null()) {
        sent.push_back(std::move(items[k]));
        sent_rows.push_back(todo[start + k]);
      }
    Record answer;
    std::string failure;
    for (int attempt = 0; !sent.empty(); ++attempt) {
      try {
        answer = client.rpc("process_staged_batch", Record{{"p_rows", sent}});
        any_answered = true;
        break;
      } catch (const BackendError& e) {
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
      if (!failure.empty()) {
        p.failure = failure;
        continue;
      }
      const Record& a = answer[k];
      const std::string outcome = field_text(a, "outcome");
      if (field_text(a, "staging_id") != p.id) {
        p.failure = "the backend answered for another row";
      } else if (outcome == "written" || outcome == "done") {
        p.docket = field_text(a, "kind") == "docket";
        const Record& template_id = field(*p.rec, "template_id");
        if (is_set(template_id)) p.template_id = text_of(template_id);
      } else {
        const std::string why = field_text(a, "error");
        p.failure = why.empty() ? "the backend refused the row" : why;
      }
    }
    for (std::size_t k = 0; k < n; ++k) row_done();
  }
  return BatchPath::Done;
}
}  // namespace

Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const ProcessorOptions& options) {
  Record result = {{"wtn_count", 0}, {"docket_count", 0}, {"fail_count", 0}, {"errors", Record::array()}};
  const std::function<UtcTime()> clock = options.clock ? options.clock : [] { return now_utc(); };

  // Once for the batch. A profile that could not be read is an outage, not
  // "no owner": writing under the own id then would put a seat user's notes
  // in the wrong account, so no row is written and each says why.
  AccountIds account;
  try {
    account = resolve_account(client);
  } catch (const std::exception& e) {
    account.status = AccountIds::Status::Outage;
    account.reason = e.what();
  }
  const std::string no_account = account.status == AccountIds::Status::Outage
                                     ? "the account could not be confirmed, the backend did not answer (" +
                                           account.reason + "); nothing was written — try again"
                                     : std::string("Not signed in");

  std::unordered_map<std::string, const Record*> by_id;
  if (templates.is_array())
    for (const auto& t : templates)
      if (is_set(field(t, "id"))) by_id[text_of(field(t, "id"))] = &t;
  const std::string prefix = note_number_prefix(field_text(profile, "company_name"));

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
    std::lock_guard lock(progress_mu);
    options.progress(++done, plans.size());
  };

  bool per_row = true;
  if (account.ok() && options.batch_rows > 0) {
    std::size_t refused_before = 0;
    for (const auto& p : plans) refused_before += !p.failure.empty();
    per_row = write_in_batches(client, plans, options, account.user_id, account.admin_id, profile, prefix,
                               row_done) == BatchPath::Missing;
    // Rows refused before anything was sent count as done at the end.
    if (!per_row)
      for (std::size_t k = 0; k < refused_before; ++k) row_done();
  }
  if (per_row) {
    // Numbers first, in row order, so that they rise with the rows whatever
    // order the writes finish in. One row at a time needs no such care: each
    // row asks for its number just before its writes, as it always did.
    const std::size_t workers = std::max<std::size_t>(1, std::min(options.concurrency, rows.size()));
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

  int wtns = 0, dockets = 0, fails = 0;
  Record& errors = result["errors"];
  std::vector<std::string> used;
  for (const auto& p : plans) {
    if (!p.failure.empty()) {
      ++fails;
      errors.push_back("Record " + p.id + ": " + p.failure);
      continue;
    }
    ++(p.docket ? dockets : wtns);
    if (!p.template_id.empty() && std::find(used.begin(), used.end(), p.template_id) == used.end())
      used.push_back(p.template_id);
  }
  for (const auto& tid : used) _increment_template_usage(client, tid);

  result["wtn_count"] = wtns;
  result["docket_count"] = dockets;
  result["fail_count"] = fails;
  return result;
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
