/*
 * Wraps libpq: runs parameterised statements, pools connections and scopes transactions. A Lease
 * taken from Pool::acquire returns its connection through give_back when destroyed, and a Tx rolls
 * back in its destructor if still open. Errors come in two kinds: DbUnavailable when the
 * connection fails or none is free, PgError when the server rejects a statement. A Tx must end
 * before its Lease, since give_back closes a connection that is still inside a transaction.
 */
#include "db.h"

#include <cstdlib>

namespace devserver {

long long Result::affected() const {
  if (!r_) return 0;
  const char* t = PQcmdTuples(r_.get());
  return (t && *t) ? std::atoll(t) : 0;
}

Conn::Conn(const std::string& conninfo) {
  conn_ = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message is copied before PQfinish frees its buffer. The connection is closed by hand
    // because a destructor doesn't run for an object whose constructor threw.
    std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw DbUnavailable("cannot connect to the database: " + msg);
  }
  // Timestamps leave as UTC with "+00:00", as on a hosted project.
  PGresult* r = PQexec(conn_, "set timezone to 'UTC'; set application_name to 'devserver'");
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw DbUnavailable("cannot prepare a database connection");
  }
}

Conn::~Conn() {
  if (conn_) PQfinish(conn_);
}

bool Conn::idle() const { return ok() && PQtransactionStatus(conn_) == PQTRANS_IDLE; }

namespace {
PgError error_of(PGresult* raw) {
  const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
  PgError e(state ? state : "XX000", primary ? primary : PQresultErrorMessage(raw));
  if (const char* d = PQresultErrorField(raw, PG_DIAG_MESSAGE_DETAIL)) {
    e.detail = d;
    e.has_detail = true;
  }
  if (const char* h = PQresultErrorField(raw, PG_DIAG_MESSAGE_HINT)) {
    e.hint = h;
    e.has_hint = true;
  }
  return e;
}
}  // namespace

// Sends all statements before reading a reply, so the batch costs about one round trip. Results
// come back in statement order, one per statement, or the first server error is thrown once the
// pipeline is drained.
std::vector<Result> Conn::pipeline(const std::vector<Stmt>& stmts) {
  if (!conn_) throw DbUnavailable("database connection is closed");
  if (PQenterPipelineMode(conn_) != 1) throw DbUnavailable("database connection cannot pipeline");
  bool sent = true;
  for (const auto& st : stmts) {
    std::vector<const char*> values;
    values.reserve(st.params.size());
    // A missing parameter becomes a null pointer, which libpq sends as SQL NULL. The pointers lead
    // into st.params, which outlives the send.
    for (const auto& p : st.params) values.push_back(p ? p->c_str() : nullptr);
    if (PQsendQueryParams(conn_, st.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                          nullptr, nullptr, 0) != 1) {
      sent = false;
      break;
    }
  }
  if (!sent || PQpipelineSync(conn_) != 1) {
    PQexitPipelineMode(conn_);
    throw DbUnavailable("database connection lost");
  }
  std::vector<Result> out;
  std::optional<PgError> first_error;
  bool aborted = false;
  for (size_t i = 0; i < stmts.size(); ++i) {
    PGresult* raw = PQgetResult(conn_);
    if (!raw) throw DbUnavailable("database connection lost");
    Result res(raw);
    const auto st = PQresultStatus(raw);
    // After the first error the server skips the rest up to the sync, and those come back as
    // PGRES_PIPELINE_ABORTED. Throwing only after the loop lets the sync be read, so the
    // connection can leave pipeline mode and be used again.
    if (st == PGRES_FATAL_ERROR && !first_error) first_error = error_of(raw);
    if (st == PGRES_PIPELINE_ABORTED) aborted = true;
    out.push_back(res);
    // Each statement's results end with a null.
    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
  }
  PGresult* sync = PQgetResult(conn_);
  const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
  PQclear(sync);
  PQexitPipelineMode(conn_);
  if (!synced || PQstatus(conn_) != CONNECTION_OK) throw DbUnavailable("database connection lost");
  if (first_error) throw *first_error;
  if (aborted) throw PgError("XX000", "pipeline aborted");
  return out;
}

Result Conn::exec(const std::string& sql, const Params& params) {
  if (!conn_) throw DbUnavailable("database connection is closed");
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* raw = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
  Result res(raw);
  const auto st = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return res;
  if (!raw || PQstatus(conn_) != CONNECTION_OK) throw DbUnavailable("database connection lost");
  throw error_of(raw);
}

Lease::~Lease() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

Pool::Pool(std::string conninfo, size_t max_size)
    : conninfo_(std::move(conninfo)), max_size_(max_size ? max_size : 1) {}

Lease Pool::acquire(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(c));
    }
    if (open_ < max_size_) {
      // The place is counted before unlocking, so other threads can't exceed max_size_ while this
      // one connects without holding the mutex. A failed connect gives the place back and wakes a
      // waiter.
      ++open_;
      lock.unlock();
      try {
        return Lease(this, std::make_unique<Conn>(conninfo_));
      } catch (...) {
        lock.lock();
        --open_;
        cv_.notify_one();
        throw;
      }
    }
    // A timeout counts only if there is still neither an idle connection nor room to open one;
    // otherwise the loop goes round once more and takes it.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && open_ >= max_size_)
      throw DbUnavailable("all database connections are busy");
  }
}

void Pool::give_back(std::unique_ptr<Conn> conn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (conn && conn->idle()) {
    idle_.push_back(std::move(conn));
  } else {
    conn.reset();  // broken or stuck in a transaction: never hand it out again
    --open_;
  }
  cv_.notify_one();
}

namespace {
const char* begin_sql(bool read_only) {
  return read_only ? "begin isolation level read committed read only" : "begin";
}
}  // namespace

Tx::Tx(Conn& conn, bool read_only) : conn_(conn), read_only_(read_only) { conn_.exec(begin_sql(read_only)); }

// Sends begin, the statements and, if asked, commit in one pipeline. With two statements and
// commit_too, four results come back; dropping the first and last leaves the caller's two in
// order.
std::vector<Result> Tx::begin_with(const std::vector<Stmt>& stmts, bool commit_too) {
  std::vector<Stmt> all;
  all.reserve(stmts.size() + 2);
  all.push_back({begin_sql(read_only_), {}});
  all.insert(all.end(), stmts.begin(), stmts.end());
  if (commit_too) all.push_back({"commit", {}});
  open_ = true;  // from here on a failure leaves something to roll back
  std::vector<Result> results;
  try {
    results = conn_.pipeline(all);
  } catch (const PgError&) {
    rollback_quietly();
    throw;
  }
  if (commit_too) open_ = false;
  results.erase(results.begin());
  if (commit_too) results.pop_back();
  return results;
}

void Tx::rollback_quietly() {
  open_ = false;
  try {
    conn_.exec("rollback");  // harmless when the block already ended
  } catch (...) {
  }
}

Tx::~Tx() {
  if (open_) {
    try {
      conn_.exec("rollback");
    } catch (...) {
    }
  }
}

void Tx::commit() {
  // Cleared first, so that a commit that throws isn't followed by a rollback from the destructor.
  open_ = false;
  conn_.exec("commit");
}

void Tx::rollback() {
  open_ = false;
  conn_.exec("rollback");
}

// Doubling inner quotes keeps the whole name one identifier: a"b becomes "a""b".
std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Quoting each item keeps commas, braces, empty strings and the word NULL as plain text: the items
// a,b and c\d give {"a,b","c\\d"}, and no items give {}.
std::string pg_text_array(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace devserver
