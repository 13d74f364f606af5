/*
 * Builds one table query as a chain of calls and turns it into an HTTP request, then turns the
 * response back into records. The chained methods only collect state: filters go through filter(),
 * which stores them already encoded, while select and order texts stay raw until query_string()
 * encodes them. to_request() puts method, URL, headers and body together from that state, and
 * result_of() checks the answer against the cardinality chosen by single() or maybe_single(). Bad
 * arguments throw std::invalid_argument, most of them while the query is being built. Nothing is
 * sent until execute() hands the query to its runner.
 */
#include "backend/postgrest.h"

#include <stdexcept>

#include "backend/backend_error.h"
#include "util/json.h"

namespace tarnwick {

namespace {

// Drops white space between column names but keeps it inside double quotes, so id, "my col"
// becomes id,"my col". The quote state flips at each double quote that is not escaped.
std::string strip_outside_quotes(std::string_view s) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Inside quotes a backslash takes the next character along unread, so an escaped quote does
    // not end the quoted part.
    if (c == '\\' && quoted && i + 1 < s.size()) {
      out += c;
      out += s[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
    out += c;
  }
  return out;
}

void require_column(std::string_view column) {
  if (column.empty()) throw std::invalid_argument("a filter needs a column name");
}

// Built here rather than received, so a row count found wrong on the client side reaches callers
// as a 406 error with a code, like an error answer of the server.
BackendError not_one_row(std::size_t n) {
  return BackendError(BackendError::Kind::Http, 406, "PGRST116",
                      "JSON object requested, multiple (or no) rows returned (the result contains " +
                          std::to_string(n) + " rows)");
}

}  // namespace

// Null is refused because as plain text it would compare with the word null. Anything that is
// neither text nor boolean goes out as compact JSON, so 5 becomes 5. Invalid UTF-8 inside it is
// replaced, where the default handler would throw.
std::string filter_value_text(const Record& value) {
  if (value.is_null()) throw std::invalid_argument("a filter value cannot be null; use is() for null");
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump(-1, ' ', false, Record::error_handler_t::replace);
}

// The text a"b becomes "a\"b". Backslashes are escaped too, or one at the end of the text would
// swallow the closing quote.
std::string quote_list_element(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

PostgrestQuery::PostgrestQuery(std::string table, QueryRunner* runner)
    : table_(std::move(table)), runner_(runner) {
  if (table_.empty()) throw std::invalid_argument("a query needs a table name");
}

PostgrestQuery& PostgrestQuery::select(std::string_view columns) {
  // Stored unencoded; a text of white space alone ends up empty and falls back to all columns.
  select_ = strip_outside_quotes(columns);
  if (select_.empty()) select_ = "*";
  has_select_ = true;
  return *this;
}

PostgrestQuery& PostgrestQuery::insert(Record rows) {
  if (!rows.is_object() && !rows.is_array())
    throw std::invalid_argument("insert needs a record or a list of records");
  action_ = Action::Insert;
  body_ = std::move(rows);
  return *this;
}

PostgrestQuery& PostgrestQuery::update(Record values) {
  if (!values.is_object()) throw std::invalid_argument("update needs a record of new values");
  action_ = Action::Update;
  body_ = std::move(values);
  return *this;
}

PostgrestQuery& PostgrestQuery::delete_() {
  action_ = Action::Delete;
  // A null body makes to_request() leave out both the body and its Content-Type, also when
  // insert() or update() was called earlier on this query.
  body_ = nullptr;
  return *this;
}

// The one place where conditions enter the query. Both parts are encoded here, so query_string()
// must add them as they are. Conditions on the same column stay separate entries, which lets gte
// and neq on one column apply together. The count is what later allows an update or delete.
PostgrestQuery& PostgrestQuery::filter(std::string_view column, std::string value_expr) {
  require_column(column);
  params_.emplace_back(percent_encode(column), percent_encode(value_expr));
  ++filters_;
  return *this;
}

PostgrestQuery& PostgrestQuery::eq(std::string_view column, const Record& value) {
  // Outside a list the value needs no quotes, only the encoding done by filter(): name with a,b
  // gives name=eq.a%2Cb.
  return filter(column, "eq." + filter_value_text(value));
}

PostgrestQuery& PostgrestQuery::neq(std::string_view column, const Record& value) {
  return filter(column, "neq." + filter_value_text(value));
}

PostgrestQuery& PostgrestQuery::gte(std::string_view column, const Record& value) {
  return filter(column, "gte." + filter_value_text(value));
}

namespace {
// A list of only empty texts reads as the empty set on the server, so it
// goes as a plain comparison with the empty text instead.
bool only_empty_texts(const Record& values) {
  // An empty list is not this case: it must stay a list, so that in() sends in.() and matches
  // nothing.
  if (values.empty()) return false;
  for (const auto& v : values)
    if (!v.is_string() || !v.get_ref<const std::string&>().empty()) return false;
  return true;
}
// Elements are quoted even when they are numbers, so [1,"a,b"] becomes ("1","a,b") and the comma
// inside the text does not split it. A null element throws in filter_value_text().
std::string list_expr(const Record& values) {
  std::string out = "(";
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ',';
    first = false;
    out += quote_list_element(filter_value_text(v));
  }
  out += ')';
  return out;
}
}  // namespace

PostgrestQuery& PostgrestQuery::in(std::string_view column, const Record& values) {
  if (!values.is_array()) throw std::invalid_argument("in() needs a list of values");
  if (only_empty_texts(values)) return filter(column, "eq.");
  return filter(column, "in." + list_expr(values));
}

PostgrestQuery& PostgrestQuery::not_in(std::string_view column, const Record& values) {
  if (!values.is_array()) throw std::invalid_argument("not_in() needs a list of values");
  if (only_empty_texts(values)) return filter(column, "neq.");
  return filter(column, "not.in." + list_expr(values));
}

namespace {
// The word goes into the query unquoted, so text is accepted only if it is exactly one of the four
// words.
std::string is_word(const Record& value) {
  std::string word;
  if (value.is_null()) {
    word = "null";
  } else if (value.is_boolean()) {
    word = value.get<bool>() ? "true" : "false";
  } else if (value.is_string()) {
    word = value.get<std::string>();
    if (word != "null" && word != "true" && word != "false" && word != "unknown")
      throw std::invalid_argument("is() takes null, true, false or unknown");
  } else {
    throw std::invalid_argument("is() takes null, true, false or unknown");
  }
  return word;
}

// Inside a logic tree the column is grammar too, so only a plain name may stand there.
bool is_plain_column(std::string_view column) {
  if (column.empty()) return false;
  for (char c : column)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// Writes one condition as column.operator.value, with the column and operator checked because they
// go in unquoted. For column age, operator not.in and the values 1 and 2 the result is
// age.not.in.("1","2").
std::string or_condition_expr(const OrCondition& c) {
  if (!is_plain_column(c.column))
    throw std::invalid_argument("or_() takes plain column names, not \"" + c.column + "\"");
  std::string_view op = c.op;
  std::string out = c.column + ".";
  // The prefix is written out first and then cut off, so one set of branches serves the plain and
  // the negated operators. Only one prefix is removed; a second one ends as an unknown operator.
  if (op.substr(0, 4) == "not.") {
    out += "not.";
    op.remove_prefix(4);
  }
  if (op == "eq" || op == "neq" || op == "gt" || op == "gte" || op == "lt" || op == "lte" || op == "like" ||
      op == "ilike") {
    out += std::string(op) + "." + quote_list_element(filter_value_text(c.value));
  } else if (op == "is") {
    out += "is." + is_word(c.value);
  } else if (op == "in") {
    if (!c.value.is_array()) throw std::invalid_argument("an in condition needs a list of values");
    // The same special case as in in(), but with explicit quotes, since the empty text would
    // otherwise leave nothing between the dot and the next comma.
    out += only_empty_texts(c.value) ? "eq.\"\"" : "in." + list_expr(c.value);
  } else {
    throw std::invalid_argument("or_() does not know the operator \"" + c.op + "\"");
  }
  return out;
}
}  // namespace

PostgrestQuery& PostgrestQuery::is(std::string_view column, const Record& value) {
  return filter(column, "is." + is_word(value));
}

PostgrestQuery& PostgrestQuery::or_(const std::vector<OrCondition>& conditions) {
  if (conditions.empty()) throw std::invalid_argument("or_() needs at least one condition");
  std::string expr = "(";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i) expr += ',';
    expr += or_condition_expr(conditions[i]);
  }
  expr += ')';
  // The whole group goes in as one parameter named or, so it counts as a filter and is enough to
  // permit an update or delete.
  return filter("or", std::move(expr));
}

PostgrestQuery& PostgrestQuery::is_not_null(std::string_view column) { return filter(column, "not.is.null"); }

PostgrestQuery& PostgrestQuery::order(std::string_view column, bool desc) {
  require_column(column);
  if (!order_.empty()) order_ += ',';
  // Terms are joined raw and encoded together later: a ascending, then b descending, gives
  // a.asc,b.desc.
  order_ += std::string(column) + (desc ? ".desc" : ".asc");
  return *this;
}

PostgrestQuery& PostgrestQuery::range(long long from, long long to) {
  if (from < 0 || to < from) throw std::invalid_argument("range() needs 0 <= from <= to");
  offset_ = from;
  // Both ends are included, so 20 to 29 means offset 20 and limit 10. This shares limit_ with
  // limit(), and the later call wins.
  limit_ = to - from + 1;
  return *this;
}

PostgrestQuery& PostgrestQuery::limit(long long n) {
  if (n < 0) throw std::invalid_argument("limit() needs a count of 0 or more");
  limit_ = n;
  return *this;
}

PostgrestQuery& PostgrestQuery::single() {
  cardinality_ = Cardinality::Single;
  return *this;
}

PostgrestQuery& PostgrestQuery::maybe_single() {
  cardinality_ = Cardinality::MaybeSingle;
  return *this;
}

std::string PostgrestQuery::query_string() const {
  std::string q;
  auto add = [&q](std::string_view k, std::string_view v) {
    if (!q.empty()) q += '&';
    q += k;
    q += '=';
    q += v;
  };
  // A read always names its columns, while a write sends select only if select() was called.
  if (has_select_ || action_ == Action::Select) add("select", percent_encode(has_select_ ? select_ : "*"));
  for (const auto& [k, v] : params_) add(k, v);
  if (!order_.empty()) add("order", percent_encode(order_));
  // Unset is -1, so an offset or limit of 0 is still sent.
  if (offset_ >= 0) add("offset", std::to_string(offset_));
  long long lim = limit_;
  // At most one row: ask for two so that "several" can still be told apart.
  if (cardinality_ == Cardinality::MaybeSingle && action_ == Action::Select && lim < 0) lim = 2;
  if (lim >= 0) add("limit", std::to_string(lim));
  return q;
}

Request PostgrestQuery::to_request(std::string_view base_url) const {
  // Checked before anything is built, since without a filter the request would address the whole
  // table.
  if ((action_ == Action::Update || action_ == Action::Delete) && filters_ == 0)
    throw std::invalid_argument("refusing to change every row of " + table_ +
                                ": an update or delete needs a filter");
  Request r;
  switch (action_) {
    case Action::Select:
      r.method = "GET";
      break;
    case Action::Insert:
      r.method = "POST";
      break;
    case Action::Update:
      r.method = "PATCH";
      break;
    case Action::Delete:
      r.method = "DELETE";
      break;
  }
  r.url = std::string(base_url) + "/rest/v1/" + percent_encode(table_);
  auto q = query_string();
  if (!q.empty()) r.url += "?" + q;
  r.header("Accept",
           cardinality_ == Cardinality::Single ? "application/vnd.pgrst.object+json" : "application/json");
  if (action_ != Action::Select) {
    // Asks the server to send back the affected rows, which result_of() then reads for writes just
    // as for reads.
    r.header("Prefer", "return=representation");
    if (!body_.is_null()) {
      r.header("Content-Type", "application/json");
      r.body = body_.dump(-1, ' ', false, Record::error_handler_t::replace);
    }
  }
  return r;
}

Record PostgrestQuery::result_of(const Response& resp) const {
  if (!resp.ok()) throw backend_error_from(resp);
  Record data;
  // No content counts as zero rows: the caller gets an empty list, null with maybe_single(), or
  // the 406 error with single().
  if (resp.status == 204 || resp.body.empty()) {
    data = Record::array();
  } else {
    auto parsed = parse_record(resp.body);
    if (!parsed)
      throw BackendError(BackendError::Kind::Http, resp.status, "bad_body",
                         "The backend's answer could not be read as JSON");
    data = std::move(*parsed);
  }
  switch (cardinality_) {
    case Cardinality::Many:
      // A lone object is wrapped, so callers of a plain query can loop over the result without
      // checking its shape.
      if (!data.is_array()) return Record::array({data});
      return data;
    case Cardinality::Single:
      if (data.is_object()) return data;
      if (data.is_array() && data.size() == 1) return data[0];
      // Something that is neither object nor list is reported as 0 rows.
      throw not_one_row(data.is_array() ? data.size() : 0);
    case Cardinality::MaybeSingle:
      if (data.is_object()) return data;
      if (data.is_array()) {
        if (data.empty()) return nullptr;
        if (data.size() == 1) return data[0];
        throw not_one_row(data.size());
      }
      return nullptr;
  }
  return data;
}

Record PostgrestQuery::execute() const {
  // The runner is not owned: it may be null for a query that is only built, and must still be
  // alive when execute() is called.
  if (!runner_) throw std::logic_error("this query was built without a client");
  return runner_->run(*this);
}

}  // namespace tarnwick
