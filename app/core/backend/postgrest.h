#pragma once
// The table request builder. Every value is quoted where the grammar needs it
// and percent-encoded, so any text (commas, parentheses, quotes, backslashes,
// "%", "+", non-ASCII) is matched literally and can never change the query.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/http.h"
#include "records.h"

namespace tarnwick {

class PostgrestQuery;

// One condition of an or= group.
struct OrCondition {
  std::string column;  // a plain column name: letters, digits, "_"
  std::string op;      // eq neq gt gte lt lte like ilike is in, each may start with "not."
  Record value;        // as for the filter of the same name; a list for in
};

// Who executes a built query (the client adds credentials, refresh and retry).
class QueryRunner {
 public:
  virtual ~QueryRunner() = default;
  virtual Record run(const PostgrestQuery& query) = 0;
};

class PostgrestQuery {
 public:
  enum class Action { Select, Insert, Update, Delete };
  enum class Cardinality { Many, Single, MaybeSingle };

  explicit PostgrestQuery(std::string table, QueryRunner* runner = nullptr);

  // Column list, may embed related rows: "id, season_ticket:wtn_notes!season_ticket_id(note_number)".
  // White space outside double quotes is dropped. On a write it shapes the rows given back.
  PostgrestQuery& select(std::string_view columns = "*");
  // One record (or an array of records); gives back the inserted rows.
  PostgrestQuery& insert(Record rows);
  // Changes the filtered rows; gives back the changed rows.
  PostgrestQuery& update(Record values);
  // Deletes the filtered rows; gives back the deleted rows.
  PostgrestQuery& delete_();

  // Values: text, numbers and booleans; null is refused (use is()).
  PostgrestQuery& eq(std::string_view column, const Record& value);
  PostgrestQuery& neq(std::string_view column, const Record& value);
  PostgrestQuery& gte(std::string_view column, const Record& value);
  // values: an array; an empty one matches no row (in) or every row (not_in).
  PostgrestQuery& in(std::string_view column, const Record& values);
  PostgrestQuery& not_in(std::string_view column, const Record& values);
  // value: null, true or false (as JSON), or one of the texts "null", "true", "false", "unknown".
  PostgrestQuery& is(std::string_view column, const Record& value);
  PostgrestQuery& is_not_null(std::string_view column);
  // Rows matching at least one of the conditions: or=(a.eq."x",b.eq."y").
  // Every value goes double-quoted with \ and " escaped, so no value can end
  // its condition or add one; an empty list is refused.
  PostgrestQuery& or_(const std::vector<OrCondition>& conditions);

  // Appends an order term; calls add up in order.
  PostgrestQuery& order(std::string_view column, bool desc = false);
  // Inclusive rows from..to by offset.
  PostgrestQuery& range(long long from, long long to);
  PostgrestQuery& limit(long long n);
  // Exactly one row: fails (406) for none or several.
  PostgrestQuery& single();
  // At most one row: null for none, fails (406) for several.
  PostgrestQuery& maybe_single();

  const std::string& table() const { return table_; }
  Action action() const { return action_; }
  Cardinality cardinality() const { return cardinality_; }

  // "select=...&col=eq.value&order=...": exactly what goes after "?".
  std::string query_string() const;
  // Method, "/rest/v1/<table>?<query>", the headers proper to the query (Accept,
  // Prefer, Content-Type) and the body. The runner adds apikey and Authorization.
  Request to_request(std::string_view base_url) const;
  // The result of an answer: rows (array), one row (object), null, or a thrown BackendError.
  Record result_of(const Response& resp) const;

  // Runs it through the runner it was built by.
  Record execute() const;

 private:
  PostgrestQuery& filter(std::string_view column, std::string value_expr);

  std::string table_;
  QueryRunner* runner_;
  Action action_ = Action::Select;
  Cardinality cardinality_ = Cardinality::Many;
  std::string select_;
  bool has_select_ = false;
  std::vector<std::pair<std::string, std::string>> params_;  // encoded key, encoded value
  int filters_ = 0;
  std::string order_;
  long long offset_ = -1;
  long long limit_ = -1;
  Record body_;
};

// The text of a filter value: text as is, numbers in JSON form, booleans as true/false.
std::string filter_value_text(const Record& value);
// One element of an in-list: always double-quoted, with \ and " escaped by a backslash.
std::string quote_list_element(std::string_view text);

}  // namespace tarnwick
