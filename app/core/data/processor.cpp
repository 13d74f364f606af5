/*
 * Writes one WTN or docket for each staged row and then marks the row so that it leaves the import
 * queue. process_staged_records resolves the account once, indexes the templates, and for each row
 * asks the backend for a number, builds the record, inserts it and calls mark_imported, in that
 * order. The template's wtn_type decides between the two outcomes; a row without a matching
 * template becomes a WTN. A failure is caught within its own row, so the batch goes on, and
 * template usage is counted after the last row. The shorter overloads fill in the client, the
 * clock or the progress callback.
 */
#include "data/processor.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "backend/supabase_client.h"
#include "data/templates_data.h"
#include "data/wtn_builder.h"
#include "movements/movements.h"

namespace tarnwick {

namespace {

// The fallback stands in whenever is_set says no, so the keys of the rows built below are present
// even when the source lacks them.
Record set_or(const Record& v, Record fallback) { return is_set(v) ? v : std::move(fallback); }

// A number function's answer as text; empty when it gave nothing usable.
std::string number_text(const Record& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return text_of(v);
  return "";
}

// Takes the inserted row out of an answer that may be a list or a single object. An empty list, or
// a value of another kind, gives an empty object, so later lookups simply find nothing set.
Record first_row(const Record& rows) {
  if (rows.is_array()) return rows.empty() ? Record::object() : rows[0];
  return rows.is_object() ? rows : Record::object();
}

void update_staged_once(SupabaseClient& client, const std::string& record_id, const Record& values) {
  // select("id") asks for the changed rows back; without them an update that matched nothing would
  // look the same as a success.
  Record changed =
      client.table("wtn_import_staging").update(values).eq("id", record_id).select("id").execute();
  // An update that reached no row leaves it in the queue: that is no success.
  if (!changed.is_array() || changed.empty())
    throw std::runtime_error("the staged row could not be marked as imported (no such row, or no access)");
}

// The note or docket is written by now; one more try keeps a passing hiccup
// from leaving the row in the queue, where it would be submitted again.
void mark_imported(SupabaseClient& client, const std::string& record_id, const Record& values) {
  // There are at most two tries: an exception thrown inside a handler is not caught by the
  // handlers beside it, so a second failure goes to the caller. Both tries write the same values
  // to the same id, so repeating changes nothing further.
  try {
    update_staged_once(client, record_id, values);
  } catch (const BackendError& e) {
    // A cancelled call is passed on at once, since a retry would carry on work that was told to
    // stop.
    if (e.kind() == BackendError::Kind::Cancelled) throw;
    update_staged_once(client, record_id, values);
  } catch (const std::exception&) {
    // This also takes the runtime_error for an update that reached no row.
    update_staged_once(client, record_id, values);
  }
}

}  // namespace

std::string generate_note_number(SupabaseClient& client, const std::string& user_id,
                                 const std::string& prefix) {
  Record res =
      client.rpc("generate_unique_note_number", Record{{"p_user_id", user_id}, {"p_prefix_text", prefix}});
  // A text or a number is accepted; null, an empty text, a list or an object counts as no number
  // and throws, before the caller has inserted anything.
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
  // The references below point into this local copy, so it has to live until the return. A missing
  // or null join becomes an empty object, which leaves the party and waste texts blank instead of
  // failing the row.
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
  // The docket belongs to the user who ran the import, while this column ties it to the account's
  // admin; for a seat user the two ids differ.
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
  // The default is the UTC day of processing: the time is cut down to whole days, so 23:30 UTC on
  // 4 March gives 4 March.
  r["date_in"] =
      set_or(field(row, "date_in"),
             fmt_iso_date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(now)}));
  r["vehicle_reg"] = set_or(field(row, "vehicle_reg"), "");
  r["weighbridge_ref"] = set_or(field(row, "ticket_id"), "");
  r["comments"] = set_or(field(row, "comments"), "");
  const Record& config = field(tmpl, "pre_sign_config");
  const Record& signature = field(config, "signature_data_url");
  // The signature is copied only when the template has pre-signing set, a printed name and the
  // image itself; if one of the three is not set, the column is null.
  r["signature_data"] =
      is_set(field(tmpl, "pre_sign_consignee")) && is_set(field(config, "print_name")) && is_set(signature)
          ? signature
          : Record(nullptr);
  return r;
}

// For a docket the caller passes the docket number as note_number, so wtn_note_number holds
// whichever number the row produced. Both keys are sent even when null.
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

Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const std::function<UtcTime()>& clock) {
  return process_staged_records(client, records, templates, profile, clock, {});
}

// Row failures are returned in the result, not thrown. For example, three rows of which one fails
// to insert give two written records, fail_count 1 and one error text.
Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile, const std::function<UtcTime()>& clock,
                              const RowProgress& on_row) {
  Record result = {{"wtn_count", 0}, {"docket_count", 0}, {"fail_count", 0}, {"errors", Record::array()}};
  int wtns = 0, dockets = 0, fails = 0;
  // This reference stays valid because "errors" is already a key and no new key is added to result
  // further down.
  Record& errors = result["errors"];

  // Once for the batch. A profile that could not be read is an outage, not
  // "no owner": writing under the own id then would put a seat user's notes
  // in the wrong account, so no row is written and each says why.
  AccountIds account;
  try {
    account = resolve_account(client);
  } catch (const std::exception& e) {
    // An exception is folded into the Outage status, so both ways of failing to reach the profile
    // lead to the same message below.
    account.status = AccountIds::Status::Outage;
    account.reason = e.what();
  }
  const std::optional<std::string> user =
      account.ok() ? std::optional<std::string>(account.user_id) : std::nullopt;
  const std::optional<std::string> admin =
      account.ok() ? std::optional<std::string>(account.admin_id) : std::nullopt;
  const std::string no_account = account.status == AccountIds::Status::Outage
                                     ? "the account could not be confirmed, the backend did not answer (" +
                                           account.reason + "); nothing was written — try again"
                                     : std::string("Not signed in");

  // The map holds pointers into templates, so that list must outlive the loop unchanged. Keys go
  // through text_of here and at the lookup, and both places must keep the same conversion. If an
  // id occurs twice, the later template wins.
  std::unordered_map<std::string, const Record*> by_id;
  if (templates.is_array())
    for (const auto& t : templates)
      if (is_set(field(t, "id"))) by_id[text_of(field(t, "id"))] = &t;

  const Record empty = Record::object();
  const std::string prefix = note_number_prefix(field_text(profile, "company_name"));
  std::vector<std::string> used;

  // Anything but a list is treated as an empty batch: the loop does not run and the counts stay 0.
  const Record rows = records.is_array() ? records : Record::array();
  const int total = static_cast<int>(rows.size());
  int done = 0;
  for (const auto& rec : rows) {
    const Record& id = field(rec, "id");
    const std::string shown_id = is_set(id) ? text_of(id) : "?";
    try {
      // The check sits inside the loop so that each row gets its own error. Without an account,
      // three rows give fail_count 3 and three messages, and no number is requested.
      if (!user || !admin) throw std::runtime_error(no_account);
      // A row that cannot be marked afterwards would be turned into a note again and again.
      if (!is_set(id)) throw std::runtime_error("the staged row has no id");
      const Record& template_id = field(rec, "template_id");
      // This stays null for a row without a template id or with an id not in the map; such a row
      // takes the WTN branch with an empty template.
      const Record* tmpl = nullptr;
      if (is_set(template_id)) {
        auto it = by_id.find(text_of(template_id));
        if (it != by_id.end()) tmpl = it->second;
      }
      // The clock is read once per row, so the times in the written record and in the staged row's
      // processed_at agree.
      const UtcTime now = clock();
      if (tmpl && field(*tmpl, "wtn_type") == "season_ticket_docket") {
        const std::string number = generate_docket_number(client, *admin);
        Record inserted = first_row(client.table("tw_dockets")
                                        .insert(build_docket_row(number, *user, *admin, *tmpl, rec, now))
                                        .select("id, docket_number")
                                        .execute());
        const Record& ticket_id = field(*tmpl, "season_ticket_id");
        // The number comes from the inserted row, not from the request. If it is absent, the link
        // below is skipped and the staged row gets null.
        const Record& docket_number = field(inserted, "docket_number");
        if (is_set(ticket_id) && is_set(docket_number)) {
          // If this exception got out, mark_imported would be skipped and the row would stay
          // queued although its docket exists.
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
        // Marking has to follow the insert: the other way round, a failed insert would leave a row
        // marked as imported with nothing written for it.
        mark_imported(client, text_of(id), staged_update_after_write(nullptr, docket_number, *user, now));
        ++dockets;
      } else {
        const Record& t = tmpl ? *tmpl : empty;
        const std::string number = generate_note_number(client, *user, prefix);
        Record details = build_wtn_from_template(rec, t, profile, now);
        Record inserted = first_row(client.table("wtn_notes")
                                        .insert(build_wtn_row(*user, *admin, number, details, t))
                                        .select("id, note_number")
                                        .execute());
        mark_imported(
            client, text_of(id),
            staged_update_after_write(field(inserted, "id"), field(inserted, "note_number"), *user, now));
        ++wtns;
      }
      // Only rows that were written and marked get here. Rows using templates A, B and A leave A
      // and B in the list, so each is counted once.
      if (is_set(template_id)) {
        std::string tid = text_of(template_id);
        if (std::find(used.begin(), used.end(), tid) == used.end()) used.push_back(std::move(tid));
      }
    } catch (const std::exception& e) {
      ++fails;
      errors.push_back("Record " + shown_id + ": " + e.what());
    } catch (...) {
      ++fails;
      errors.push_back("Record " + shown_id + ": unknown failure");
    }
    ++done;
    // This runs outside the try block, so an exception from the callback ends the batch and skips
    // the usage counting below.
    if (on_row) on_row(done, total);
  }

  for (const auto& tid : used) _increment_template_usage(client, tid);

  result["wtn_count"] = wtns;
  result["docket_count"] = dockets;
  result["fail_count"] = fails;
  return result;
}

Record process_staged_records(SupabaseClient& client, const Record& records, const Record& templates,
                              const Record& profile) {
  // The lambda is called anew for each row, so a long batch does not share one timestamp.
  return process_staged_records(client, records, templates, profile, [] { return now_utc(); });
}

Record process_staged_records(const Record& records, const Record& templates, const Record& profile) {
  return process_staged_records(get_client(), records, templates, profile);
}

}  // namespace tarnwick
