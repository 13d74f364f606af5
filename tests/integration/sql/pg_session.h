// A small libpq wrapper for checking the schema, policies and functions directly in
// the database: statements run as the superuser for set-up, or inside a transaction
// that takes the role (anon or authenticated) and JWT claims the API would give them.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::sqltest {

using Params = std::vector<std::optional<std::string>>;

constexpr Oid kUuidOid = 2950;

struct Result {
  bool ok = false;
  std::string sqlstate;  // empty when ok
  std::string message;
  std::vector<std::vector<std::optional<std::string>>> rows;
  long affected = 0;  // rows changed by an INSERT/UPDATE/DELETE

  // The first column of the first row, or "" when there is none or it is null.
  std::string scalar() const;
};

class Db {
 public:
  // Connects with the conninfo in TARNWICK_DB_URL; connected() is false without it.
  Db();
  explicit Db(const std::string& conninfo);
  bool connected() const { return conn_ != nullptr; }
  const std::string& error() const { return error_; }

  // One statement as the connection's own (super)user; throws on failure.
  Result exec(const std::string& sql, const Params& params = {});
  // One statement, failures come back in the result. `types` optionally gives the
  // parameters' type oids (otherwise the server infers them from the statement).
  Result try_exec(const std::string& sql, const Params& params = {}, const std::vector<Oid>& types = {});

  // Several statements in one call (a migration file), as the connection's own
  // user; failures come back in the result (of the first statement that failed).
  Result try_script(const std::string& sql);

  // One statement in its own transaction as role authenticated with `sub` = user_id,
  // committed when it succeeds, rolled back when it fails.
  Result as_user(const std::string& user_id, const std::string& sql, const Params& params = {},
                 const std::vector<Oid>& types = {});
  // The same as role anon (claims without a sub).
  Result as_anon(const std::string& sql, const Params& params = {});

 private:
  Result in_role(const std::string& role, const std::string& claims, const std::string& sql,
                 const Params& params, const std::vector<Oid>& types);
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn_{nullptr, PQfinish};
  std::string error_;
};

// Fresh users for one test: a row in auth.users with a random e-mail and, when asked,
// a profile. A seat user's profile names its owner in primary_admin_id.
std::string create_user(Db& db, bool with_profile = true);
std::string create_seat(Db& db, const std::string& owner_id);

std::string random_suffix();

}  // namespace tarnwick::sqltest
