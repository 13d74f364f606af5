/*
 * Builds what a data test needs before it calls the layer under test. A test first makes a User,
 * which couples a fresh account with a client already signed in to it, and then puts rows in place
 * through the insert helpers. These go by direct SQL instead of through that client, and return
 * the new row's id as text for later comparison. Results come back as Record, so rows read by SQL
 * and rows read by the client can be compared in the same way.
 */
#pragma once
// Shared set-up of the data layer's integration tests: fresh signed-in accounts
// (one or more per test, never shared) and direct SQL for rows the layer only reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/supabase_client.h"
#include "integration_support.h"
#include "records.h"

namespace dit {

namespace ts = tarnwick::testing;
using tarnwick::Record;
using tarnwick::SupabaseClient;

// Move-only, since it owns its client. The references from id() and c() are valid only as long as
// the User lives.
struct User {
  ts::Account account;
  std::unique_ptr<SupabaseClient> client;
  const std::string& id() const { return account.user_id; }
  SupabaseClient& c() const { return *client; }
};

// The account is moved into u first, so the sign-in must read the credentials from u.account and
// not from the emptied parameter.
inline User signed_in(ts::Account a, std::shared_ptr<tarnwick::Transport> transport = nullptr) {
  User u{std::move(a),
         std::make_unique<SupabaseClient>(ts::backend_url(), ts::anon_key(), std::move(transport))};
  u.client->sign_in_with_password(u.account.email, u.account.password);
  return u;
}
inline User new_owner(bool with_profile = true) { return signed_in(ts::create_account(with_profile)); }
inline User new_seat(const User& owner) { return signed_in(ts::create_seat_user(owner.account)); }

// One statement as the database superuser; text parameters, nullopt for NULL.
inline Record sql(const std::string& statement, const std::vector<ts::SqlParam>& params = {}) {
  return Record::parse(ts::sql_exec(statement, params).dump());
}
// Meant for one column of text: a number or boolean would make get<std::string> throw, hence the
// ::text casts in the callers. No row gives "", a NULL gives "<null>", so the two stay
// distinguishable.
inline std::string sql_value(const std::string& statement, const std::vector<ts::SqlParam>& params = {}) {
  Record rows = sql(statement, params);
  if (rows.empty()) return "";
  const Record& v = rows[0].begin().value();
  return v.is_null() ? std::string("<null>") : v.get<std::string>();
}

struct StagedFixture {
  std::string user_id;
  ts::SqlParam primary_admin_id;
  std::string status = "staged";
  std::string validation_status = "valid";
  Record mapped = Record::object();
  ts::SqlParam template_id = std::nullopt;
  // Sets created_at back, which gives rows inserted together a definite order.
  int seconds_ago = 0;
};
inline std::string insert_staged(const StagedFixture& s) {
  return sql_value(
      "insert into public.wtn_import_staging (user_id, primary_admin_id, status, validation_status, "
      "mapped_data, "
      "template_id, batch_name, source_filename, row_number, created_at) "
      "values ($1::uuid, $2::uuid, $3, $4, $5::jsonb, $6::uuid, 'batch', 'file.csv', 1, "
      "now() - make_interval(secs => $7::int)) returning id::text",
      {s.user_id, s.primary_admin_id, s.status, s.validation_status, s.mapped.dump(), s.template_id,
       std::to_string(s.seconds_ago)});
}

// A note as the companion web application writes one.
struct NoteFixture {
  std::string admin_id;
  std::string note_type = "single";
  std::string status = "complete";
  std::string note_number = "";
  std::string age = "0 seconds";  // a PostgreSQL interval
};
inline std::string insert_note(const NoteFixture& n) {
  // A random number keeps notes apart when the test does not care about it.
  const std::string number = n.note_number.empty() ? "N-" + ts::random_hex(6) : n.note_number;
  return sql_value(
      "insert into public.wtn_notes (user_id, created_by, primary_admin_id, note_number, note_type, status, "
      "producer_details, carrier_details, consignee_details, waste_details, transfer_details, created_at) "
      "values ($1::uuid, $1::uuid, $1::uuid, $2, $3, $4, '{\"name\":\"Producer Co\"}', '{\"name\":\"Carrier "
      "Co\"}', "
      "'{\"name\":\"Receiver Co\"}', '{\"waste_name\":\"Soil\",\"waste_ewc\":\"17 05 04\"}', '{}', "
      "now() - $5::interval) returning id::text",
      {n.admin_id, number, n.note_type, n.status, n.age});
}

// Keeps the row order, so comparing the result checks the sorting as well as the content.
inline std::vector<std::string> texts(const Record& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(tarnwick::field_text(r, key));
  return out;
}

}  // namespace dit
