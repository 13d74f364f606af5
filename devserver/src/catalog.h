#pragma once
// The schema cache: tables, columns, foreign keys and functions of schema public, read
// from pg_catalog. Request names are looked up here; only names found here ever reach
// SQL text, and always quoted.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace devserver {

class Pool;

struct Column {
  std::string name;
  std::string type;  // format_type(), e.g. "uuid", "timestamp with time zone"
  bool is_json = false;
  bool not_null = false;
  bool has_default = false;
};

struct ForeignKey {
  std::string name;  // constraint name
  std::string table;
  std::vector<std::string> columns;
  std::string ref_table;
  std::vector<std::string> ref_columns;
};

// What a role may do at all (table grants, or a grant on any column), so a request
// it may not make is refused before its statement is planned.
enum class Privilege { Select = 0, Insert = 1, Update = 2, Delete = 3 };

struct Table {
  std::string name;
  bool is_view = false;
  std::vector<Column> columns;
  std::vector<std::string> primary_key;
  std::string anon_privileges = "tttt";           // one 't'/'f' per Privilege
  std::string authenticated_privileges = "tttt";  // the same for authenticated
  const Column* column(const std::string& name) const;
  bool allows(const std::string& role, Privilege p) const;
};

struct FuncArg {
  std::string name;
  std::string type;
  bool has_default = false;
};

struct Function {
  std::string name;
  std::vector<FuncArg> args;  // inputs only, in declaration order
  std::string return_type;
  bool returns_set = false;
  bool returns_void = false;
  bool returns_composite = false;
  char volatility = 'v';
  bool anon_may_execute = true;
  bool authenticated_may_execute = true;
  bool may_execute(const std::string& role) const {
    return role == "authenticated" ? authenticated_may_execute : anon_may_execute;
  }
};

class Catalog {
 public:
  static std::shared_ptr<const Catalog> load(Pool& pool);

  const Table* table(const std::string& name) const;
  std::vector<const Function*> functions(const std::string& name) const;
  const std::vector<ForeignKey>& foreign_keys() const { return fks_; }

 private:
  std::map<std::string, Table> tables_;
  std::multimap<std::string, Function> functions_;
  std::vector<ForeignKey> fks_;
};

// Holds the current cache; a miss may reload it (at most once per request, and never
// more often than every 100 ms), so tables made after start-up are found too.
class CatalogHolder {
 public:
  explicit CatalogHolder(Pool& pool) : pool_(pool) {}
  std::shared_ptr<const Catalog> get();
  // Reloads unless another reload finished after `since`; returns the newest cache.
  std::shared_ptr<const Catalog> reload_if_older_than(std::chrono::steady_clock::time_point since);

 private:
  Pool& pool_;
  std::mutex mu_, reload_mu_;
  std::shared_ptr<const Catalog> current_;
  std::chrono::steady_clock::time_point loaded_at_{};
};

}  // namespace devserver
