/*
 * Checks that PostgrestQuery writes filters, writes and result shapes so that the server reads
 * back exactly what the caller passed, and that it turns answers into rows or errors. Some tests
 * compare the query string with fixed text. Others send hostile values through small parsers that
 * imitate the server's reading: params() splits and decodes the query string, then parse_in_list()
 * or parse_or_group() takes a value apart. The last tests cover refused input, the complete
 * request per action, and result_of() with its three cardinalities.
 */
#include "backend/postgrest.h"

#include <gtest/gtest.h>

#include <functional>

#include "backend/backend_error.h"
#include "hostile_values.h"

using tarnwick::BackendError;
using tarnwick::PostgrestQuery;
using tarnwick::Record;
using tarnwick::Response;

namespace {

Record J(const char* text) { return Record::parse(text); }

// Decodes in one pass, so a "+" that came from %2B is kept while a bare "+" becomes a space. A
// builder that forgot to encode a plus is thus caught. A "%" with fewer than two characters after
// it is copied as it stands.
std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';  // as the server reads it
    } else {
      out += s[i];
    }
  }
  return out;
}

// The server's reading of an in-list: "(" elements ")", an element either a
// double-quoted string with backslash escapes or a run without , and ).
std::vector<std::string> parse_in_list(std::string_view v) {
  std::vector<std::string> out;
  EXPECT_TRUE(v.size() >= 2 && v.front() == '(' && v.back() == ')') << v;
  v = v.substr(1, v.size() - 2);
  std::size_t i = 0;
  // "()" is a list without elements, whereas a pair of quotes inside the parentheses is one
  // element, the empty text.
  if (v.empty()) return out;
  // The bound is inclusive so that a trailing comma yields a last empty element. For "a","b" (7
  // characters) the first element leaves i at 4 after its comma; the second ends at 7, and the
  // final step to 8 stops the loop.
  while (i <= v.size()) {
    std::string el;
    if (i < v.size() && v[i] == '"') {
      ++i;
      while (i < v.size() && v[i] != '"') {
        // Steps over the backslash, so the next character is taken literally even if it is a
        // quote.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        el += v[i++];
      }
      EXPECT_LT(i, v.size()) << "unterminated quote";
      ++i;
      // A quote that was not escaped would close the element early and leave text here.
      EXPECT_TRUE(i == v.size() || v[i] == ',') << "text after a closing quote";
    } else {
      while (i < v.size() && v[i] != ',') el += v[i++];
    }
    out.push_back(el);
    ++i;
  }
  return out;
}

// The server's reading of a logic tree without nesting: "(" conditions ")",
// each column "." [not.] op "." value, the value double-quoted with backslash
// escapes (then followed by , or )), an in-list, or a run without , and ).
struct Condition {
  // A negated operator is kept with its prefix, as in "not.eq". The values hold one entry, except
  // for in-lists, which hold one per element.
  std::string column, op;
  std::vector<std::string> values;
  bool operator==(const Condition&) const = default;
};
// Used by GoogleTest to print a mismatch. The angle brackets make empty values and stray spaces
// visible.
std::ostream& operator<<(std::ostream& os, const Condition& c) {
  os << c.column << " " << c.op << " [";
  for (const auto& v : c.values) os << "<" << v << ">";
  return os << "]";
}
std::vector<Condition> parse_or_group(std::string_view v) {
  std::vector<Condition> out;
  EXPECT_TRUE(v.size() >= 2 && v.front() == '(' && v.back() == ')') << v;
  // EXPECT_TRUE does not stop the function, so text too short for the two parentheses has to leave
  // here, before the size is reduced by 2.
  if (v.size() < 2) return out;
  v = v.substr(1, v.size() - 2);
  std::size_t i = 0;
  // Reads up to a stop character or the end and leaves i on the stop character, which the caller
  // checks and steps over.
  auto read_until = [&](std::string_view stops) {
    std::string t;
    while (i < v.size() && stops.find(v[i]) == std::string_view::npos) t += v[i++];
    return t;
  };
  while (i < v.size()) {
    Condition c;
    c.column = read_until(".,)");
    EXPECT_TRUE(i < v.size() && v[i] == '.') << "no operator after " << c.column;
    ++i;
    c.op = read_until(".,)");
    // In not.eq the first read ends at the dot after "not"; the second read adds the operator
    // proper and gives "not.eq".
    if (c.op == "not") {
      ++i;
      c.op += "." + read_until(".,)");
    }
    EXPECT_TRUE(i < v.size() && v[i] == '.') << "no value after " << c.op;
    ++i;
    if (c.op == "in" || c.op == "not.in") {
      EXPECT_TRUE(i < v.size() && v[i] == '(');
      // An in-list has commas and perhaps parentheses of its own, so its closing parenthesis is
      // looked for outside quotes. In ("a)","b") the first one is inside quotes and is passed by.
      // The slice handed to parse_in_list includes both outer parentheses.
      std::size_t start = i;
      bool quoted = false;
      for (++i; i < v.size(); ++i) {
        // Skips the escaped character, so that an escaped quote does not flip the quoted state.
        if (quoted && v[i] == '\\') {
          ++i;
          continue;
        }
        if (v[i] == '"') quoted = !quoted;
        if (!quoted && v[i] == ')') break;
      }
      ++i;
      c.values = parse_in_list(v.substr(start, i - start));
    } else if (i < v.size() && v[i] == '"') {
      std::string el;
      for (++i; i < v.size() && v[i] != '"'; ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        el += v[i];
      }
      EXPECT_LT(i, v.size()) << "unterminated quote";
      ++i;
      c.values.push_back(el);
    } else {
      c.values.push_back(read_until(",)"));
    }
    out.push_back(std::move(c));
    // Only a comma may follow a condition. Anything else means that part of a value got out of its
    // quotes.
    if (i < v.size()) {
      EXPECT_EQ(v[i], ',') << "text after a condition: " << v.substr(i);
      ++i;
    }
  }
  return out;
}

// Splits at "&" and "=" before decoding, as a server does, so a=eq.x%26b%3Deq.y stays one
// parameter with the value "eq.x&b=eq.y". Order is kept and the tests index into it. A part
// without "=" is given as both name and value, and an empty query string gives one pair of empty
// strings.
std::vector<std::pair<std::string, std::string>> params(const std::string& qs) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= qs.size()) {
    auto amp = qs.find('&', start);
    auto part = qs.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = part.find('=');
    out.emplace_back(decode(part.substr(0, eq)), decode(part.substr(eq + 1)));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

const std::vector<std::string>& kHostile = tarnwick::testing::kHostileValues;

}  // namespace

// The order in the string is select, then the filters in call order, then ordering, offset and
// limit. The range 1000 to 1999 includes both ends, so the limit is 1999 - 1000 + 1 = 1000.
// maybe_single asks for two rows, enough to tell one match from several, unless a limit was
// already set.
TEST(PostgrestQuery, QueryStringPerOperator) {
  struct Case {
    const char* name;
    std::function<void(PostgrestQuery&)> build;
    const char* expected;
  };
  const Case cases[] = {
      {"default select", [](PostgrestQuery&) {}, "select=%2A"},
      {"column list with embedding",
       [](PostgrestQuery& q) {
         // White space outside double quotes is dropped, here a space and a line break with a
         // space; the next case shows that it is kept inside quotes.
         q.select("id, docket_number,\n season_ticket:wtn_notes!season_ticket_id(note_number)");
       },
       "select=id%2Cdocket_number%2Cseason_ticket%3Awtn_notes%21season_ticket_id%28note_number%29"},
      {"quoted column keeps its spaces", [](PostgrestQuery& q) { q.select("\"my col\", x"); },
       "select=%22my%20col%22%2Cx"},
      {"eq text", [](PostgrestQuery& q) { q.select("id").eq("user_id", "u-1"); }, "select=id&user_id=eq.u-1"},
      {"eq hostile text", [](PostgrestQuery& q) { q.select("id").eq("name", "O'Brien, Ltd (UK)"); },
       "select=id&name=eq.O%27Brien%2C%20Ltd%20%28UK%29"},
      {"eq plus and percent", [](PostgrestQuery& q) { q.select("id").eq("a", "50%+x"); },
       "select=id&a=eq.50%25%2Bx"},
      {"eq cannot add a parameter", [](PostgrestQuery& q) { q.select("id").eq("a", "x&b=eq.y"); },
       "select=id&a=eq.x%26b%3Deq.y"},
      {"eq non-ASCII", [](PostgrestQuery& q) { q.select("id").eq("a", "Zoë"); }, "select=id&a=eq.Zo%C3%AB"},
      {"eq number, bool, float",
       [](PostgrestQuery& q) { q.select("id").eq("n", 5).eq("f", true).eq("x", 2.5); },
       "select=id&n=eq.5&f=eq.true&x=eq.2.5"},
      {"neq", [](PostgrestQuery& q) { q.select("id").neq("note_type", "season_ticket"); },
       "select=id&note_type=neq.season_ticket"},
      {"gte timestamp keeps its plus",
       [](PostgrestQuery& q) { q.select("id").gte("created_at", "2024-03-31T10:00:00.000000+00:00"); },
       "select=id&created_at=gte.2024-03-31T10%3A00%3A00.000000%2B00%3A00"},
      {"in quotes and escapes",
       [](PostgrestQuery& q) {
         // Two layers of escaping, in this order: quote and backslash first get a backslash, then
         // the whole list is percent-encoded. So b"c is quoted as "b\"c" and sent as
         // %22b%5C%22c%22. The comma needs no backslash, as the quotes already protect it.
         q.select("id").in("id", Record{"a", "b\"c", "d\\e", ","});
       },
       "select=id&id=in.%28%22a%22%2C%22b%5C%22c%22%2C%22d%5C%5Ce%22%2C%22%2C%22%29"},
      {"in numbers",
       [](PostgrestQuery& q) {
         // Numbers are quoted like text. A list holding just the empty text is the exception to
         // the list form: in becomes eq. and not_in becomes neq., with nothing after the dot.
         q.select("id").in("n", Record{1, 2});
       },
       "select=id&n=in.%28%221%22%2C%222%22%29"},
      {"in empty list", [](PostgrestQuery& q) { q.select("id").in("id", Record::array()); },
       "select=id&id=in.%28%29"},
      {"in only the empty text", [](PostgrestQuery& q) { q.select("id").in("id", Record{""}); },
       "select=id&id=eq."},
      {"not in",
       [](PostgrestQuery& q) {
         q.select("id").not_in("status", Record{"imported", "processed"});
       },
       "select=id&status=not.in.%28%22imported%22%2C%22processed%22%29"},
      {"not in only the empty text", [](PostgrestQuery& q) { q.select("id").not_in("s", Record{""}); },
       "select=id&s=neq."},
      {"is null", [](PostgrestQuery& q) { q.select("id").is("source_wtn_id", nullptr); },
       "select=id&source_wtn_id=is.null"},
      {"is true, is text false", [](PostgrestQuery& q) { q.select("id").is("a", true).is("b", "false"); },
       "select=id&a=is.true&b=is.false"},
      {"is not null", [](PostgrestQuery& q) { q.select("id").is_not_null("dwt_id"); },
       "select=id&dwt_id=not.is.null"},
      {"order terms add up", [](PostgrestQuery& q) { q.select("id").order("priority", true).order("name"); },
       "select=id&order=priority.desc%2Cname.asc"},
      {"range by offset", [](PostgrestQuery& q) { q.select("id").range(1000, 1999); },
       "select=id&offset=1000&limit=1000"},
      {"limit", [](PostgrestQuery& q) { q.select("id").order("run_at", true).limit(5); },
       "select=id&order=run_at.desc&limit=5"},
      {"single adds nothing to the query", [](PostgrestQuery& q) { q.select("x").eq("id", "u").single(); },
       "select=x&id=eq.u"},
      {"maybe single reads two rows", [](PostgrestQuery& q) { q.select("x").eq("id", "u").maybe_single(); },
       "select=x&id=eq.u&limit=2"},
      {"maybe single keeps a given limit", [](PostgrestQuery& q) { q.select("x").limit(1).maybe_single(); },
       "select=x&limit=1"},
      {"hostile column name is encoded", [](PostgrestQuery& q) { q.select("id").eq("a&b=c", "1"); },
       "select=id&a%26b%3Dc=eq.1"},
      {"insert without select",
       [](PostgrestQuery& q) {
         // Unlike a read, a write without select() sends no select parameter.
         q.insert(Record{{"a", 1}});
       },
       ""},
      {"update with filters",
       [](PostgrestQuery& q) {
         q.update(Record{{"dwt_status", "x"}}).eq("id", "r1");
       },
       "id=eq.r1"},
      {"delete giving rows back", [](PostgrestQuery& q) { q.delete_().eq("id", "r1").select("id"); },
       "select=id&id=eq.r1"},
  };
  for (const auto& c : cases) {
    PostgrestQuery q("wtn_notes");
    c.build(q);
    EXPECT_EQ(q.query_string(), c.expected) << c.name;
  }
}

TEST(PostgrestQuery, HostileValuesReachTheServerLiterally) {
  for (const auto& v : kHostile) {
    PostgrestQuery q("t");
    q.select("id").eq("a", v).neq("b", v).gte("c", v);
    auto p = params(q.query_string());
    // One select and three filters. A value whose "&" got through unencoded would raise the count,
    // and the indexes below would no longer fit.
    ASSERT_EQ(p.size(), 4u) << v;
    EXPECT_EQ(p[1], (std::pair<std::string, std::string>{"a", "eq." + v})) << v;
    EXPECT_EQ(p[2], (std::pair<std::string, std::string>{"b", "neq." + v})) << v;
    EXPECT_EQ(p[3], (std::pair<std::string, std::string>{"c", "gte." + v})) << v;
    // Looks at the raw string, since decoding would hide a character that was sent without its
    // escape.
    EXPECT_EQ(q.query_string().find_first_of(" +#\"'(),"), std::string::npos) << v;
  }
}

TEST(PostgrestQuery, InListsParseBackToTheSameValues) {
  Record all = Record::array();
  for (const auto& v : kHostile)
    if (!v.empty()) all.push_back(v);
  std::vector<Record> lists = {all, Record{"one"}, Record{"", "x"}, Record{"a,b", "c)d", "e\"f\\"}};
  // Left out because a list of just the empty text is sent as eq. and would fail the prefix checks
  // below. The list with "" and "x" above covers the empty text as an element.
  for (const auto& v : kHostile)
    if (!v.empty()) lists.push_back(Record{v});
  for (const auto& list : lists) {
    PostgrestQuery q("t");
    q.in("x", list).not_in("y", list);
    auto p = params(q.query_string());
    // select() was not called, so the first parameter is the default select and the lists are at 1
    // and 2.
    ASSERT_EQ(p.size(), 3u);
    ASSERT_EQ(p[1].second.rfind("in.", 0), 0u);
    ASSERT_EQ(p[2].second.rfind("not.in.", 0), 0u);
    std::vector<std::string> expected;
    for (const auto& v : list) expected.push_back(v.get<std::string>());
    // 3 is the length of "in." and, in the next check, 7 that of "not.in.".
    EXPECT_EQ(parse_in_list(p[1].second.substr(3)), expected) << list.dump();
    EXPECT_EQ(parse_in_list(p[2].second.substr(7)), expected) << list.dump();
  }
}

// Inside a group, commas and parentheses are grammar, so values are quoted here even where a plain
// filter sends them bare: eq."u-1" against eq.u-1. The words after "is" stay unquoted. An in-list
// of just the empty text turns into eq or not.eq, as it does outside a group.
TEST(PostgrestQuery, OrGroupsReadAsWritten) {
  struct Case {
    const char* name;
    std::vector<tarnwick::OrCondition> conditions;
    const char* expected;  // the or= value as the server decodes it
  };
  const Case cases[] = {
      {"account filter",
       {{"user_id", "eq", "u-1"}, {"primary_admin_id", "eq", "u-1"}},
       R"((user_id.eq."u-1",primary_admin_id.eq."u-1"))"},
      {"numbers, booleans and floats are quoted too",
       {{"n", "gt", 5}, {"f", "neq", true}, {"x", "lte", 2.5}},
       R"((n.gt."5",f.neq."true",x.lte."2.5"))"},
      {"each comparison",
       {{"a", "gte", "1"}, {"b", "lt", "2"}, {"c", "like", "x*"}, {"d", "ilike", "*o'b*"}},
       R"((a.gte."1",b.lt."2",c.like."x*",d.ilike."*o'b*"))"},
      {"empty text", {{"a", "eq", ""}}, R"((a.eq.""))"},
      {"negated", {{"s", "not.eq", "x"}, {"t", "not.like", "y"}}, R"((s.not.eq."x",t.not.like."y"))"},
      {"is words stay bare",
       {{"a", "is", nullptr}, {"b", "not.is", nullptr}, {"c", "is", true}, {"d", "is", "unknown"}},
       "(a.is.null,b.not.is.null,c.is.true,d.is.unknown)"},
      {"in list", {{"id", "in", Record{"a", "b,c", 3}}}, R"((id.in.("a","b,c","3")))"},
      {"not in list", {{"id", "not.in", Record{"x\"y"}}}, R"((id.not.in.("x\"y")))"},
      {"in empty list", {{"id", "in", Record::array()}}, "(id.in.())"},
      {"in only the empty text",
       {{"id", "in", Record{""}}, {"id", "not.in", Record{""}}},
       R"((id.eq."",id.not.eq.""))"},
      {"escapes", {{"a", "eq", "q\"b\\"}}, R"((a.eq."q\"b\\"))"},
  };
  for (const auto& c : cases) {
    PostgrestQuery q("t");
    q.select("id").or_(c.conditions);
    auto p = params(q.query_string());
    ASSERT_EQ(p.size(), 2u) << c.name;
    EXPECT_EQ(p[1].first, "or") << c.name;
    EXPECT_EQ(p[1].second, c.expected) << c.name;
  }
}

// The group keeps its place in the order of the calls, between a and d, while order and limit come
// last. It also counts as a filter: without one, to_request would refuse the delete.
TEST(PostgrestQuery, OrGroupSitsAmongTheFiltersAndAllowsWrites) {
  PostgrestQuery q("t");
  q.select("id")
      .eq("a", "1")
      .or_({{"b", "eq", "2"}, {"c", "eq", "3"}})
      .in("d", Record{"4"})
      .order("e")
      .limit(2);
  EXPECT_EQ(q.query_string(),
            "select=id&a=eq.1&or=%28b.eq.%222%22%2Cc.eq.%223%22%29&d=in.%28%224%22%29&order=e.asc&limit=2");
  auto r = PostgrestQuery("t").delete_().or_({{"id", "eq", "x"}}).to_request("http://127.0.0.1:1");
  EXPECT_EQ(r.method, "DELETE");
  EXPECT_EQ(r.url, "http://127.0.0.1:1/rest/v1/t?or=%28id.eq.%22x%22%29");
}

TEST(PostgrestQuery, HostileValuesInAnOrGroupStayInTheirCondition) {
  for (const auto& v : kHostile) {
    // Covers plain, pattern and negated operators, because the value must be quoted the same way
    // after each.
    for (const char* op : {"eq", "neq", "ilike", "not.eq"}) {
      PostgrestQuery q("t");
      // The hostile value stands in the first, a middle and a list position, with a fixed
      // condition last. If it broke out anywhere, the parser would find other conditions than
      // these four. The "z" keeps the list in its in form when the value is empty.
      q.select("id").or_({{"a", op, v}, {"b", "eq", v}, {"c", "in", Record{v, "z"}}, {"d", "is", nullptr}});
      const std::string qs = q.query_string();
      EXPECT_EQ(qs.find_first_of(" +#\"'(),"), std::string::npos) << v;
      auto p = params(qs);
      ASSERT_EQ(p.size(), 2u) << v;
      ASSERT_EQ(p[1].first, "or");
      const std::vector<Condition> expected = {
          {"a", op, {v}}, {"b", "eq", {v}}, {"c", "in", {v, "z"}}, {"d", "is", {"null"}}};
      EXPECT_EQ(parse_or_group(p[1].second), expected) << op << " " << v;
    }
  }
}

// Bad arguments are refused by the building call itself. A missing filter on an update or delete
// is refused by to_request, since a filter may still be added until then, and a missing runner by
// execute.
TEST(PostgrestQuery, RefusesWhatWouldChangeMeaning) {
  struct Case {
    const char* name;
    std::function<void()> f;
  };
  const Case cases[] = {
      {"null eq", [] { PostgrestQuery("t").eq("a", nullptr); }},
      {"null in element",
       [] {
         // The whole list is refused, not just the null element.
         PostgrestQuery("t").in("a", Record{"x", nullptr});
       }},
      {"in needs a list", [] { PostgrestQuery("t").in("a", "x"); }},
      {"is with another word", [] { PostgrestQuery("t").is("a", "null&x=1"); }},
      {"empty column", [] { PostgrestQuery("t").eq("", "x"); }},
      {"bad range", [] { PostgrestQuery("t").range(10, 5); }},
      {"negative limit", [] { PostgrestQuery("t").limit(-1); }},
      {"update of every row",
       [] {
         // Without a filter the update would reach the entire table.
         PostgrestQuery("t").update(Record{{"a", 1}}).to_request("http://127.0.0.1:1");
       }},
      {"delete of every row", [] { PostgrestQuery("t").delete_().to_request("http://127.0.0.1:1"); }},
      {"no runner", [] { PostgrestQuery("t").execute(); }},
      {"or of nothing", [] { PostgrestQuery("t").or_({}); }},
      {"or with an empty column",
       [] {
         PostgrestQuery("t").or_({{"", "eq", "x"}});
       }},
      {"or column with grammar",
       [] {
         // Column names stand unquoted in a group, so this one would be read as further
         // conditions. In a plain filter a strange name is percent-encoded instead and accepted.
         PostgrestQuery("t").or_({{"a,b.eq.1", "eq", "x"}});
       }},
      {"or column with a paren",
       [] {
         PostgrestQuery("t").or_({{"a)", "eq", "x"}});
       }},
      {"or column with a quote",
       [] {
         PostgrestQuery("t").or_({{"a\"", "eq", "x"}});
       }},
      {"or unknown operator",
       [] {
         PostgrestQuery("t").or_({{"a", "cs", "x"}});
       }},
      {"or operator with a value in it",
       [] {
         // Operators are matched as whole words with an optional "not." in front, so a value
         // cannot be slipped in through the operator.
         PostgrestQuery("t").or_({{"a", "eq.x", "y"}});
       }},
      {"or bare not",
       [] {
         PostgrestQuery("t").or_({{"a", "not.", "x"}});
       }},
      {"or null value",
       [] {
         PostgrestQuery("t").or_({{"a", "eq", nullptr}});
       }},
      {"or is with another word",
       [] {
         // Values after "is" are written without quotes, so only known words may pass; this text
         // would otherwise add a condition on b.
         PostgrestQuery("t").or_({{"a", "is", "null,b.eq.1"}});
       }},
      {"or in without a list",
       [] {
         PostgrestQuery("t").or_({{"a", "in", "x"}});
       }},
      {"or null in-list element",
       [] {
         PostgrestQuery("t").or_({{"a", "in", Record{"x", nullptr}}});
       }},
  };
  for (const auto& c : cases) {
    // std::invalid_argument is itself a std::logic_error, so both handlers mean a refusal. Another
    // exception type is not caught here and fails the test.
    bool threw = false;
    try {
      c.f();
    } catch (const std::invalid_argument&) {
      threw = true;
    } catch (const std::logic_error&) {
      threw = true;
    }
    EXPECT_TRUE(threw) << c.name;
  }
}

// single() changes the Accept header, not the URL, and so asks the server for an object in place
// of an array. The three writes ask for the changed rows through Prefer. Content-Type is expected
// just where there is a body, so the delete has none.
TEST(PostgrestQuery, RequestShapePerAction) {
  const std::string base = "http://127.0.0.1:5555";
  struct Case {
    const char* name;
    std::function<PostgrestQuery()> build;
    const char* method;
    const char* url;
    const char* accept;
    const char* prefer;
    const char* body;
  };
  const Case cases[] = {
      {"select", [] { return PostgrestQuery("wtn_notes").select("id").eq("id", "1"); }, "GET",
       "/rest/v1/wtn_notes?select=id&id=eq.1", "application/json", "", ""},
      {"single", [] { return PostgrestQuery("a_tw_profiles").select("id").eq("id", "1").single(); }, "GET",
       "/rest/v1/a_tw_profiles?select=id&id=eq.1", "application/vnd.pgrst.object+json", "", ""},
      {"insert",
       [] {
         return PostgrestQuery("tw_dockets").insert(Record{{"a", "ü"}});
       },
       "POST", "/rest/v1/tw_dockets", "application/json", "return=representation", R"({"a":"ü"})"},
      {"update",
       [] {
         return PostgrestQuery("tw_dockets").update(Record{{"a", 1}}).eq("id", "x");
       },
       "PATCH", "/rest/v1/tw_dockets?id=eq.x", "application/json", "return=representation", R"({"a":1})"},
      {"delete", [] { return PostgrestQuery("tw_dockets").delete_().in("id", Record{"x"}); }, "DELETE",
       "/rest/v1/tw_dockets?id=in.%28%22x%22%29", "application/json", "return=representation", ""},
  };
  for (const auto& c : cases) {
    auto r = c.build().to_request(base);
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.url, base + c.url) << c.name;
    // Gives the empty string for a missing header, which is how the table expresses that no Prefer
    // or Content-Type was set. Names are compared with their case.
    auto h = [&r](const char* n) {
      for (const auto& [k, v] : r.headers)
        if (k == n) return v;
      return std::string();
    };
    EXPECT_EQ(h("Accept"), c.accept) << c.name;
    EXPECT_EQ(h("Prefer"), c.prefer) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(h("Content-Type"), std::string(c.body).empty() ? "" : "application/json") << c.name;
  }
}

// A row as wide as a 100,000-column export comes back whole and in column order.
TEST(PostgrestQuery, ResultOfAWideRowKeepsItsColumns) {
  constexpr int kCols = 100000;
  std::string body = "[{";
  // The names count down from c100000 to c1 while the values count up from 0. A container that
  // sorted its keys would return another order and fail the check below.
  for (int i = 0; i < kCols; ++i) {
    if (i) body += ',';
    body += "\"c" + std::to_string(kCols - i) + "\":" + std::to_string(i);
  }
  // Repeats the name c1, which the loop already wrote with the value 99999. The repeat must
  // replace that value without adding a column, so the size stays at 100000.
  body += ",\"c1\":\"last\"}]";
  Response resp;
  resp.status = 200;
  resp.body = body;
  // single() also takes the one row out of the surrounding array.
  const Record row = PostgrestQuery("t").single().result_of(resp);
  ASSERT_TRUE(row.is_object());
  ASSERT_EQ(row.size(), static_cast<std::size_t>(kCols));
  int i = 0;
  for (auto it = row.begin(); it != row.end(); ++it, ++i) {
    // At i = 0 the name is c100000 and at i = 99999 it is c1, the one column whose value came from
    // the repeat.
    ASSERT_EQ(it.key(), "c" + std::to_string(kCols - i));
    if (i == kCols - 1)
      ASSERT_EQ(it.value(), "last");
    else
      ASSERT_EQ(it.value(), i);
  }
}

// An empty 204 counts as no rows. Single accepts a bare object or an array of one row; with no
// rows it fails with status 406 and PGRST116, as when the server itself reports it. MaybeSingle
// gives null for no rows and an error for two. A page that is not JSON is an error even with
// status 200, which the error then carries.
TEST(PostgrestQuery, ResultOfAnswers) {
  auto resp = [](int status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  struct Case {
    const char* name;
    PostgrestQuery::Cardinality card;
    Response resp;
    Record expected;  // discarded: expect a BackendError
    int error_status;
    const char* error_text;
  };
  // Marks the cases that must throw. Null would not do as a mark, because it is the proper result
  // of maybe_single without a row.
  const Record fail = Record::value_t::discarded;
  const Case cases[] = {
      {"rows", PostgrestQuery::Cardinality::Many, resp(200, R"([{"a":1},{"a":2}])"),
       J(R"([{"a":1},{"a":2}])"), 0, ""},
      {"no rows", PostgrestQuery::Cardinality::Many, resp(200, "[]"), Record::array(), 0, ""},
      {"204", PostgrestQuery::Cardinality::Many, resp(204, ""), Record::array(), 0, ""},
      {"single object", PostgrestQuery::Cardinality::Single, resp(200, R"({"a":1})"), J(R"({"a":1})"), 0, ""},
      {"single from one-row array", PostgrestQuery::Cardinality::Single, resp(200, R"([{"a":1}])"),
       J(R"({"a":1})"), 0, ""},
      {"single none", PostgrestQuery::Cardinality::Single, resp(200, "[]"), fail, 406, "PGRST116"},
      {"single 406 from server", PostgrestQuery::Cardinality::Single,
       resp(
           406,
           R"({"code":"PGRST116","details":"The result contains 0 rows","hint":null,"message":"Cannot coerce the result to a single JSON object"})"),
       fail, 406, "Cannot coerce the result to a single JSON object (HTTP 406, PGRST116)"},
      {"maybe none", PostgrestQuery::Cardinality::MaybeSingle, resp(200, "[]"), nullptr, 0, ""},
      {"maybe one", PostgrestQuery::Cardinality::MaybeSingle, resp(200, R"([{"a":1}])"), J(R"({"a":1})"), 0,
       ""},
      {"maybe two", PostgrestQuery::Cardinality::MaybeSingle, resp(200, R"([{"a":1},{"a":2}])"), fail, 406,
       "2 rows"},
      {"constraint", PostgrestQuery::Cardinality::Many,
       resp(
           409,
           R"({"code":"23505","details":"Key (id)=(1) already exists.","hint":null,"message":"duplicate key value violates unique constraint \"x_pkey\""})"),
       fail, 409, "duplicate key value violates unique constraint \"x_pkey\" (HTTP 409, 23505)"},
      {"expired", PostgrestQuery::Cardinality::Many,
       resp(401, R"({"code":"PGRST303","message":"JWT expired"})"), fail, 401,
       "JWT expired (HTTP 401, PGRST303)"},
      {"gateway without code", PostgrestQuery::Cardinality::Many,
       resp(401, R"({"message":"Invalid API key"})"), fail, 401, "Invalid API key (HTTP 401)"},
      {"HTML error page", PostgrestQuery::Cardinality::Many, resp(502, "<html>Bad gateway</html>"), fail, 502,
       "Unexpected answer from the backend (HTTP 502)"},
      {"HTML with 200", PostgrestQuery::Cardinality::Many, resp(200, "<html></html>"), fail, 200,
       "not be read as JSON"},
  };
  for (const auto& c : cases) {
    // Many needs no call, as it is what a new query starts with.
    PostgrestQuery q("t");
    if (c.card == PostgrestQuery::Cardinality::Single) q.single();
    if (c.card == PostgrestQuery::Cardinality::MaybeSingle) q.maybe_single();
    if (c.expected.is_discarded()) {
      try {
        q.result_of(c.resp);
        // Reached when result_of returns normally; without it a missing error would pass
        // unnoticed.
        ADD_FAILURE() << c.name << ": no error";
      } catch (const BackendError& e) {
        EXPECT_EQ(e.status(), c.error_status) << c.name;
        // Looks for a part of the text, so a case may name just the code, such as PGRST116, or the
        // row count.
        EXPECT_NE(std::string(e.what()).find(c.error_text), std::string::npos) << c.name << ": " << e.what();
      }
    } else {
      EXPECT_EQ(q.result_of(c.resp), c.expected) << c.name;
    }
  }
}
