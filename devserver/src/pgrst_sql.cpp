/*
 * Builds the read, insert, update and delete statements of a table request, checking columns and
 * relationships against the catalog and binding filter values, JSON path keys and bodies as
 * numbered parameters. A Planner walks the select tree, turns each embedded resource into a
 * correlated subquery and fetches that node's filters, order and paging by its path. Reads
 * aggregate rows straight from the table; writes run in a CTE named _pgrst_m, whose returned rows
 * are either counted or sent through the same projection code. One SqlBuilder serves the whole
 * statement, so placeholders and aliases stay unique across its nested parts.
 */
#include "pgrst_sql.h"

#include <map>
#include <set>

namespace devserver {

// Stores the value and returns its placeholder. PostgreSQL counts placeholders from 1, so the size
// after the push is the right number: the first value is $1.
std::string SqlBuilder::param(Param p) {
  params_.push_back(std::move(p));
  return "$" + std::to_string(params_.size());
}

// The result is already quoted ("_0", "_1", ...), so callers must not quote it again. A shared
// counter keeps a nested subquery from shadowing its parent's alias.
std::string SqlBuilder::alias() { return "\"_" + std::to_string(next_alias_++) + "\""; }

namespace {

const std::string kSchema = "public";

// Naming the schema keeps the statement independent of the connection's search_path.
std::string qualified(const Table& t) { return quote_ident(kSchema) + "." + quote_ident(t.name); }

// 42703 is PostgreSQL's own code for an undefined column. Wrapping it in UnknownName lets the
// caller tell it from errors that a catalog reload cannot cure.
[[noreturn]] void unknown_column(const Table& t, const std::string& name) {
  throw UnknownName{pgrst_error(400, "42703", "column " + t.name + "." + name + " does not exist")};
}

const Column& column_of(const Table& t, const std::string& name) {
  const Column* c = t.column(name);
  if (!c) unknown_column(t, name);
  return *c;
}

// Casts offered in select lists; anything else is refused rather than spliced in.
const std::map<std::string, std::string>& casts() {
  // The mapped value goes into the SQL, not the request's text. The lookup is exact, so a name in
  // capitals is not found.
  static const std::map<std::string, std::string> m = {{"text", "text"},
                                                       {"varchar", "varchar"},
                                                       {"int", "integer"},
                                                       {"integer", "integer"},
                                                       {"int2", "smallint"},
                                                       {"int4", "integer"},
                                                       {"int8", "bigint"},
                                                       {"bigint", "bigint"},
                                                       {"smallint", "smallint"},
                                                       {"numeric", "numeric"},
                                                       {"float", "double precision"},
                                                       {"float4", "real"},
                                                       {"float8", "double precision"},
                                                       {"real", "real"},
                                                       {"double precision", "double precision"},
                                                       {"bool", "boolean"},
                                                       {"boolean", "boolean"},
                                                       {"json", "json"},
                                                       {"jsonb", "jsonb"},
                                                       {"date", "date"},
                                                       {"timestamp", "timestamp"},
                                                       {"timestamptz", "timestamptz"},
                                                       {"time", "time"},
                                                       {"uuid", "uuid"}};
  return m;
}

// A column reference with its JSON path, e.g. "_0"."mapped_data"->>$3.
std::string field_expr(const Table& t, const std::string& alias, const Field& f, SqlBuilder& b) {
  const Column& c = column_of(t, f.name);
  std::string e = alias + "." + quote_ident(c.name);
  // Each step wraps the expression built so far: with no earlier parameters, column c with path
  // ->a->>b becomes ((alias."c"->$1)->>$2).
  for (const auto& step : f.path) {
    const std::string key = b.param(step.key);
    // The integer cast makes PostgreSQL use the array index form of the operator instead of the
    // object key form.
    e = "(" + e + (step.as_text ? "->>" : "->") + (step.is_index ? key + "::integer" : key) + ")";
  }
  return e;
}

// Children of the root get a bare label such as "a"; deeper ones are dotted, as "a.b". This must
// match the keys of ParsedQuery::nodes.
std::string node_key(const std::string& parent, const std::string& label) {
  return parent.empty() ? label : parent + "." + label;
}

// One way to get from the origin table to the embedded one. Both pointers are borrowed, so the
// catalog must outlive this value.
struct Relationship {
  const ForeignKey* fk;
  bool to_one;  // many-to-one: the origin holds the key
  const Table* target;
};

std::string cardinality(const Relationship& r) { return r.to_one ? "many-to-one" : "one-to-many"; }

// Collects every foreign key that fits the item in either direction and succeeds only if exactly
// one remains. None gives PGRST200, several give PGRST201 with the candidates listed.
Relationship resolve_relationship(const Catalog& cat, const Table& origin, const SelectItem& item) {
  std::vector<Relationship> found;
  // A key of several columns never matches by column name, since one name could not identify it.
  const auto single = [](const std::vector<std::string>& v, const std::string& n) {
    return v.size() == 1 && v[0] == n;
  };
  for (const auto& fk : cat.foreign_keys()) {
    // Many-to-one: the origin holds the key, and the embed may be named by the target table or by
    // the key column itself.
    if (fk.table == origin.name && (fk.ref_table == item.relation || single(fk.columns, item.relation))) {
      if (item.hint.empty() || item.hint == fk.name || single(fk.columns, item.hint) ||
          single(fk.ref_columns, item.hint))
        if (const Table* tgt = cat.table(fk.ref_table)) found.push_back({&fk, true, tgt});
    }
    // One-to-many: the other table holds the key, so only its table name will do. A key from a
    // table to itself, embedded by table name, matches both tests and counts as two candidates.
    if (fk.ref_table == origin.name && fk.table == item.relation) {
      if (item.hint.empty() || item.hint == fk.name || single(fk.columns, item.hint) ||
          single(fk.ref_columns, item.hint))
        if (const Table* tgt = cat.table(fk.table)) found.push_back({&fk, false, tgt});
    }
  }
  if (found.empty()) {
    const std::string target = item.relation + (item.hint.empty() ? "" : "!" + item.hint);
    throw UnknownName{pgrst_error(400, "PGRST200",
                                  "Could not find a relationship between '" + origin.name + "' and '" +
                                      item.relation + "' in the schema cache",
                                  "Searched for a foreign key relationship between '" + origin.name +
                                      "' and '" + target +
                                      "' in the schema 'public', but no matches were found.")};
  }
  if (found.size() > 1) {
    OJson details = OJson::array();
    // With two keys the hint reads 'orders!key_a', 'orders!key_b', each a relation and !hint that
    // the client can put in its select.
    std::string hint = "Try changing '" + item.relation + "' to one of the following: ";
    for (size_t i = 0; i < found.size(); ++i) {
      const auto& r = found[i];
      OJson d = OJson::object();
      d["cardinality"] = cardinality(r);
      d["embedding"] = origin.name + " with " + r.target->name;
      d["relationship"] = r.fk->name + " using " + r.fk->table + "(" + r.fk->columns.at(0) + ") and " +
                          r.fk->ref_table + "(" + r.fk->ref_columns.at(0) + ")";
      details.push_back(std::move(d));
      hint += (i ? ", '" : "'") + item.relation + "!" + r.fk->name + "'";
    }
    hint += ". Find the desired relationship in the 'details' key.";
    // Thrown as a plain ApiError, not UnknownName: the names were found, they are just ambiguous.
    throw pgrst_error(300, "PGRST201",
                      "Could not embed because more than one relationship was found for '" + origin.name +
                          "' and '" + item.relation + "'",
                      std::move(details), hint);
  }
  return found.front();
}

// "inner" rows of `child` (alias) that belong to the row of `parent` (alias).
std::string join_condition(const Relationship& r, const std::string& parent_alias,
                           const std::string& child_alias) {
  std::string out;
  // Columns of a composite key pair up by position, so both lists must have the same order and
  // length. The direction only decides which side supplies the referenced columns.
  for (size_t i = 0; i < r.fk->columns.size(); ++i) {
    if (i) out += " AND ";
    if (r.to_one)
      out += child_alias + "." + quote_ident(r.fk->ref_columns[i]) + " = " + parent_alias + "." +
             quote_ident(r.fk->columns[i]);
    else
      out += child_alias + "." + quote_ident(r.fk->columns[i]) + " = " + parent_alias + "." +
             quote_ident(r.fk->ref_columns[i]);
  }
  return out;
}

// Plans one statement. It holds references to the catalog, query and builder, so it must not
// outlive them, and it remembers which nodes were looked up so that leftovers can be reported at
// the end.
class Planner {
 public:
  Planner(const Catalog& cat, const ParsedQuery& q, SqlBuilder& b) : cat_(cat), q_(q), b_(b) {}

  // Looking a node up also marks it as used, which is what check_all_nodes_used relies on. Null
  // means that the request gave no options for that path.
  const NodeOptions* options(const std::string& key) {
    auto it = q_.nodes.find(key);
    if (it == q_.nodes.end()) return nullptr;
    used_.insert(key);
    return &it->second;
  }

  // Every filter or order given for an embedded resource must name one in the select.
  void check_all_nodes_used() const {
    for (const auto& [key, opts] : q_.nodes) {
      if (key.empty() || used_.count(key)) continue;
      throw pgrst_error(400, "PGRST108", "'" + key + "' is not an embedded resource in this request", nullptr,
                        "Verify that '" + key + "' is included in the 'select' query parameter.");
    }
  }

  std::string condition(const Table& t, const std::string& alias, const Filter& f) {
    const std::string lhs = field_expr(t, alias, f.field, b_);
    std::string c;
    // The operand of IS is a keyword and cannot be a bound parameter, so the value only selects
    // fixed text. Whatever is not one of the four names tested becomes IS UNKNOWN.
    if (f.op == "is") {
      if (f.value == "null")
        c = lhs + " IS NULL";
      else if (f.value == "not_null")
        c = lhs + " IS NOT NULL";
      else if (f.value == "true")
        c = lhs + " IS TRUE";
      else if (f.value == "false")
        c = lhs + " IS FALSE";
      else
        c = lhs + " IS UNKNOWN";
    } else if (f.op == "in") {
      // An empty list, or a single empty string, matches nothing. Negated, it becomes NOT (false)
      // and matches every row.
      if (f.list.empty() || (f.list.size() == 1 && f.list[0].empty()))
        c = "false";
      else
        c = lhs + " = ANY(" + b_.param(pg_text_array(f.list)) + ")";
    } else {
      // The operator must be one of these keys, because at() below throws std::out_of_range for
      // others.
      static const std::map<std::string, std::string> ops = {
          {"eq", "="},      {"neq", "<>"},
          {"gt", ">"},      {"gte", ">="},
          {"lt", "<"},      {"lte", "<="},
          {"like", "LIKE"}, {"ilike", "ILIKE"},
          {"match", "~"},   {"imatch", "~*"},
          {"cs", "@>"},     {"cd", "<@"},
          {"ov", "&&"},     {"isdistinct", "IS DISTINCT FROM"}};
      // The wildcard is rewritten in a copy, so the parsed filter stays as it was when it is
      // rendered again for another alias. For example, *ab* is bound as %ab%.
      std::string v = f.value;
      if (f.op == "like" || f.op == "ilike")
        for (char& ch : v)
          if (ch == '*') ch = '%';
      c = lhs + " " + ops.at(f.op) + " " + b_.param(v);
    }
    // SQL's three-valued logic still applies: where a comparison with a null column yields null,
    // NOT yields null too and the row is left out.
    return f.negate ? "NOT (" + c + ")" : c;
  }

  // Parentheses around each child and around the whole keep AND, OR and NOT from regrouping. An or
  // of a and a negated and(b, c) gives ((a) OR (NOT ((b) AND (c)))). Expects at least one child,
  // as "()" is not valid SQL.
  std::string tree(const Table& t, const std::string& alias, const LogicTree& tr) {
    std::string out;
    for (size_t i = 0; i < tr.children.size(); ++i) {
      if (i) out += tr.is_and ? " AND " : " OR ";
      const auto& node = tr.children[i];
      if (const auto* f = std::get_if<Filter>(&node))
        out += "(" + condition(t, alias, *f) + ")";
      else
        out += "(" + tree(t, alias, *std::get<std::shared_ptr<LogicTree>>(node)) + ")";
    }
    out = "(" + out + ")";
    return tr.negate ? "NOT " + out : out;
  }

  // Renders the node's filters and trees for one alias; the caller joins them with AND. Each call
  // binds the values afresh, so rendering for two aliases uses two sets of parameters.
  std::vector<std::string> conditions(const Table& t, const std::string& alias, const NodeOptions* o) {
    std::vector<std::string> out;
    if (!o) return out;
    for (const auto& f : o->filters) out.push_back(condition(t, alias, f));
    for (const auto& tr : o->trees) out.push_back(tree(t, alias, tr));
    return out;
  }

  std::string order_by(const Table& t, const std::string& alias, const NodeOptions* o) {
    if (!o || o->order.empty()) return "";
    std::string out = " ORDER BY ";
    for (size_t i = 0; i < o->order.size(); ++i) {
      const auto& term = o->order[i];
      if (i) out += ", ";
      out += field_expr(t, alias, term.field, b_) + (term.desc ? " DESC" : " ASC");
      // When this is unset PostgreSQL's default holds: nulls last for ascending, first for
      // descending.
      if (term.nulls_first) out += *term.nulls_first ? " NULLS FIRST" : " NULLS LAST";
    }
    return out;
  }

  // The select list of one node. Embeds marked !inner add conditions to `where`.
  std::string projection(const Table& t, const std::string& alias, const std::vector<SelectItem>& items,
                         const std::string& key, std::vector<std::string>* where) {
    std::string out;
    for (const auto& item : items) {
      if (!out.empty()) out += ", ";
      switch (item.kind) {
        case SelectItem::Kind::Star:
          out += alias + ".*";
          break;
        case SelectItem::Kind::Column: {
          std::string e = field_expr(t, alias, item.field, b_);
          if (!item.cast.empty()) {
            auto it = casts().find(item.cast);
            if (it == casts().end())
              throw pgrst_error(400, "PGRST100", "failed to parse select parameter",
                                "unsupported cast \"" + item.cast + "\"");
            e = "(" + e + ")::" + it->second;
          }
          std::string name = item.alias;
          // Without an alias a JSON path is named after its last key, so mapped_data->a->>b comes
          // out as "b".
          if (name.empty()) name = item.field.path.empty() ? item.field.name : item.field.path.back().key;
          out += e + " AS " + quote_ident(name);
          break;
        }
        case SelectItem::Kind::Embed:
          out += embed(t, alias, item, key, where);
          break;
      }
    }
    return out;
  }

  // Returns one select-list entry: a subquery tied to the parent row through parent_alias. Nested
  // embeds recurse through projection, with this node's alias as their parent.
  std::string embed(const Table& origin, const std::string& parent_alias, const SelectItem& item,
                    const std::string& parent_key, std::vector<std::string>* parent_where) {
    const Relationship rel = resolve_relationship(cat_, origin, item);
    const Table& tgt = *rel.target;
    const std::string label = item.alias.empty() ? item.relation : item.alias;
    const std::string key = node_key(parent_key, label);
    const NodeOptions* o = options(key);
    // Options may be addressed by alias or by relation name. The alias is tried first, and the
    // relation name counts only when the alias has none.
    if (!o && !item.alias.empty()) o = options(node_key(parent_key, item.relation));

    const std::string child = b_.alias();
    std::vector<std::string> where = {join_condition(rel, parent_alias, child)};
    // Must run before where_sql is assembled, because nested !inner embeds append their EXISTS
    // tests to this list.
    const std::string proj = projection(tgt, child, item.children, key, &where);
    for (auto& c : conditions(tgt, child, o)) where.push_back(std::move(c));
    std::string where_sql;
    for (size_t i = 0; i < where.size(); ++i) where_sql += (i ? " AND " : " WHERE ") + where[i];

    if (item.inner && parent_where) {
      // Parents without a matching (filtered) child are dropped.
      const std::string probe = b_.alias();
      std::string exists = "EXISTS (SELECT 1 FROM " + qualified(tgt) + " AS " + probe + " WHERE " +
                           join_condition(rel, parent_alias, probe);
      // The filters are rendered again for the probe's alias, since the child alias exists only
      // inside the select-list subquery and cannot be seen from the parent's WHERE.
      for (auto& c : conditions(tgt, probe, o)) exists += " AND " + c;
      parent_where->push_back(exists + ")");
    }

    const std::string rows = b_.alias();
    // A scalar subquery may return only one row, hence LIMIT 1. With no match it yields null, so
    // the embed is null rather than an empty object.
    if (rel.to_one)
      return "(SELECT row_to_json(" + rows + ") FROM (SELECT " + proj + " FROM " + qualified(tgt) + " AS " +
             child + where_sql + " LIMIT 1) AS " + rows + ") AS " + quote_ident(label);
    long long limit = kMaxRows;
    // A request can lower the cap but not raise it: 5 stays 5, while 5000 becomes 1000.
    if (o && o->limit) limit = std::min(*o->limit, kMaxRows);
    std::string paging = " LIMIT " + std::to_string(limit);
    if (o && o->offset) paging += " OFFSET " + std::to_string(*o->offset);
    // json_agg over no rows is null, so COALESCE turns a parent without children into an empty
    // array. Order and paging sit in the inner select, as they must apply before the rows are
    // aggregated.
    return "COALESCE((SELECT json_agg(" + rows + ") FROM (SELECT " + proj + " FROM " + qualified(tgt) +
           " AS " + child + where_sql + order_by(tgt, child, o) + paging + ") AS " + rows +
           "), '[]'::json) AS " + quote_ident(label);
  }

 private:
  const Catalog& cat_;
  const ParsedQuery& q_;
  SqlBuilder& b_;
  // Node keys that options() found; check_all_nodes_used compares them with those of the request.
  std::set<std::string> used_;
};

std::string where_clause(const std::vector<std::string>& conds) {
  std::string out;
  // No conditions give an empty string, so the statement then has no WHERE at all.
  for (size_t i = 0; i < conds.size(); ++i) out += (i ? " AND " : " WHERE ") + conds[i];
  return out;
}

// The JSON body over the rows of `source` (a CTE), shaped by the select list.
std::string representation(Planner& p, const Table& t, const ParsedQuery& q, const std::string& source,
                           SqlBuilder& b) {
  const std::string a = b.alias();
  // No where list is passed, so !inner drops no rows here: the written rows are reported even
  // without a matching child.
  const std::string proj = p.projection(t, a, q.select, "", nullptr);
  // PostgreSQL runs the CTE and this select on one snapshot, so an embed that reads the changed
  // table sees its rows as they were before the write.
  return "SELECT coalesce(json_agg(_pgrst_t), '[]')::text, count(*) FROM (SELECT " + proj + " FROM " +
         source + " AS " + a + ") AS _pgrst_t";
}

std::string column_list(const std::vector<std::string>& cols) {
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) out += (i ? ", " : "") + quote_ident(cols[i]);
  return out;
}

}  // namespace

void check_body_columns(const Table& t, const std::vector<std::string>& columns) {
  for (const auto& c : columns)
    if (!t.column(c))
      throw UnknownName{pgrst_error(
          400, "PGRST204", "Could not find the '" + c + "' column of '" + t.name + "' in the schema cache")};
}

std::string build_read(const Catalog& cat, const Table& t, const ParsedQuery& q, const ReadOptions& opt,
                       SqlBuilder& b) {
  Planner p(cat, q, b);
  const NodeOptions* root = p.options("");
  const std::string a = b.alias();
  std::vector<std::string> where;
  const std::string proj = p.projection(t, a, q.select, "", &where);
  for (auto& c : p.conditions(t, a, root)) where.push_back(std::move(c));
  // Must follow projection, which marks the embeds as used; earlier, their filters would be
  // refused with PGRST108.
  p.check_all_nodes_used();
  // Shared by the page and the total, so both count under the same conditions. Repeating the text
  // is possible because a placeholder may occur more than once.
  const std::string from_where = " FROM " + qualified(t) + " AS " + a + where_clause(where);
  std::string sql = "SELECT coalesce(json_agg(_pgrst_t), '[]')::text, count(*)";
  if (opt.count_total) sql += ", (SELECT count(*)" + from_where + ")";
  // The inner select is limited first, so the outer count(*) is the size of the page. Paging comes
  // from opt, not from the root node's own limit and offset.
  sql += " FROM (SELECT " + proj + from_where + p.order_by(t, a, root) + " LIMIT " +
         std::to_string(opt.limit) + (opt.offset ? " OFFSET " + std::to_string(opt.offset) : "") +
         ") AS _pgrst_t";
  return sql;
}

std::string build_insert(const Catalog& cat, const Table& t, const ParsedQuery& q,
                         const std::vector<std::string>& columns, const std::string& rows_json,
                         const InsertOptions& opt, SqlBuilder& b) {
  check_body_columns(t, columns);
  Planner p(cat, q, b);
  const std::string rows = b.param(rows_json);
  const std::string target = b.alias();
  std::string ins = "INSERT INTO " + qualified(t) + " AS " + target;
  if (columns.empty()) {
    // Objects without keys: one row of defaults each.
    ins += " SELECT FROM json_array_elements(" + rows + "::json)";
  } else {
    // The record set converts each JSON value to its column's type. Within the listed columns, a
    // key absent from one object is inserted as null, not as the column default.
    ins += " (" + column_list(columns) + ") SELECT " + column_list(columns) +
           " FROM json_populate_recordset(NULL::" + qualified(t) + ", " + rows + "::json)";
  }
  if (opt.resolution != Resolution::None) {
    std::vector<std::string> conflict = q.on_conflict ? *q.on_conflict : t.primary_key;
    // Called only for its throw on an unknown column; the result is not needed.
    for (const auto& c : conflict) column_of(t, c);
    if (conflict.empty())
      throw pgrst_error(400, "PGRST100", "on_conflict needs columns: the table has no primary key");
    ins += " ON CONFLICT (" + column_list(conflict) + ")";
    // Without body columns the SET list would be empty and invalid, so a merge also falls back to
    // DO NOTHING.
    if (opt.resolution == Resolution::IgnoreDuplicates || columns.empty()) {
      ins += " DO NOTHING";
    } else {
      // EXCLUDED is the row that was proposed for insertion. PostgreSQL rejects the statement if
      // two rows of the same body hit the same conflict key.
      ins += " DO UPDATE SET ";
      for (size_t i = 0; i < columns.size(); ++i)
        ins += (i ? ", " : "") + quote_ident(columns[i]) + " = EXCLUDED." + quote_ident(columns[i]);
    }
  }
  // RETURNING 1 gives the CTE rows to count. The select list is not planned on this path, so
  // options for an embed are refused as unused.
  if (opt.returning == Returning::Minimal) {
    p.check_all_nodes_used();
    return "WITH _pgrst_m AS (" + ins + " RETURNING 1) SELECT '', count(*) FROM _pgrst_m";
  }
  ins += " RETURNING " + target + ".*";
  std::string rep = representation(p, t, q, "_pgrst_m", b);
  p.check_all_nodes_used();
  return "WITH _pgrst_m AS (" + ins + ") " + rep;
}

namespace {
// Filters (and limit/order) of the root node select the rows to change.
std::string mutation_where(Planner& p, const Table& t, const std::string& target, SqlBuilder& b) {
  const NodeOptions* root = p.options("");
  // PostgreSQL has no LIMIT on UPDATE or DELETE, so a subquery picks the rows, in the requested
  // order, and the statement matches them by ctid, their physical position.
  if (root && (root->limit || root->offset)) {
    const std::string inner = b.alias();
    std::string sel = "SELECT " + inner + ".ctid FROM " + qualified(t) + " AS " + inner +
                      where_clause(p.conditions(t, inner, root)) + p.order_by(t, inner, root);
    if (root->limit) sel += " LIMIT " + std::to_string(*root->limit);
    if (root->offset) sel += " OFFSET " + std::to_string(*root->offset);
    return " WHERE " + target + ".ctid = ANY(ARRAY(" + sel + "))";
  }
  // With no root filters this is empty and the statement covers the whole table.
  return where_clause(p.conditions(t, target, root));
}
}  // namespace

std::string build_update(const Catalog& cat, const Table& t, const ParsedQuery& q,
                         const std::vector<std::string>& columns, const std::string& object_json,
                         Returning returning, SqlBuilder& b) {
  check_body_columns(t, columns);
  Planner p(cat, q, b);
  const std::string src = b.param(object_json);
  const std::string target = b.alias();
  std::string upd = "UPDATE " + qualified(t) + " AS " + target + " SET ";
  for (size_t i = 0; i < columns.size(); ++i)
    upd += (i ? ", " : "") + quote_ident(columns[i]) + " = _pgrst_s." + quote_ident(columns[i]);
  // One JSON object gives exactly one source row, so this join neither repeats nor drops target
  // rows.
  upd +=
      " FROM (SELECT * FROM json_populate_record(NULL::" + qualified(t) + ", " + src + "::json)) AS _pgrst_s";
  upd += mutation_where(p, t, target, b);
  if (returning == Returning::Minimal) {
    p.check_all_nodes_used();
    return "WITH _pgrst_m AS (" + upd + " RETURNING 1) SELECT '', count(*) FROM _pgrst_m";
  }
  // The alias matters: a bare * would also return the columns of _pgrst_s.
  upd += " RETURNING " + target + ".*";
  std::string rep = representation(p, t, q, "_pgrst_m", b);
  p.check_all_nodes_used();
  return "WITH _pgrst_m AS (" + upd + ") " + rep;
}

std::string build_delete(const Catalog& cat, const Table& t, const ParsedQuery& q, Returning returning,
                         SqlBuilder& b) {
  Planner p(cat, q, b);
  const std::string target = b.alias();
  std::string del = "DELETE FROM " + qualified(t) + " AS " + target;
  del += mutation_where(p, t, target, b);
  if (returning == Returning::Minimal) {
    p.check_all_nodes_used();
    return "WITH _pgrst_m AS (" + del + " RETURNING 1) SELECT '', count(*) FROM _pgrst_m";
  }
  // The CTE carries the deleted rows' columns, and the body is built from them.
  del += " RETURNING " + target + ".*";
  std::string rep = representation(p, t, q, "_pgrst_m", b);
  p.check_all_nodes_used();
  return "WITH _pgrst_m AS (" + del + ") " + rep;
}

}  // namespace devserver
