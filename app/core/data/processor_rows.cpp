// The rows the processor writes and the numbers it asks for one at a time.
#include <chrono>
#include <stdexcept>

#include "backend/supabase_client.h"
#include "data/processor.h"
#include "data/processor_plan.h"
#include "movements/movements.h"

namespace tarnwick {

namespace processor_detail {

// The JSON type decides the result: a string passes through as it is, a number goes through
// text_of, and null, an object or an array gives the empty string. The two generators below turn
// that empty string into an exception, while issue_numbers takes it as the sign to ask for that
// row's number on its own.
std::string number_text(const Record& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return text_of(v);
  return "";
}

}  // namespace processor_detail

namespace {

// Returns by value, so the result stays valid after `v` and its parent record are gone. A nullptr
// fallback becomes a JSON null, which keeps the column in the row.
Record set_or(const Record& v, Record fallback) { return is_set(v) ? v : std::move(fallback); }

}  // namespace

using processor_detail::number_text;

// Gives a usable number or throws; it never returns an empty string. In the per-row path the
// exception's text ends up as that row's failure, and the other rows go on.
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

// Docket numbers are asked for by admin id, where note numbers go by user id and prefix. write_row
// therefore passes the admin here and the user to the note function.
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

// Party and waste details come from the template's joined season ticket, while weights, date,
// vehicle and comments come from the staged row's mapped_data. Missing input never stops the
// build: each such column gets a default.
Record build_docket_row(std::string_view docket_number, std::string_view user_id, std::string_view admin_id,
                        const Record& tmpl, const Record& record, UtcTime now) {
  // The join is null when the template has no season ticket. An empty object then stands in, so
  // the lookups below find nothing and the defaults apply. `ticket` has to outlive the four
  // references taken from it.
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
  // The three weights are read separately and net is not worked out from the others: a row with
  // gross 12000, tare 4000 and net 7900 hands on 7900, not 8000.
  r["tare_weight_kg"] = _safe_float(field(row, "tare_weight"));
  r["gross_weight_kg"] = _safe_float(field(row, "gross_weight"));
  r["net_weight_kg"] = _safe_float(field(row, "net_weight"));
  // A date on the row is copied without being parsed. Otherwise the UTC day of `now` is used:
  // 23:30 UTC on 4 March 2025 gives that same day, whatever the local date is.
  r["date_in"] =
      set_or(field(row, "date_in"),
             fmt_iso_date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(now)}));
  r["vehicle_reg"] = set_or(field(row, "vehicle_reg"), "");
  // This is the staged row's own ticket_id, unrelated to the template's season_ticket_id above.
  r["weighbridge_ref"] = set_or(field(row, "ticket_id"), "");
  r["comments"] = set_or(field(row, "comments"), "");
  const Record& config = field(tmpl, "pre_sign_config");
  const Record& signature = field(config, "signature_data_url");
  // The flag, the print name and the image must all be set. If one is missing the column is null,
  // so an image without a configured name is not put on the docket.
  r["signature_data"] =
      is_set(field(tmpl, "pre_sign_consignee")) && is_set(field(config, "print_name")) && is_set(signature)
          ? signature
          : Record(nullptr);
  return r;
}

// Serves both kinds of row. For a docket, write_row passes null as `wtn_id` and the docket number
// as `note_number`, so wtn_note_number can hold either kind of number and a null wtn_id goes with
// a docket.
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

}  // namespace tarnwick
