#pragma once
// The PostgREST query grammar the client uses: select lists with JSON paths, casts and
// embedded resources; filters with [not.]op.value; or/and trees; order; limit/offset.
// Parsing only checks shape; names are resolved against the catalog later.

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "url.h"

namespace devserver {

// A failure to parse a parameter: answered 400 PGRST100.
struct ParseError : std::runtime_error {
  std::string message;  // "failed to parse select parameter (...)"
  std::string details;  // what went wrong where
  ParseError(std::string m, std::string d)
      : std::runtime_error(m + ": " + d), message(std::move(m)), details(std::move(d)) {}
};

struct JsonStep {
  bool as_text = false;  // ->> rather than ->
  std::string key;
  bool is_index = false;  // an integer array index
};

struct Field {
  std::string name;
  std::vector<JsonStep> path;
};

struct SelectItem {
  enum class Kind { Star, Column, Embed } kind = Kind::Column;
  std::string alias;  // empty: the default name
  Field field;        // Column
  std::string cast;   // Column; empty: none
  // Embed:
  std::string relation;
  std::string hint;    // the !hint, empty when none
  bool inner = false;  // !inner
  std::vector<SelectItem> children;
};

struct Filter {
  Field field;
  bool negate = false;
  std::string op;  // eq neq gt gte lt lte like ilike match imatch is isdistinct in cs cd ov
  std::string value;
  std::vector<std::string> list;  // op == "in"
};

struct LogicTree;
using LogicNode = std::variant<Filter, std::shared_ptr<LogicTree>>;
struct LogicTree {
  bool is_and = false;
  bool negate = false;
  std::vector<LogicNode> children;
};

struct OrderTerm {
  Field field;
  bool desc = false;
  std::optional<bool> nulls_first;
};

// Filters, trees, order and paging for one node of the request: the root ("") or an
// embedded resource by its path of aliases or names ("season_ticket", "a.b").
struct NodeOptions {
  std::vector<Filter> filters;
  std::vector<LogicTree> trees;
  std::vector<OrderTerm> order;
  std::optional<long long> limit, offset;
};

struct ParsedQuery {
  std::vector<SelectItem> select;  // default: "*"
  bool select_given = false;
  std::map<std::string, NodeOptions> nodes;  // key "" is the root
  std::optional<std::vector<std::string>> columns;
  std::optional<std::vector<std::string>> on_conflict;
};

// Parses every parameter of a table request. Throws ParseError.
ParsedQuery parse_query(const QueryParams& params);

std::vector<SelectItem> parse_select(const std::string& text);
Filter parse_filter(const std::string& key_field, const std::string& value);
LogicTree parse_logic(bool is_and, bool negate, const std::string& value);
std::vector<OrderTerm> parse_order(const std::string& text);
// The elements of an in.(...) list, PostgREST's quoting rules applied.
std::vector<std::string> parse_in_list(const std::string& text);

bool is_known_operator(const std::string& op);

}  // namespace devserver
