/*
 * Runs SQL for tests over one libpq connection and creates the users they work with. When
 * connecting fails, the object keeps the error text and each later statement comes back as a
 * failed Result. try_exec reports an SQL error in its Result, while exec turns the same error into
 * an exception. The role calls wrap a statement in a transaction of their own, so call them
 * outside an open one: their commit or rollback would end it.
 */
#include "pg_session.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace tarnwick::sqltest {

std::string Result::scalar() const {
  // No rows, a NULL and an empty string all give "", so a caller that must tell them apart has to
  // look at rows.
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "";
  return *rows[0][0];
}

Db::Db() {
  const char* url = std::getenv("TARNWICK_DB_URL");
  if (url == nullptr || *url == '\0') {
    error_ = "TARNWICK_DB_URL is not set";
    return;
  }
  *this = Db(std::string(url));
}

Db::Db(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    // The text belongs to the connection, so it is read before PQfinish frees it.
    error_ = PQerrorMessage(c);
    PQfinish(c);
    return;
  }
  conn_.reset(c);
}

Result Db::try_exec(const std::string& sql, const Params& params, const std::vector<Oid>& types) {
  Result r;
  if (!conn_) {
    r.sqlstate = "08003";
    r.message = "not connected";
    return r;
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  // A null pointer is how libpq takes SQL NULL. The others point into params, which outlives the
  // call.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* res = PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()),
                               types.empty() ? nullptr : types.data(), values.data(), nullptr, nullptr, 0);
  const auto status = PQresultStatus(res);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    r.ok = true;
    const char* tuples = PQcmdTuples(res);
    // Commands without a row count, such as begin, give an empty string here, which becomes 0.
    r.affected = (tuples && *tuples) ? std::atol(tuples) : 0;
    for (int i = 0; i < PQntuples(res); ++i) {
      std::vector<std::optional<std::string>> row;
      for (int j = 0; j < PQnfields(res); ++j) {
        if (PQgetisnull(res, i, j))
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(std::string(PQgetvalue(res, i, j)));
      }
      r.rows.push_back(std::move(row));
    }
  } else {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    // Errors raised by libpq itself, such as a lost connection, carry no SQLSTATE.
    r.sqlstate = state ? state : "?????";
    r.message = PQresultErrorMessage(res);
  }
  PQclear(res);
  return r;
}

Result Db::try_script(const std::string& sql) {
  Result r;
  if (!conn_) {
    r.sqlstate = "08003";
    r.message = "not connected";
    return r;
  }
  // Unlike PQexecParams, PQexec accepts several statements separated by semicolons, but takes no
  // parameters. Rows are not copied to the Result.
  PGresult* res = PQexec(conn_.get(), sql.c_str());
  const auto status = PQresultStatus(res);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    r.ok = true;
  } else {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    r.sqlstate = state ? state : "?????";
    r.message = PQresultErrorMessage(res);
  }
  PQclear(res);
  return r;
}

Result Db::exec(const std::string& sql, const Params& params) {
  Result r = try_exec(sql, params);
  if (!r.ok) throw std::runtime_error("SQL failed [" + r.sqlstate + "]: " + r.message + "\n" + sql);
  return r;
}

Result Db::in_role(const std::string& role, const std::string& claims, const std::string& sql,
                   const Params& params, const std::vector<Oid>& types) {
  exec("begin");
  // The final true makes both settings local to the transaction, so the connection has its own
  // role back after commit or rollback.
  exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)", {role, claims});
  Result r = try_exec(sql, params, types);
  // A failed statement aborts the transaction, and only a rollback makes the connection usable
  // again.
  exec(r.ok ? "commit" : "rollback");
  return r;
}

Result Db::as_user(const std::string& user_id, const std::string& sql, const Params& params,
                   const std::vector<Oid>& types) {
  const std::string claims = R"({"sub":")" + user_id + R"(","role":"authenticated","aud":"authenticated"})";
  return in_role("authenticated", claims, sql, params, types);
}

Result Db::as_anon(const std::string& sql, const Params& params) {
  return in_role("anon", R"({"role":"anon"})", sql, params, {});
}

std::string random_suffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 12; ++i) s += digits[gen() % 36];
  return s;
}

std::string create_user(Db& db, bool with_profile) {
  const std::string id = db.exec("insert into auth.users (email) values ($1) returning id",
                                 {"sqltest-" + random_suffix() + "@example.test"})
                             .scalar();
  if (with_profile)
    db.exec("insert into public.a_tw_profiles (id, company_name) values ($1, $2)",
            {id, "Company " + id.substr(0, 8)});
  return id;
}

std::string create_seat(Db& db, const std::string& owner_id) {
  // Created without a profile, because the insert below adds the one that carries
  // primary_admin_id.
  const std::string id = create_user(db, false);
  db.exec("insert into public.a_tw_profiles (id, primary_admin_id, company_name) values ($1, $2, $3)",
          {id, owner_id, "Seat " + id.substr(0, 8)});
  return id;
}

}  // namespace tarnwick::sqltest
