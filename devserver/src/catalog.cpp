/*
 * Builds an in-memory snapshot of schema public from three queries on one pooled connection and
 * shares it between threads. Catalog::load turns the rows and their JSON columns into tables,
 * foreign keys and functions, and returns them behind a pointer to const. CatalogHolder replaces
 * the snapshot as a whole, so a caller holding the old one can go on using it. Look-ups return
 * pointers into the snapshot, so its shared pointer must be kept for as long as they are used.
 */
#include "catalog.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "db.h"

namespace devserver {

// Linear, case-sensitive scan. The pointer refers to an element of `columns`, so it dies with the
// table or when that vector grows.
const Column* Table::column(const std::string& n) const {
  for (const auto& c : columns)
    if (c.name == n) return &c;
  return nullptr;
}

// The enum value is the index into the mask: with "tftf", Update (2) reads 't' and is allowed,
// Insert (1) reads 'f' and is not. Any role other than "authenticated" is judged by the anon mask,
// and a mask too short for the index refuses.
bool Table::allows(const std::string& role, Privilege p) const {
  const std::string& mask = role == "authenticated" ? authenticated_privileges : anon_privileges;
  const size_t i = static_cast<size_t>(p);
  return i < mask.size() && mask[i] == 't';
}

namespace {
// One round trip per kind; names come back as JSON so arrays need no parsing by hand.
const char* kTablesSql = R"SQL(
select c.relname, c.relkind::text,
       coalesce((select json_agg(json_build_array(a.attname, format_type(a.atttypid, null),
                                                  a.attnotnull, a.atthasdef) order by a.attnum)
                 from pg_attribute a
                 where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped), '[]')::text,
       coalesce((select json_agg(a.attname order by k.ord)
                 from pg_constraint p
                 cross join lateral unnest(p.conkey) with ordinality as k(attnum, ord)
                 join pg_attribute a on a.attrelid = p.conrelid and a.attnum = k.attnum
                 where p.conrelid = c.oid and p.contype = 'p'), '[]')::text,
       (select string_agg(case when ok then 't' else 'f' end, '' order by k)
          from (values (1, has_any_column_privilege('anon', c.oid, 'SELECT')),
                       (2, has_any_column_privilege('anon', c.oid, 'INSERT')),
                       (3, has_any_column_privilege('anon', c.oid, 'UPDATE')),
                       (4, has_table_privilege('anon', c.oid, 'DELETE'))) v(k, ok)),
       (select string_agg(case when ok then 't' else 'f' end, '' order by k)
          from (values (1, has_any_column_privilege('authenticated', c.oid, 'SELECT')),
                       (2, has_any_column_privilege('authenticated', c.oid, 'INSERT')),
                       (3, has_any_column_privilege('authenticated', c.oid, 'UPDATE')),
                       (4, has_table_privilege('authenticated', c.oid, 'DELETE'))) v(k, ok))
from pg_class c join pg_namespace n on n.oid = c.relnamespace
where n.nspname = 'public' and c.relkind in ('r', 'p', 'v', 'm', 'f')
)SQL";

// Both ends must lie in public. Ordering by the position in conkey and confkey keeps the two lists
// parallel, so columns[i] refers to ref_columns[i] in a multi-column key.
const char* kForeignKeysSql = R"SQL(
select p.conname, src.relname, dst.relname,
       (select json_agg(a.attname order by k.ord) from unnest(p.conkey) with ordinality k(n, ord)
          join pg_attribute a on a.attrelid = p.conrelid and a.attnum = k.n)::text,
       (select json_agg(a.attname order by k.ord) from unnest(p.confkey) with ordinality k(n, ord)
          join pg_attribute a on a.attrelid = p.confrelid and a.attnum = k.n)::text
from pg_constraint p
join pg_class src on src.oid = p.conrelid join pg_namespace sn on sn.oid = src.relnamespace
join pg_class dst on dst.oid = p.confrelid join pg_namespace dn on dn.oid = dst.relnamespace
where p.contype = 'f' and sn.nspname = 'public' and dn.nspname = 'public'
)SQL";

// prokind 'f' leaves out procedures, aggregates and window functions. Null name or mode arrays
// become '[]', which the loader reads as "unnamed" and "all inputs".
const char* kFunctionsSql = R"SQL(
select p.proname, p.proretset, p.provolatile::text, format_type(p.prorettype, null),
       t.typtype::text, p.pronargdefaults,
       coalesce(to_json(p.proargnames), '[]')::text,
       coalesce(to_json(p.proargmodes::text[]), '[]')::text,
       coalesce((select json_agg(format_type(u.x, null) order by u.o)
                 from unnest(p.proargtypes::oid[]) with ordinality u(x, o)), '[]')::text,
       has_function_privilege('anon', p.oid, 'EXECUTE'),
       has_function_privilege('authenticated', p.oid, 'EXECUTE')
from pg_proc p join pg_namespace n on n.oid = p.pronamespace
join pg_type t on t.oid = p.prorettype
where n.nspname = 'public' and p.prokind = 'f'
)SQL";
}  // namespace

std::shared_ptr<const Catalog> Catalog::load(Pool& pool) {
  auto cat = std::make_shared<Catalog>();
  // `conn` is a reference into the lease, so the lease has to stay in scope until the last query
  // is done; its destructor gives the connection back, also when a query or a parse throws.
  auto lease = pool.acquire();
  Conn& conn = lease.conn();

  Result tables = conn.exec(kTablesSql);
  for (int i = 0; i < tables.rows(); ++i) {
    Table t;
    t.name = std::string(tables.get(i, 0));
    const std::string kind(tables.get(i, 1));
    // Plain, partitioned and foreign tables ('r', 'p', 'f') all count as tables here; only views
    // and materialized views set the flag.
    t.is_view = kind == "v" || kind == "m";
    for (const auto& col : nlohmann::json::parse(tables.get(i, 2))) {
      Column c;
      c.name = col.at(0).get<std::string>();
      c.type = col.at(1).get<std::string>();
      c.is_json = c.type == "json" || c.type == "jsonb";
      c.not_null = col.at(2).get<bool>();
      c.has_default = col.at(3).get<bool>();
      t.columns.push_back(std::move(c));
    }
    // Names come in key order, not column order; a relation without a primary key, such as a view,
    // gives an empty list.
    for (const auto& k : nlohmann::json::parse(tables.get(i, 3)))
      t.primary_key.push_back(k.get<std::string>());
    // The queries build each mask in the order select, insert, update, delete, which must stay the
    // order of the Privilege values because allows() indexes by them.
    t.anon_privileges = std::string(tables.get(i, 4));
    t.authenticated_privileges = std::string(tables.get(i, 5));
    // The pair builds its key before its value, so t.name is copied before `t` is moved from.
    cat->tables_.emplace(t.name, std::move(t));
  }

  Result fks = conn.exec(kForeignKeysSql);
  for (int i = 0; i < fks.rows(); ++i) {
    ForeignKey fk;
    fk.name = std::string(fks.get(i, 0));
    fk.table = std::string(fks.get(i, 1));
    fk.ref_table = std::string(fks.get(i, 2));
    for (const auto& c : nlohmann::json::parse(fks.get(i, 3))) fk.columns.push_back(c);
    for (const auto& c : nlohmann::json::parse(fks.get(i, 4))) fk.ref_columns.push_back(c);
    cat->fks_.push_back(std::move(fk));
  }

  Result fns = conn.exec(kFunctionsSql);
  for (int i = 0; i < fns.rows(); ++i) {
    Function f;
    f.name = std::string(fns.get(i, 0));
    f.returns_set = fns.get(i, 1) == "t";
    // provolatile is one letter: 'i' immutable, 's' stable, 'v' volatile. An empty value falls
    // back to volatile, the kind that promises least.
    f.volatility = fns.get(i, 2).empty() ? 'v' : fns.get(i, 2)[0];
    f.return_type = std::string(fns.get(i, 3));
    f.returns_void = f.return_type == "void";
    f.returns_composite = fns.get(i, 4) == "c";
    const int n_defaults = std::atoi(std::string(fns.get(i, 5)).c_str());
    const auto names = nlohmann::json::parse(fns.get(i, 6));
    const auto modes = nlohmann::json::parse(fns.get(i, 7));
    const auto types = nlohmann::json::parse(fns.get(i, 8));
    f.anon_may_execute = fns.get(i, 9) == "t";
    f.authenticated_may_execute = fns.get(i, 10) == "t";
    // proargnames and proargmodes list every argument, outputs included; proargtypes
    // only the inputs. No modes means all are inputs.
    bool variadic = false;
    // `j` walks all arguments and indexes names and modes; `k` counts inputs only and indexes
    // types. With modes i, o, i and two types, j=0 takes type 0, j=1 is skipped and j=2 takes type
    // 1.
    size_t k = 0;
    const size_t all = modes.empty() ? types.size() : modes.size();
    for (size_t j = 0; j < all; ++j) {
      const std::string mode = modes.empty() ? "i" : modes.at(j).get<std::string>();
      if (mode == "v") variadic = true;
      // Keeps in, inout and variadic arguments; pure outputs and result-table columns are dropped
      // without advancing `k`.
      if (mode != "i" && mode != "b" && mode != "v") continue;
      FuncArg arg;
      arg.name = j < names.size() ? names.at(j).get<std::string>() : std::string();
      arg.type = k < types.size() ? types.at(k).get<std::string>() : std::string("text");
      ++k;
      f.args.push_back(std::move(arg));
    }
    if (variadic) continue;  // not offered over HTTP here
    // PostgreSQL allows defaults only on the trailing inputs, so the count is enough: with 3
    // inputs and 1 default, only index 2 gets the flag. The casts keep the subtraction signed.
    for (size_t a = 0; a < f.args.size(); ++a)
      f.args[a].has_default = static_cast<long>(a) >= static_cast<long>(f.args.size()) - n_defaults;
    cat->functions_.emplace(f.name, std::move(f));
  }
  return cat;
}

const Table* Catalog::table(const std::string& name) const {
  auto it = tables_.find(name);
  return it == tables_.end() ? nullptr : &it->second;
}

// Returns every overload of the name, or an empty vector when there is none; choosing between them
// is left to the caller.
std::vector<const Function*> Catalog::functions(const std::string& name) const {
  std::vector<const Function*> out;
  auto [a, b] = functions_.equal_range(name);
  for (auto it = a; it != b; ++it) out.push_back(&it->second);
  return out;
}

// Loads on first use. Threads arriving together before the first load each pass their own arrival
// time, so those that waited for the reload lock find a snapshot newer than that and reuse it.
std::shared_ptr<const Catalog> CatalogHolder::get() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (current_) return current_;
  }
  return reload_if_older_than(std::chrono::steady_clock::now());
}

std::shared_ptr<const Catalog> CatalogHolder::reload_if_older_than(
    std::chrono::steady_clock::time_point since) {
  // Lock order is reload_mu_, then mu_. reload_mu_ lets one load run at a time, while mu_ guards
  // only the pointer and its time, so get() can still serve the old snapshot during a load.
  std::lock_guard<std::mutex> reload_lock(reload_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (current_ && (loaded_at_ > since || now - loaded_at_ < std::chrono::milliseconds(100)))
      return current_;
  }
  // Runs without mu_, as it waits on the database. If it throws, current_ and loaded_at_ are
  // untouched and the previous snapshot stays in use.
  auto fresh = Catalog::load(pool_);
  std::lock_guard<std::mutex> lock(mu_);
  current_ = fresh;
  loaded_at_ = std::chrono::steady_clock::now();
  return current_;
}

}  // namespace devserver
