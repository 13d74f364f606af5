/*
 * Answers table requests in PostgREST's manner, turning one HTTP request into one SQL statement
 * and its result into status, headers and body. `handle_table` drives the path: it checks the
 * caller and the request, works out columns and row window, builds the statement against the
 * schema cache, and only then takes a database connection. The caller's role and request details
 * are set in the same transaction, ahead of the statement. Helpers signal refusals by throwing; an
 * `UnknownName` gets one retry with a reloaded cache before it becomes an answer.
 */
#include "rest.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "errors.h"
#include "pgrst_parse.h"
#include "pgrst_sql.h"
#include "url.h"

namespace devserver {
namespace {

// Strips spaces and tabs only; a blank string gives an empty one.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// Gives at least one element, even for an empty string, which is why callers may take `[0]`
// unchecked. Empty pieces are kept: "a,,b" gives "a", "" and "b". Quotes have no special meaning.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const size_t next = s.find(sep, pos);
    out.push_back(s.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    if (next == std::string::npos) return out;
    pos = next + 1;
  }
}

const char* kJson = "application/json; charset=utf-8";
const char* kObjectJson = "application/vnd.pgrst.object+json; charset=utf-8";

// PostgreSQL text cannot hold a NUL character, so names and values are checked here, before
// parsing, rather than failing later as bound parameters.
QueryParams checked_params(const httplib::Request& req) {
  QueryParams qp = parse_query_string(target_query(req.target));
  for (const auto& [k, v] : qp)
    if (!is_sql_text(k) || !is_sql_text(v))
      throw pgrst_error(400, "PGRST100", "failed to parse query string",
                        "parameters must be valid UTF-8 without NUL characters");
  return qp;
}

ParsedQuery parsed(const QueryParams& qp) {
  try {
    return parse_query(qp);
  } catch (const ParseError& e) {
    throw pgrst_error(400, "PGRST100", e.message, e.details);
  }
}

// Runs `plan` against the schema cache; a name it does not know reloads the cache
// once (tables made after start-up) before the refusal stands.
template <typename Plan>
auto with_catalog(Context& ctx, std::chrono::steady_clock::time_point started, Plan&& plan) {
  // `plan` may run twice, so it must not leave anything behind from a failed first run.
  auto cat = ctx.catalog->get();
  try {
    return plan(*cat);
  } catch (const UnknownName&) {
    // `started` is when the request began, so the cache's age is judged against that and not
    // against the moment the lookup failed.
    cat = ctx.catalog->reload_if_older_than(started);
  }
  try {
    return plan(*cat);
  } catch (const UnknownName& u) {
    throw u.error;
  }
}

// Throws `UnknownName` rather than the 404 itself, so that `with_catalog` can reload first. The
// returned reference points into `cat` and must not outlive it.
const Table& table_of(const Catalog& cat, const std::string& name) {
  const Table* t = cat.table(name);
  if (!t)
    throw UnknownName{
        pgrst_error(404, "PGRST205", "Could not find the table 'public." + name + "' in the schema cache")};
  return *t;
}

// The grant the statement needs, checked before anything runs: a statement the role
// may not make is never planned (planning alone can take long, e.g. on a costly
// pattern). Answered as the database would answer it; the refusal reloads the cache
// once, as an unknown name does, so grants made since start-up are seen.
void check_privileges(const Table& t, const Caller& caller, const std::string& method, bool representation) {
  // A PATCH that returns its rows needs both Update and Select, while one with a minimal answer
  // needs Update alone. The first missing grant is the one that throws.
  std::vector<Privilege> need;
  if (method == "GET" || method == "HEAD") need.push_back(Privilege::Select);
  if (method == "POST") need.push_back(Privilege::Insert);
  if (method == "PATCH") need.push_back(Privilege::Update);
  if (method == "DELETE") need.push_back(Privilege::Delete);
  if (representation) need.push_back(Privilege::Select);
  for (Privilege p : need)
    if (!t.allows(caller.role, p))
      throw UnknownName{
          pgrst_from_pg(PgError("42501", "permission denied for table " + t.name), caller.is_anon())};
}

struct Statement {
  std::string sql;
  Params params;
};

// A Range header "first-last" or "first-" (items), GET only.
struct RowRange {
  long long first = 0;
  // Inclusive; unset for the open form "first-".
  std::optional<long long> last;
};
// A header that doesn't fit the form is ignored, so the request goes on without a range; only
// reversed bounds are refused. "items=0-9" and "0-9" both give rows 0 to 9, while "0-9,20-29" is
// ignored because "9,20-29" is not a number.
std::optional<RowRange> parse_range(const httplib::Request& req) {
  if (!req.has_header("Range")) return std::nullopt;
  std::string v = trim(req.get_header_value("Range"));
  if (v.rfind("items=", 0) == 0) v = v.substr(6);
  const size_t dash = v.find('-');
  // A dash in first place is the suffix form "-5", which is ignored too.
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  // The limit of 12 digits keeps `std::stoll` below from overflowing.
  const auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 12 && std::all_of(s.begin(), s.end(), [](char c) {
      return std::isdigit(static_cast<unsigned char>(c));
    });
  };
  const std::string a = v.substr(0, dash), b = v.substr(dash + 1);
  if (!digits(a) || (!b.empty() && !digits(b))) return std::nullopt;
  RowRange r;
  r.first = std::stoll(a);
  if (!b.empty()) r.last = std::stoll(b);
  if (r.last && *r.last < r.first)
    throw pgrst_error(
        416, "PGRST103", "Requested range not satisfiable",
        "The lower boundary must be lower than or equal to the upper boundary in the Range header.");
  return r;
}

// A missing Content-Type is accepted, and parameters such as a charset are dropped before the
// comparison.
nlohmann::json parse_body(const httplib::Request& req) {
  if (req.has_header("Content-Type")) {
    const std::string ct = lower(trim(split(req.get_header_value("Content-Type"), ';')[0]));
    if (ct != "application/json" && ct != "application/vnd.pgrst.object+json" && !ct.empty())
      throw pgrst_error(415, "PGRST107", "None of these media types are available: " + ct);
  }
  // An empty body counts as an empty object here, but `req.body` stays empty, so `handle_table`
  // has to supply the matching text itself.
  if (req.body.empty()) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(req.body);
  } catch (const std::exception&) {
    throw pgrst_error(400, "PGRST102", "Empty or invalid json");
  }
}

// nlohmann's default object is a sorted map, so the keys come out in alphabetical order and a key
// repeated in the body appears once.
std::vector<std::string> object_keys(const nlohmann::json& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Builds the Preference-Applied value, for example "return=representation, count=exact".
// Preferences outside these four, and a minimal return, are not echoed.
std::string applied(const Preferences& p, bool representation) {
  std::vector<std::string> parts;
  if (representation) parts.push_back("return=representation");
  if (!p.count.empty()) parts.push_back("count=" + p.count);
  if (!p.resolution.empty()) parts.push_back("resolution=" + p.resolution);
  if (!p.handling.empty()) parts.push_back("handling=" + p.handling);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// The single object of a one-element JSON array text.
std::string only_element(const std::string& array_text) {
  // Cuts the first and last characters without looking at them, so the text must start with "["
  // and end with "]". `handle_table` calls it only after making sure that the row count is 1.
  return array_text.substr(1, array_text.size() - 2);
}

}  // namespace

// Needs an open transaction, since the settings last only as long as it does. `handle_table` sends
// the same statement through `begin_with` instead, to save a round trip.
void set_request_settings(Tx& tx, const Caller& caller, const httplib::Request& req) {
  const Stmt st = request_settings(caller, req);
  tx.exec(st.sql, st.params);
}

// The `true` in each `set_config` makes the setting local to the transaction, so a pooled
// connection doesn't carry one caller's role into the next request. "statement_timeout=" is 18
// characters long, hence `substr(c, 19)`: "statement_timeout=8s" gives "8s". Sorting by
// `setdatabase` descending puts a setting for this database ahead of one for all databases, which
// is stored under 0.
Stmt request_settings(const Caller& caller, const httplib::Request& req) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [k, v] : req.headers) {
    // These entries are added by cpp-httplib to describe the connection; they are not headers of
    // the request.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    // Names are folded to lower case, so of a repeated header only the last value is kept.
    headers[lower(k)] = v;
  }
  // Header values may hold bytes that are not UTF-8, on which a plain `dump` throws; here they
  // become replacement characters.
  const auto dump = [](const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string path = std::string(target_path(req.target));
  // The path only informs the database, so one it cannot store as text is swapped for "/" and the
  // request goes on.
  if (!is_sql_text(path)) path = "/";
  // The role's own statement time-out (ALTER ROLE ... SET), as PostgREST applies it: a
  // SET ROLE alone does not. Read before the role changes; 60 s where the role sets none.
  return {
      "select set_config('statement_timeout', coalesce((select substr(c, 19) "
      "from pg_catalog.pg_db_role_setting s cross join unnest(s.setconfig) c "
      "where s.setrole = (select r.oid from pg_catalog.pg_roles r where r.rolname = $1) "
      "and s.setdatabase in (0, (select d.oid from pg_catalog.pg_database d "
      "where d.datname = current_database())) "
      "and c like 'statement\\_timeout=%' order by s.setdatabase desc limit 1), '60s'), true), "
      "set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
      "set_config('request.method', $3, true), set_config('request.path', $4, true), "
      "set_config('request.headers', $5, true)",
      {caller.role, dump(caller.claims), req.method, path, dump(headers)}};
}

// Several Prefer headers, and several items in one, add up; where a preference is repeated, the
// last valid value wins.
Preferences parse_prefer(const httplib::Request& req) {
  Preferences p;
  const size_t n = req.get_header_value_count("Prefer");
  for (size_t i = 0; i < n; ++i) {
    for (const auto& raw : split(req.get_header_value("Prefer", i), ',')) {
      const std::string item = trim(raw);
      if (item.empty()) continue;
      const size_t eq = item.find('=');
      // Without "=", `eq` is npos and the whole item becomes the key, with an empty value.
      const std::string k = trim(item.substr(0, eq));
      const std::string v = eq == std::string::npos ? "" : trim(item.substr(eq + 1));
      // Key and value are tested together, so a known key with a bad value, such as "count=all",
      // falls through to `unknown`. For max-affected, fewer than 12 digits keeps `std::stoll` in
      // range.
      if (k == "return" && (v == "minimal" || v == "representation" || v == "headers-only"))
        p.return_ = v;
      else if (k == "count" && (v == "exact" || v == "planned" || v == "estimated"))
        p.count = v;
      else if (k == "resolution" && (v == "merge-duplicates" || v == "ignore-duplicates"))
        p.resolution = v;
      else if (k == "handling" && (v == "strict" || v == "lenient"))
        p.handling = v;
      else if (k == "missing" && (v == "default" || v == "null"))
        p.missing = v;
      else if (k == "max-affected" && !v.empty() && v.size() < 12 &&
               std::all_of(v.begin(), v.end(),
                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        p.max_affected = std::stoll(v);
      else if (k == "tx" || k == "timezone" || k == "params")
        ;  // accepted and not acted on
      else
        p.unknown.push_back(item);
    }
  }
  // Without handling=strict, unknown items are ignored.
  if (p.handling == "strict" && !p.unknown.empty()) {
    std::string list;
    for (size_t i = 0; i < p.unknown.size(); ++i) list += (i ? ", " : "") + p.unknown[i];
    throw pgrst_error(400, "PGRST122", "Invalid preferences given with handling=strict",
                      "Invalid preferences: " + list);
  }
  return p;
}

void check_profile(const httplib::Request& req) {
  // Both headers are checked whatever the method; an absent one passes.
  for (const char* h : {"Accept-Profile", "Content-Profile"}) {
    if (req.has_header(h) && trim(req.get_header_value(h)) != "public")
      throw pgrst_error(406, "PGRST106", "The schema must be one of the following: public", nullptr, nullptr);
  }
}

bool wants_object(const httplib::Request& req) {
  if (!req.has_header("Accept")) return false;
  const std::string accept = req.get_header_value("Accept");
  if (trim(accept).empty()) return false;
  for (const auto& part : split(accept, ',')) {
    const std::string mt = lower(trim(split(part, ';')[0]));
    if (mt == "application/vnd.pgrst.object+json" || mt == "application/vnd.pgrst.object") return true;
    if (mt == "application/json" || mt == "application/*" || mt == "*/*" || mt.empty()) return false;
  }
  throw pgrst_error(406, "PGRST107", "None of these media types are available: " + accept);
}

void handle_table(Context& ctx, const httplib::Request& req, httplib::Response& res,
                  const std::string& table) {
  // Taken before any other work, because `with_catalog` compares the cache's age with it.
  const auto started = std::chrono::steady_clock::now();
  require_apikey(ctx, req);
  check_profile(req);
  const Caller caller = rest_caller(ctx, req);
  const QueryParams qp = checked_params(req);
  const ParsedQuery q = parsed(qp);
  const bool object = wants_object(req);
  const Preferences prefer = parse_prefer(req);
  const bool representation = prefer.return_ == "representation";
  const std::string& m = req.method;

  if (m != "GET" && m != "HEAD" && m != "POST" && m != "PATCH" && m != "DELETE")
    throw pgrst_error(405, "PGRST117", "Unsupported HTTP method: " + m);

  const bool read = m == "GET" || m == "HEAD";
  nlohmann::json body;
  std::vector<std::string> columns;
  std::string body_text;
  if (!read && m != "DELETE") {
    body = parse_body(req);
    if (m == "POST") {
      if (body.is_object()) {
        // The client's own text is passed on, not a dump of `body`, so a number with more digits
        // than a double can hold is not rounded here.
        body_text = "[" + req.body + "]";
        // Wrapping an empty body would give "[]", which is no row at all; "[{}]" is one row
        // without keys.
        if (req.body.empty()) body_text = "[{}]";
        columns = object_keys(body);
      } else if (body.is_array()) {
        body_text = req.body;
        std::set<std::string> first;
        for (size_t i = 0; i < body.size(); ++i) {
          if (!body[i].is_object()) throw pgrst_error(400, "PGRST102", "All object keys must match");
          auto keys = object_keys(body[i]);
          std::set<std::string> ks(keys.begin(), keys.end());
          if (i == 0) {
            first = ks;
            columns = keys;
          } else if (!q.columns && ks != first) {
            // Sets are compared, so key order doesn't matter. Rows may differ when the request has
            // a `columns` parameter, because that list then replaces the keys of the first row.
            throw pgrst_error(400, "PGRST102", "All object keys must match");
          }
        }
      } else {
        throw pgrst_error(400, "PGRST102", "Empty or invalid json");
      }
    } else {
      if (!body.is_object())
        throw pgrst_error(400, "PGRST102", "Empty or invalid json", "an update takes one JSON object");
      body_text = req.body.empty() ? "{}" : req.body;
      columns = object_keys(body);
    }
    if (q.columns) columns = *q.columns;
  }

  ReadOptions ro;
  long long first_row = 0;
  if (read) {
    const NodeOptions* root = nullptr;
    if (auto it = q.nodes.find(""); it != q.nodes.end()) root = &it->second;
    long long offset = root && root->offset ? *root->offset : 0;
    std::optional<long long> last;  // inclusive
    // offset=20 with limit=10 gives last = 29. A limit of 0 puts `last` just before `offset`,
    // which comes out below as a limit of 0.
    if (root && root->limit) last = offset + *root->limit - 1;
    if (m == "GET") {
      if (auto range = parse_range(req)) {
        // The header can only narrow the window of the URL. With rows 20 to 29 from the URL, a
        // range of 25-40 leaves offset 25 and last 29, so 5 rows; a range of 50-60 gives 29 - 50 +
        // 1 = -20, which is raised to 0.
        offset = std::max(offset, range->first);
        if (range->last) last = last ? std::min(*last, *range->last) : *range->last;
      }
    }
    long long limit = last ? std::max<long long>(0, *last - offset + 1) : kMaxRows;
    // An explicit limit is capped as well: limit=5000 becomes 1000.
    ro.limit = std::min(limit, kMaxRows);
    ro.offset = offset;
    // The exact, planned and estimated kinds all set this same flag.
    ro.count_total = !prefer.count.empty();
    first_row = offset;
  }

  // An update with nothing to set changes nothing.
  if (m == "PATCH" && columns.empty()) {
    // No row is touched, so a caller asking for a single object cannot be given one.
    if (object)
      throw pgrst_error(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                        "The result contains 0 rows");
    if (representation) {
      res.status = 200;
      res.set_content("[]", kJson);
    } else {
      res.status = 204;
    }
    return;
  }

  const Statement st = with_catalog(ctx, started, [&](const Catalog& cat) {
    const Table& t = table_of(cat, table);
    check_privileges(t, caller, m, representation);
    // Made inside the lambda so that a second run starts with no parameters left over from the
    // first; leftovers would shift the positions the SQL refers to.
    SqlBuilder b;
    Statement s;
    const Returning ret = representation ? Returning::Representation : Returning::Minimal;
    if (read) {
      s.sql = build_read(cat, t, q, ro, b);
    } else if (m == "POST") {
      InsertOptions io;
      io.returning = ret;
      if (prefer.resolution == "merge-duplicates") io.resolution = Resolution::MergeDuplicates;
      if (prefer.resolution == "ignore-duplicates") io.resolution = Resolution::IgnoreDuplicates;
      s.sql = build_insert(cat, t, q, columns, body_text, io, b);
    } else if (m == "PATCH") {
      s.sql = build_update(cat, t, q, columns, body_text, ret, b);
    } else {
      s.sql = build_delete(cat, t, q, ret, b);
    }
    s.params = b.take_params();
    return s;
  });

  // One round trip when nothing has to be checked before committing.
  const bool check_before_commit =
      !read && (object || (prefer.handling == "strict" && prefer.max_affected >= 0));
  // Declared before `tx`, so it is destroyed after it: the transaction ends before the connection
  // is given up.
  auto lease = ctx.pool->acquire();
  Tx tx(lease.conn(), read, Tx::Deferred{});
  std::string json;
  long long n = 0;
  std::optional<long long> total;
  try {
    // The settings go first so that the statement runs under the caller's role and time-out. The
    // last argument asks for the commit in the same trip, which is only possible when no check
    // below may still have to undo the write.
    const auto results =
        tx.begin_with({request_settings(caller, req), {st.sql, st.params}}, !check_before_commit);
    // Index 0 is the result of the settings statement.
    const Result& r = results.at(1);
    json = std::string(r.get(0, 0));
    n = std::stoll(std::string(r.get(0, 1)));
    // The third column exists only for a read with a count, so it must not be fetched otherwise.
    if (ro.count_total && read) total = std::stoll(std::string(r.get(0, 2)));
  } catch (const PgError& e) {
    throw pgrst_from_pg(e, caller.is_anon());
  }

  if (object && n != 1)  // the transaction rolls back with tx
    throw pgrst_error(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                      "The result contains " + std::to_string(n) + " rows");
  // Enforced only with handling=strict: with max-affected=5, five rows pass and six are refused.
  // Throwing before the commit is what undoes the write.
  if (!read && prefer.handling == "strict" && prefer.max_affected >= 0 && n > prefer.max_affected)
    throw pgrst_error(400, "PGRST124", "Query result exceeds max-affected preference constraint",
                      "The query affects " + std::to_string(n) + " rows");
  if (check_before_commit) {
    try {
      tx.commit();
    } catch (const PgError& e) {
      throw pgrst_from_pg(e, caller.is_anon());  // deferred constraints fail here
    }
  }

  const std::string pa = applied(prefer, representation);
  if (!pa.empty()) res.set_header("Preference-Applied", pa);

  if (read) {
    const std::string tot = total ? std::to_string(*total) : "*";
    res.set_header(
        "Content-Range",
        n > 0 ? std::to_string(first_row) + "-" + std::to_string(first_row + n - 1) + "/" + tot : "*/" + tot);
    // Without a count the total is unknown, so an offset past the end gives an empty page instead.
    // Offset 0 on an empty table is not an error either.
    if (total && n == 0 && first_row > 0 && first_row >= *total)
      throw pgrst_error(416, "PGRST103", "Requested range not satisfiable",
                        "An offset of " + std::to_string(first_row) + " was requested, but there are only " +
                            std::to_string(*total) + " rows.");
    // 206 needs a known total: 10 rows of 57 give 206, but the same page without a count gives
    // 200, even where the row cap cut it short.
    res.status = (total && n < *total) ? 206 : 200;
    if (object)
      res.set_content(only_element(json), kObjectJson);
    else
      res.set_content(json, kJson);
    return;
  }
  if (!prefer.count.empty()) res.set_header("Content-Range", "*/" + std::to_string(n));
  if (m == "POST") res.status = 201;
  if (representation) {
    // POST keeps its 201 with or without a body; PATCH and DELETE answer 200 with rows and 204
    // without.
    if (m != "POST") res.status = 200;
    if (object)
      res.set_content(only_element(json), kObjectJson);
    else
      res.set_content(json, kJson);
  } else {
    if (m != "POST") res.status = 204;
  }
}

}  // namespace devserver
