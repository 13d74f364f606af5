/*
 * Turns the query parameters of a PostgREST-style request into a ParsedQuery of select items,
 * filters, logic trees, ordering and limits. parse_query picks a parser by the parameter's name,
 * and the part of the name before its last dot chooses the embedded node that the result belongs
 * to. The grammar is read by recursive descent: the read_ functions advance one shared Cursor and
 * leave it just after what they consumed. Bad input throws ParseError, mostly through
 * Cursor::fail, so a caller gets a whole result or none. Column and relation names are not checked
 * against a schema here.
 */
#include "pgrst_parse.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace devserver {
namespace {

SelectItem star_item() {
  SelectItem s;
  s.kind = SelectItem::Kind::Star;
  return s;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Holds the text by reference, so the string must outlive the cursor.
struct Cursor {
  const std::string& s;
  size_t pos = 0;
  std::string what;  // "select", "filter" ...: for messages

  bool done() const { return pos >= s.size(); }
  // Gives a null character past the end, which lets callers test for a delimiter without calling
  // done() first.
  char peek(size_t ahead = 0) const { return pos + ahead < s.size() ? s[pos + ahead] : '\0'; }
  // pos may equal the size but not exceed it, or compare throws std::out_of_range.
  bool starts(const char* lit) const { return s.compare(pos, std::char_traits<char>::length(lit), lit) == 0; }
  void skip_ws() {
    while (!done() && is_space(s[pos])) ++pos;
  }
  // Reports the character under the cursor, counting positions from 1, so callers set pos to the
  // culprit first. For the select list "a,,b" the cursor is at index 2 and the message says
  // position 3.
  [[noreturn]] void fail(const std::string& detail) const {
    throw ParseError{"failed to parse " + what + " parameter (" + s + ")",
                     "unexpected " +
                         (done() ? std::string("end of input") : "\"" + std::string(1, s[pos]) + "\"") +
                         " at position " + std::to_string(pos + 1) + ": " + detail};
  }
};

// A double-quoted string with backslash escapes; the cursor is on the opening quote.
std::string read_quoted(Cursor& c) {
  // A backslash keeps the next character as it is, so an escaped n is the letter n, not a line
  // break. On return the cursor is just past the closing quote.
  ++c.pos;
  std::string out;
  while (!c.done()) {
    const char ch = c.s[c.pos++];
    if (ch == '\\') {
      if (c.done()) c.fail("unfinished escape");
      out += c.s[c.pos++];
    } else if (ch == '"') {
      return out;
    } else {
      out += ch;
    }
  }
  c.fail("unterminated quoted name");
}

// An identifier: quoted, or a run of characters up to a delimiter. '-' belongs to the
// name unless it starts "->".
std::string read_name(Cursor& c, const char* stops) {
  c.skip_ws();
  // Quotes let a name hold delimiters and outer spaces: "a.b" in quotes is one name. Only the
  // unquoted form below is trimmed and refused when empty.
  if (c.peek() == '"') {
    std::string n = read_quoted(c);
    c.skip_ws();
    return n;
  }
  const size_t start = c.pos;
  while (!c.done()) {
    const char ch = c.s[c.pos];
    // strchr also matches the terminator of stops, so a null byte in the text ends the name too.
    if (std::strchr(stops, ch) != nullptr || ch == '"') break;
    // "first-name" is read whole, while "data->x" stops after "data".
    if (ch == '-' && c.peek(1) == '>') break;
    ++c.pos;
  }
  std::string n = trim(c.s.substr(start, c.pos - start));
  if (n.empty()) c.fail("a name was expected");
  return n;
}

// Accepts "2" and "-1" but not "-" or an empty string. Digits running past 10 characters, sign
// included, are treated as an object key.
bool is_integer_text(const std::string& k) {
  size_t i = (k.size() > 1 && k[0] == '-') ? 1 : 0;
  if (i >= k.size()) return false;
  for (; i < k.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(k[i]))) return false;
  return k.size() <= 10;
}

// Reads zero or more steps. For "data->items->0->>name" the cursor arrives at the first arrow and
// yields the key items, the index 0 and the key name, the last one as text.
std::vector<JsonStep> read_json_path(Cursor& c, const char* stops) {
  std::vector<JsonStep> path;
  while (c.starts("->")) {
    JsonStep step;
    c.pos += 2;
    if (c.peek() == '>') {
      step.as_text = true;
      ++c.pos;
    }
    step.key = read_name(c, stops);
    step.is_index = is_integer_text(step.key);
    path.push_back(std::move(step));
  }
  return path;
}

Field read_field(Cursor& c, const char* stops) {
  Field f;
  f.name = read_name(c, stops);
  f.path = read_json_path(c, stops);
  return f;
}

const char* kSelectStops = ",:()!.";

// Depth 0 must finish at the end of the text. A nested list finishes at ')' and leaves it for the
// caller to consume, which is how a stray or missing parenthesis is noticed.
// "id,author:users!inner(name)" gives the column id and an inner embed of users, aliased author,
// with one child.
std::vector<SelectItem> read_select_items(Cursor& c, int depth) {
  std::vector<SelectItem> items;
  for (;;) {
    c.skip_ws();
    SelectItem item;
    if (c.peek() == '*') {
      ++c.pos;
      item.kind = SelectItem::Kind::Star;
    } else {
      if (c.starts("...")) c.fail("spread embeds are not supported");
      std::string first = read_name(c, kSelectStops);
      std::string name = first;
      // A single colon ends an alias and a double one starts a cast. "total:price::text" has the
      // alias total and the cast text, while "price::text" has no alias.
      if (c.peek() == ':' && c.peek(1) != ':') {
        ++c.pos;
        item.alias = first;
        name = read_name(c, kSelectStops);
      }
      if (c.peek() == '!' || c.peek() == '(') {
        item.kind = SelectItem::Kind::Embed;
        item.relation = name;
        // "inner" and "left" set the join kind and may be repeated, the last one winning. Any
        // other word is the hint, of which there can be one.
        while (c.peek() == '!') {
          ++c.pos;
          std::string h = read_name(c, kSelectStops);
          if (h == "inner") {
            item.inner = true;
          } else if (h == "left") {
            item.inner = false;
          } else {
            if (!item.hint.empty()) c.fail("only one embedding hint is allowed");
            item.hint = h;
          }
        }
        if (c.peek() != '(') c.fail("\"(\" was expected");
        ++c.pos;
        c.skip_ws();
        // Empty parentheses mean all columns, so "posts()" reads like "posts(*)".
        if (c.peek() == ')')
          item.children.push_back(star_item());
        else
          item.children = read_select_items(c, depth + 1);
        if (c.peek() != ')') c.fail("\")\" was expected");
        ++c.pos;
      } else {
        item.kind = SelectItem::Kind::Column;
        item.field.name = name;
        item.field.path = read_json_path(c, kSelectStops);
        if (c.starts("::")) {
          c.pos += 2;
          const size_t start = c.pos;
          // Spaces are allowed for types such as "double precision". Parentheses are not, so
          // "numeric(10,2)" fails below where a comma was expected.
          while (!c.done() && (std::isalnum(static_cast<unsigned char>(c.s[c.pos])) || c.s[c.pos] == '_' ||
                               c.s[c.pos] == ' '))
            ++c.pos;
          item.cast = lower(trim(c.s.substr(start, c.pos - start)));
          if (item.cast.empty()) c.fail("a type was expected after \"::\"");
        }
      }
    }
    items.push_back(std::move(item));
    c.skip_ws();
    // Another item must follow a comma, so a trailing one fails in read_name.
    if (c.peek() == ',') {
      ++c.pos;
      continue;
    }
    if (c.done() && depth == 0) return items;
    if (c.peek() == ')' && depth > 0) return items;
    c.fail("\",\" was expected");
  }
}

// The value of a filter inside a logic tree: quoted (then followed by ',' or ')'), a
// {...} array literal, or everything up to ',' or ')'.
std::string read_logic_value(Cursor& c) {
  if (c.peek() == '"') {
    // Quotes count only when they wrap the whole value. For "x"y the cursor goes back and the text
    // is taken literally, quotes included.
    const size_t save = c.pos;
    std::string v = read_quoted(c);
    if (c.peek() == ',' || c.peek() == ')') return v;
    c.pos = save;
  }
  const size_t start = c.pos;
  // Commas inside the braces belong to the value, so {1,2} stays whole and keeps its braces.
  if (c.peek() == '{') {
    while (!c.done() && c.s[c.pos] != '}') ++c.pos;
    if (c.done()) c.fail("unterminated array literal");
    ++c.pos;
    return c.s.substr(start, c.pos - start);
  }
  while (!c.done() && c.s[c.pos] != ',' && c.s[c.pos] != ')') ++c.pos;
  return c.s.substr(start, c.pos - start);
}

// The text of an in.(...) list inside a logic tree, from '(' to its ')'.
std::string read_paren_group(Cursor& c) {
  // Returns the list with its parentheses, the form parse_in_list takes. Quotes are tracked so
  // that a ')' inside them does not end the list.
  if (c.peek() != '(') c.fail("\"(\" was expected");
  const size_t start = c.pos;
  ++c.pos;
  bool quoted = false;
  while (!c.done()) {
    const char ch = c.s[c.pos++];
    if (quoted) {
      // Skips the escaped character, so an escaped quote does not end the quoted part. This may
      // step past the end, which done() still reports as the end of input.
      if (ch == '\\')
        ++c.pos;
      else if (ch == '"')
        quoted = false;
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ')') {
      return c.s.substr(start, c.pos - start);
    }
  }
  c.fail("unterminated list");
}

const std::set<std::string>& operators() {
  static const std::set<std::string> ops = {"eq",   "neq",   "gt",    "gte",    "lt", "lte",
                                            "like", "ilike", "match", "imatch", "is", "isdistinct",
                                            "in",   "cs",    "cd",    "ov"};
  return ops;
}

// Both the plain and the logic tree syntax end here, so they accept the same operators. "in" fills
// list, the others fill value; whole serves only the error messages.
void finish_filter(Filter& f, const std::string& op, const std::string& value, const std::string& whole) {
  if (!operators().count(op))
    throw ParseError{"failed to parse filter (" + whole + ")",
                     "unknown or unsupported operator \"" + op + "\""};
  f.op = op;
  if (op == "in") {
    f.list = parse_in_list(value);
  } else if (op == "is") {
    // The keyword is accepted in any case and stored in lower case, so later code can compare it
    // directly.
    const std::string v = lower(value);
    if (v != "null" && v != "not_null" && v != "true" && v != "false" && v != "unknown")
      throw ParseError{"failed to parse filter (" + whole + ")",
                       "is. takes null, not_null, true, false or unknown"};
    f.value = v;
  } else {
    f.value = value;
  }
}

// Declared ahead because trees and items call each other.
LogicTree read_logic_tree(Cursor& c, bool is_and, bool negate);

LogicNode read_logic_item(Cursor& c) {
  bool negate = false;
  if (c.starts("not.")) {
    negate = true;
    c.pos += 4;
  }
  // The parenthesis is part of the test, so a column called "and" can still be filtered, as in
  // "and.eq.1".
  if (c.starts("and(") || c.starts("or(")) {
    const bool is_and = c.starts("and(");
    // Skips the word only, as read_logic_tree expects the cursor on '('.
    c.pos += is_and ? 3 : 2;
    return std::make_shared<LogicTree>(read_logic_tree(c, is_and, negate));
  }
  // In "not.eq.5" no group follows, so the cursor returns to the start and "not" is read as the
  // field.
  if (negate) c.pos -= 4;  // "not" was a column name after all
  Filter f;
  f.field = read_field(c, ".,()");
  if (c.peek() != '.') c.fail("\".\" was expected after the field");
  ++c.pos;
  if (c.starts("not.")) {
    f.negate = true;
    c.pos += 4;
  }
  const size_t op_start = c.pos;
  while (!c.done() && std::isalpha(static_cast<unsigned char>(c.s[c.pos]))) ++c.pos;
  const std::string op = c.s.substr(op_start, c.pos - op_start);
  if (c.peek() != '.') c.fail("\".\" was expected after the operator");
  ++c.pos;
  // A list needs its own reader, since the value reader would stop at the first comma inside it.
  const std::string value = op == "in" ? read_paren_group(c) : read_logic_value(c);
  finish_filter(f, op, value, c.s);
  return f;
}

// Reads "(a.eq.1,and(b.gt.2,c.lt.3))" as one filter and one nested tree. An empty "()" fails
// because read_logic_item finds no field name.
LogicTree read_logic_tree(Cursor& c, bool is_and, bool negate) {
  LogicTree t;
  t.is_and = is_and;
  t.negate = negate;
  if (c.peek() != '(') c.fail("\"(\" was expected");
  ++c.pos;
  for (;;) {
    c.skip_ws();
    t.children.push_back(read_logic_item(c));
    if (c.peek() == ',') {
      ++c.pos;
      continue;
    }
    if (c.peek() == ')') {
      ++c.pos;
      return t;
    }
    c.fail("\",\" or \")\" was expected");
  }
}

// Splits a parameter name on '.' outside double quotes: "a.b.order" -> a, b, order.
std::vector<std::string> split_key(const std::string& key) {
  // Quotes stay in the parts for read_name or join_path to remove. There is at least one part even
  // for an empty key, so back() on the result is valid.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char ch : key) {
    if (ch == '"') quoted = !quoted;
    if (ch == '.' && !quoted) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

// Joins the first n parts and drops surrounding quotes, so a quoted and an unquoted spelling reach
// the same node. With n at 0 the result is empty, the key of the top-level node.
std::string join_path(const std::vector<std::string>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += '.';
    std::string p = parts[i];
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
    out += p;
  }
  return out;
}

long long parse_count(const std::string& what, const std::string& v) {
  // The 12-digit limit keeps stoll far from overflow. A sign is refused, as it is not a digit.
  if (v.empty() || v.size() > 12 ||
      !std::all_of(v.begin(), v.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }))
    throw ParseError{"failed to parse " + what + " parameter (" + v + ")",
                     "a non-negative whole number was expected"};
  return std::stoll(v);
}

std::vector<std::string> parse_name_list(const std::string& what, const std::string& v) {
  std::vector<std::string> out;
  std::string copy = v;
  Cursor c{copy, 0, what};
  for (;;) {
    out.push_back(read_name(c, ","));
    if (c.done()) return out;
    if (c.peek() != ',') c.fail("\",\" was expected");
    ++c.pos;
  }
}

}  // namespace

bool is_known_operator(const std::string& op) { return operators().count(op) > 0; }

std::vector<SelectItem> parse_select(const std::string& text) {
  Cursor c{text, 0, "select"};
  c.skip_ws();
  if (c.done()) c.fail("the select list is empty");
  return read_select_items(c, 0);
}

// Takes the whole text from '(' to its final ')'. "()" is an empty list, whereas "(,)" is a list
// of two empty strings.
std::vector<std::string> parse_in_list(const std::string& text) {
  Cursor c{text, 0, "filter"};
  c.what = "filter";
  if (c.peek() != '(') c.fail("in. takes a list in parentheses");
  ++c.pos;
  c.skip_ws();
  std::vector<std::string> items;
  if (c.peek() == ')') {
    ++c.pos;
    if (!c.done()) c.fail("nothing may follow the list");
    return items;
  }
  for (;;) {
    std::string item;
    bool got = false;
    // The same rule as in read_logic_value: quotes protect commas and parentheses only when they
    // wrap the whole element.
    if (c.peek() == '"') {
      const size_t save = c.pos;
      item = read_quoted(c);
      if (c.peek() == ',' || c.peek() == ')')
        got = true;
      else
        c.pos = save;  // quotes not closing the element are literal
    }
    if (!got) {
      const size_t start = c.pos;
      while (!c.done() && c.s[c.pos] != ',' && c.s[c.pos] != ')') ++c.pos;
      item = c.s.substr(start, c.pos - start);
    }
    items.push_back(std::move(item));
    if (c.peek() == ',') {
      ++c.pos;
      continue;
    }
    if (c.peek() == ')') {
      ++c.pos;
      if (!c.done()) c.fail("nothing may follow the list");
      return items;
    }
    c.fail("\",\" or \")\" was expected");
  }
}

// key_field is the last part of the parameter name, still quoted if it was written so.
Filter parse_filter(const std::string& key_field, const std::string& value) {
  Filter f;
  {
    Cursor c{key_field, 0, "filter"};
    f.field = read_field(c, ".");
    if (!c.done()) c.fail("unexpected text after the field name");
  }
  std::string rest = value;
  if (rest.rfind("not.", 0) == 0) {
    f.negate = true;
    rest = rest.substr(4);
  }
  // Only the first dot separates, so "eq.1.5" compares with "1.5". Apart from in lists, commas and
  // quotes in the rest are plain text here, unlike in a logic tree.
  const size_t dot = rest.find('.');
  if (dot == std::string::npos)
    throw ParseError{"failed to parse filter (" + value + ")",
                     "a filter is written operator.value, e.g. eq.5"};
  finish_filter(f, rest.substr(0, dot), rest.substr(dot + 1), value);
  return f;
}

// The value is the parenthesised list alone; the word "and" or "or" came from the parameter name.
LogicTree parse_logic(bool is_and, bool negate, const std::string& value) {
  Cursor c{value, 0, "logic tree"};
  c.what = "logic tree";
  LogicTree t = read_logic_tree(c, is_and, negate);
  if (!c.done()) c.fail("nothing may follow the closing parenthesis");
  return t;
}

std::vector<OrderTerm> parse_order(const std::string& text) {
  Cursor c{text, 0, "order"};
  std::vector<OrderTerm> terms;
  for (;;) {
    OrderTerm t;
    t.field = read_field(c, ".,()");
    if (c.peek() == '(') c.fail("ordering by embedded columns is not supported");
    bool have_dir = false, have_nulls = false;
    while (c.peek() == '.') {
      ++c.pos;
      const size_t start = c.pos;
      while (!c.done() && std::isalpha(static_cast<unsigned char>(c.s[c.pos]))) ++c.pos;
      const std::string m = c.s.substr(start, c.pos - start);
      // Each kind of modifier may appear once, the direction before the nulls placement.
      // "name.desc.nullslast" and "name.nullsfirst" pass, "name.nullsfirst.desc" does not.
      if ((m == "asc" || m == "desc") && !have_dir && !have_nulls) {
        t.desc = m == "desc";
        have_dir = true;
      } else if ((m == "nullsfirst" || m == "nullslast") && !have_nulls) {
        t.nulls_first = m == "nullsfirst";
        have_nulls = true;
      } else {
        // Steps back so that the message points at the start of the bad word.
        c.pos = start;
        c.fail("asc, desc, nullsfirst or nullslast was expected");
      }
    }
    terms.push_back(std::move(t));
    c.skip_ws();
    if (c.done()) return terms;
    if (c.peek() != ',') c.fail("\",\" was expected");
    ++c.pos;
  }
}

// A repeated select, columns or on_conflict replaces the earlier one, while repeated filters and
// logic trees add up.
ParsedQuery parse_query(const QueryParams& params) {
  ParsedQuery q;
  for (const auto& [key, value] : params) {
    if (key == "select") {
      q.select = parse_select(value);
      q.select_given = true;
      continue;
    }
    if (key == "columns") {
      q.columns = parse_name_list("columns", value);
      continue;
    }
    if (key == "on_conflict") {
      q.on_conflict = parse_name_list("on_conflict", value);
      continue;
    }
    if (key == "apikey") continue;  // the gateway also takes the key from the URL
    if (key.empty()) throw ParseError("failed to parse filter (" + value + ")", "a parameter without a name");
    const auto parts = split_key(key);
    const std::string& last = parts.back();
    if (last == "order" || last == "limit" || last == "offset") {
      // "posts.limit" sets the limit of the node "posts"; a bare "limit" sets that of the
      // top-level node.
      NodeOptions& node = q.nodes[join_path(parts, parts.size() - 1)];
      if (last == "order")
        node.order = parse_order(value);
      else if (last == "limit")
        node.limit = parse_count("limit", value);
      else
        node.offset = parse_count("offset", value);
      continue;
    }
    if (last == "or" || last == "and") {
      const bool negate = parts.size() >= 2 && parts[parts.size() - 2] == "not";
      // "posts.not.or" has three parts; dropping "not" and "or" leaves 1, the node "posts".
      const size_t node_len = parts.size() - (negate ? 2 : 1);
      q.nodes[join_path(parts, node_len)].trees.push_back(parse_logic(last == "and", negate, value));
      continue;
    }
    // Any other name is a filter: "posts.id" with "eq.1" filters the field id of the node "posts".
    q.nodes[join_path(parts, parts.size() - 1)].filters.push_back(parse_filter(last, value));
  }
  // All columns are the default only when select is absent. An empty select has already failed in
  // parse_select.
  if (!q.select_given) q.select.push_back(star_item());
  return q;
}

}  // namespace devserver
