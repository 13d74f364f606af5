/*
 * Runs one batch for the signed-in caller's account and answers with JSON counts. handle_function
 * refuses bad requests first, in a fixed order, then builds the Caller that run_batch needs.
 * run_batch does its work in one transaction: it locks pending rows through select_pending, marks
 * each as submitted or error from the result of readiness_errors, writes a log row and commits.
 * Refusals leave as thrown ApiError, so an early exit from run_batch also rolls the transaction
 * back. The record loop makes no outside call; a submission here is an update with a generated id.
 */
#include "dwt_function.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "errors.h"
#include "jwt.h"
#include "readiness.h"
#include "request_auth.h"
#include "rest.h"

namespace devserver {
namespace {

// Limits each of the two queries and also the merged batch, so a run handles at most 50 records in
// total, not 50 of each kind.
constexpr int kBatchSize = 50;

// Here code is the numeric status, unlike the unknown-function answer in handle_function, whose
// code is a text.
ApiError platform_error(int status, const std::string& message) {
  OJson b = OJson::object();
  b["code"] = status;
  b["message"] = message;
  return ApiError(status, std::move(b));
}

// The function's own refusals carry an "error" text and zero counts.
ApiError function_error(int status, const std::string& message) {
  OJson b = OJson::object();
  b["success"] = false;
  b["error"] = message;
  b["recordsFound"] = 0;
  b["recordsSubmitted"] = 0;
  b["recordsSkipped"] = 0;
  b["errors"] = OJson::array();
  return ApiError(status, std::move(b));
}

// A pending record of either kind. The whole row is kept because readiness_errors reads it; the
// three texts are taken out once for sorting, updates and messages.
struct Movement {
  bool is_wtn;
  nlohmann::json row;
  std::string id, ref, created_at;
};

// Turns a column into text whatever its JSON type: a missing key or null gives an empty string, a
// string loses its quotes, and a number such as 17 gives "17".
std::string text_of(const nlohmann::json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Must run inside the transaction that later updates the rows, since the row locks last only until
// it ends. A null dwt_status counts as pending.
std::vector<Movement> select_pending(Tx& tx, const std::string& admin_id) {
  std::vector<Movement> out;
  // SKIP LOCKED: two runs for one account never send the same record twice.
  Result w = tx.exec(
      "select row_to_json(n)::text from public.wtn_notes n "
      "where n.primary_admin_id = $1::uuid "
      "and coalesce(n.dwt_status, 'pending') in ('pending', 'pending_resubmission') "
      "and coalesce(n.note_type, '') <> 'season_ticket' "
      "order by n.created_at, n.id limit " +
          std::to_string(kBatchSize) + " for update skip locked",
      {admin_id});
  // Each query takes its own oldest 50, because the oldest 50 overall could all be of one kind.
  Result d = tx.exec(
      "select row_to_json(d)::text from public.tw_dockets d "
      "where d.primary_admin_id = $1::uuid "
      "and coalesce(d.dwt_status, 'pending') in ('pending', 'pending_resubmission') "
      "order by d.created_at, d.id limit " +
          std::to_string(kBatchSize) + " for update skip locked",
      {admin_id});
  for (int i = 0; i < w.rows(); ++i) {
    Movement m{true, nlohmann::json::parse(w.get(i, 0)), "", "", ""};
    m.id = text_of(m.row, "id");
    m.ref = text_of(m.row, "note_number");
    // A note without a number still needs a readable reference in the error list, so its id stands
    // in.
    if (m.ref.empty()) m.ref = "WTN-" + m.id;
    m.created_at = text_of(m.row, "created_at");
    out.push_back(std::move(m));
  }
  for (int i = 0; i < d.rows(); ++i) {
    Movement m{false, nlohmann::json::parse(d.get(i, 0)), "", "", ""};
    m.id = text_of(m.row, "id");
    m.ref = "#" + text_of(m.row, "docket_number");
    m.created_at = text_of(m.row, "created_at");
    out.push_back(std::move(m));
  }
  // Oldest first across both kinds (ISO timestamps in one zone sort as text).
  std::stable_sort(out.begin(), out.end(),
                   [](const Movement& a, const Movement& b) { return a.created_at < b.created_at; });
  // With 50 notes and 30 dockets the merged list of 80 is cut to its oldest 50. The other 30 stay
  // locked but unchanged, and remain pending for a later run.
  if (out.size() > static_cast<size_t>(kBatchSize)) out.resize(kBatchSize);
  return out;
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Expects caller.sub to be set, as it is dereferenced at once. The response is filled in only
// after the commit; before that, a failure leaves as an exception.
void run_batch(Context& ctx, const Caller& caller, const httplib::Request& req, const nlohmann::json& body,
               httplib::Response& res) {
  const std::string caller_id = *caller.sub;
  // The lease is declared before the transaction so that it is destroyed after it: the rollback
  // runs while the connection is still on loan.
  auto lease = ctx.pool->acquire();
  Tx tx(lease.conn());
  // The whole run acts with the caller's rights, so the account's row level security
  // decides what it may read and change; it cannot reach another account's rows.
  set_request_settings(tx, caller, req);
  // Yields exactly one row even when no profile is found: the inner select is then null and
  // coalesce falls back to the caller's own id. The id is passed twice because $1 is cast to uuid
  // while $2 has to be text.
  Result a = tx.exec(
      "select coalesce((select primary_admin_id::text from public.a_tw_profiles "
      "where id = $1::uuid), $2)",
      {caller_id, caller_id});
  const std::string admin_id(a.get(0, 0));

  std::string target = admin_id;
  // The override can only confirm the account already worked out above. Any other valid id gets
  // 403, and a missing or null value is ignored.
  if (auto f = body.find("forceUserId"); f != body.end() && !f->is_null()) {
    if (!f->is_string() || !is_uuid(f->get<std::string>()))
      throw function_error(400, "forceUserId must be a user id");
    if (f->get<std::string>() != admin_id)
      throw function_error(403, "forceUserId is not the admin id of the signed-in account");
    target = f->get<std::string>();
  }

  // A code that is null, empty or only spaces counts as not configured, and the run stops before
  // any record is locked.
  Result c = tx.exec(
      "select 1 from public.dwt_credentials where user_id = $1::uuid "
      "and nullif(btrim(coalesce(api_code, '')), '') is not null",
      {target});
  if (c.rows() == 0) throw function_error(400, "No Defra API Code configured for this account");

  const auto cat = ctx.catalog->get();
  // Lets the SQL below adapt to the columns the catalog reports; an unknown table simply counts as
  // not having the column.
  const auto has_col = [&](const char* table, const char* col) {
    const Table* t = cat->table(table);
    return t && t->column(col);
  };

  const std::vector<Movement> batch = select_pending(tx, target);
  int submitted = 0;
  nlohmann::json errors = nlohmann::json::array();
  nlohmann::json results = nlohmann::json::array();
  for (const auto& m : batch) {
    // The pause falls inside the transaction, so the row locks and the connection are held
    // throughout: 50 records at 200 ms take at least 10 seconds.
    if (ctx.cfg.dwt_delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(ctx.cfg.dwt_delay_ms));
    const char* table = m.is_wtn ? "wtn_notes" : "tw_dockets";
    const std::vector<std::string> problems = readiness_errors(m.row, m.is_wtn);
    const std::string stamp = has_col(table, "dwt_submitted_at") ? ", dwt_submitted_at = now()" : "";
    nlohmann::json result = {{"id", m.id}, {"kind", m.is_wtn ? "wtn" : "docket"}, {"ref", m.ref}};
    if (problems.empty()) {
      const std::string dwt_id = "DWT-" + upper(random_hex(6));
      // The table name is one of the two literals chosen above, while the id and dwt_id travel as
      // bound parameters. Clearing api_submission_error removes the text left by an earlier failed
      // run.
      tx.exec(std::string("update public.") + table +
                  " set dwt_status = 'submitted', dwt_id = $2, api_submission_error = null" + stamp +
                  " where id = $1::uuid",
              {m.id, dwt_id});
      ++submitted;
      result["status"] = "submitted";
      result["dwt_id"] = dwt_id;
    } else {
      const std::string message = join(problems, "; ");
      // Status 'error' is not among those select_pending looks for, so the record is not retried
      // until something sets it back to pending or pending_resubmission.
      tx.exec(std::string("update public.") + table +
                  " set dwt_status = 'error', api_submission_error = $2 where id = $1::uuid",
              {m.id, message});
      errors.push_back(m.ref + ": " + message);
      result["status"] = "error";
      result["error"] = message;
    }
    results.push_back(std::move(result));
  }
  const int found = static_cast<int>(batch.size());
  // Skipped means failed the readiness check: 5 found with 3 submitted gives 2 skipped and 2
  // entries in errors.
  const int skipped = found - submitted;

  // The log row, with whichever account columns the table has.
  nlohmann::json log = {{"records_found", found},
                        {"records_submitted", submitted},
                        {"records_skipped", skipped},
                        {"errors", errors}};
  std::vector<std::string> cols = {"records_found", "records_submitted", "records_skipped", "errors"};
  // Both columns receive the account's admin id, whereas user_id below records who started the
  // run.
  for (const char* k : {"admin_id", "primary_admin_id"})
    if (has_col("tw_auto_dwt_log", k)) {
      log[k] = target;
      cols.push_back(k);
    }
  if (has_col("tw_auto_dwt_log", "user_id")) {
    log["user_id"] = caller_id;
    cols.push_back("user_id");
  }
  std::string col_sql;
  // The same quoted list serves as insert target and select list, so the two cannot drift apart in
  // order.
  for (size_t i = 0; i < cols.size(); ++i) col_sql += (i ? ", " : "") + quote_ident(cols[i]);
  std::string insert = "insert into public.tw_auto_dwt_log (" + col_sql;
  // run_at is kept out of the JSON because its value is the SQL expression now(); it must come
  // last in both lists to line up.
  if (has_col("tw_auto_dwt_log", "run_at")) insert += ", run_at";
  insert += ") select " + col_sql;
  if (has_col("tw_auto_dwt_log", "run_at")) insert += ", now()";
  // json_populate_record converts each JSON value to its column's type. Columns left out of the
  // list are not inserted as null but take their table defaults.
  insert += " from json_populate_record(null::public.tw_auto_dwt_log, $1::json)";
  // Part of the same transaction, so if the log row cannot be written the status changes are
  // undone as well.
  tx.exec(insert, {log.dump()});
  tx.commit();

  nlohmann::json out = {{"success", true},           {"recordsFound", found}, {"recordsSubmitted", submitted},
                        {"recordsSkipped", skipped}, {"errors", errors},      {"results", results}};
  res.status = 200;
  res.set_content(out.dump(), "application/json");
}

}  // namespace

void handle_function(Context& ctx, const httplib::Request& req, httplib::Response& res,
                     const std::string& name) {
  require_apikey(ctx, req);
  if (name != "auto-dwt-submitter") {
    OJson b = OJson::object();
    b["code"] = "NOT_FOUND";
    b["message"] = "Requested function was not found";
    throw ApiError(404, std::move(b));
  }
  // The platform checks the JWT before the function runs.
  const auto token = bearer_token(req);
  if (!token || token->empty()) throw platform_error(401, "Missing authorization header");
  const JwtResult jr = jwt_verify(*token, ctx.cfg.jwt_secret, unix_now());
  if (jr.status != JwtStatus::Ok) throw platform_error(401, "Invalid JWT");
  if (req.method != "POST") throw function_error(405, "Method not allowed");

  const auto sub = jr.claims.find("sub");
  const auto role = jr.claims.find("role");
  // The end() tests come first because the iterators may not be dereferenced otherwise. A valid
  // token with another role, or without a uuid as sub, is refused here.
  if (sub == jr.claims.end() || !sub->is_string() || !is_uuid(sub->get<std::string>()) ||
      role == jr.claims.end() || *role != "authenticated")
    throw function_error(401, "Not signed in: the batch runs for a signed-in user");

  // An empty request body is allowed and behaves like {}, while valid JSON of another type, such
  // as [], is refused below.
  nlohmann::json body = nlohmann::json::object();
  if (!req.body.empty()) {
    try {
      body = nlohmann::json::parse(req.body);
    } catch (const std::exception&) {
      throw function_error(400, "The request body is not valid JSON");
    }
  }
  if (!body.is_object()) throw function_error(400, "The request body must be a JSON object");
  Caller caller;
  caller.role = "authenticated";
  caller.claims = jr.claims;
  caller.sub = sub->get<std::string>();
  try {
    run_batch(ctx, caller, req, body, res);
  } catch (const PgError& e) {
    // Client-range statuses pass through and the rest become 500: a 42501 gives 403, but a
    // statement timeout, mapped to 504, is answered with 500. Other exception types pass on to the
    // caller.
    const int status = status_for_sqlstate(e.sqlstate, false);
    throw function_error(status >= 400 && status < 500 ? status : 500, "Batch failed: " + e.message);
  }
}

}  // namespace devserver
