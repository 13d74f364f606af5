#pragma once
// libpq connections: a bounded pool, text-parameter queries and a transaction guard.
// Every value reaches the server as a bound parameter; SQL text is only ever built
// from the catalog's own names.

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace devserver {

using Param = std::optional<std::string>;  // nullopt is SQL NULL
using Params = std::vector<Param>;

// An error reported by PostgreSQL, with its SQLSTATE and fields.
struct PgError : std::runtime_error {
  std::string sqlstate, message, detail, hint;
  bool has_detail = false, has_hint = false;
  PgError(std::string state, std::string msg)
      : std::runtime_error(msg), sqlstate(std::move(state)), message(std::move(msg)) {}
};

// The database cannot be reached (or the connection broke): answered with 503.
struct DbUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Result {
 public:
  Result() = default;
  explicit Result(PGresult* r) : r_(r, PQclear) {}
  int rows() const { return r_ ? PQntuples(r_.get()) : 0; }
  int cols() const { return r_ ? PQnfields(r_.get()) : 0; }
  bool is_null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
  std::string_view get(int row, int col) const {
    return {PQgetvalue(r_.get(), row, col), static_cast<size_t>(PQgetlength(r_.get(), row, col))};
  }
  std::optional<std::string> opt(int row, int col) const {
    if (is_null(row, col)) return std::nullopt;
    return std::string(get(row, col));
  }
  long long affected() const;

 private:
  std::shared_ptr<PGresult> r_;
};

struct Stmt {
  std::string sql;
  Params params;
};

class Conn {
 public:
  explicit Conn(const std::string& conninfo);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Result exec(const std::string& sql, const Params& params = {});
  // Sends all statements at once and reads their results: one round trip. Throws the
  // first failure (PgError) after reading everything; later statements then did
  // not run.
  std::vector<Result> pipeline(const std::vector<Stmt>& stmts);
  bool ok() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }
  bool idle() const;  // connected and outside any transaction

 private:
  PGconn* conn_ = nullptr;
};

class Pool;

// A connection on loan from the pool; returned (or dropped, if broken) on destruction.
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
  Lease(Lease&&) = default;
  ~Lease();
  Conn& conn() { return *conn_; }

 private:
  Pool* pool_;
  std::unique_ptr<Conn> conn_;
};

class Pool {
 public:
  Pool(std::string conninfo, size_t max_size);
  // Waits up to `wait` for a free connection; throws DbUnavailable when none comes or
  // a new connection cannot be opened.
  Lease acquire(std::chrono::milliseconds wait = std::chrono::seconds(30));
  void give_back(std::unique_ptr<Conn> conn);

 private:
  std::string conninfo_;
  size_t max_size_;
  size_t open_ = 0;
  std::vector<std::unique_ptr<Conn>> idle_;
  std::mutex mu_;
  std::condition_variable cv_;
};

// BEGIN on construction, ROLLBACK unless commit() was called.
class Tx {
 public:
  Tx(Conn& conn, bool read_only = false);
  struct Deferred {};
  // Not begun yet: begin_with() sends BEGIN together with the first statements.
  Tx(Conn& conn, bool read_only, Deferred) : conn_(conn), read_only_(read_only), open_(false) {}
  // BEGIN, `stmts` and, with commit_too, COMMIT in one round trip; returns the
  // statements' results. On failure the transaction is rolled back and the error
  // rethrown.
  std::vector<Result> begin_with(const std::vector<Stmt>& stmts, bool commit_too);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  void commit();
  void rollback();
  Result exec(const std::string& sql, const Params& params = {}) { return conn_.exec(sql, params); }

 private:
  void rollback_quietly();
  Conn& conn_;
  bool read_only_ = false;
  bool open_ = true;
};

std::string quote_ident(std::string_view name);
// A PostgreSQL array literal of text elements, each quoted and escaped.
std::string pg_text_array(const std::vector<std::string>& items);

}  // namespace devserver
