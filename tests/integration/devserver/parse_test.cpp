// The PostgREST grammar: select lists, filters, in-lists, logic trees, order, paging.

#include <gtest/gtest.h>

#include "pgrst_parse.h"
#include "url.h"

using namespace devserver;

// Plus signs and escapes are decoded in one pass: "a%2Bb+c" gives "a+b c", where decoding the
// escape first would turn both into blanks. A name ends at the first "=", so "a=b=c" is a with
// "b=c". Empty pieces between "&" vanish, while a bare name stays with an empty value.
TEST(QueryString, DecodesPercentAndPlusAndKeepsBrokenEscapes) {
  struct Case {
    std::string raw;
    QueryParams want;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"x=eq.a%2Bb+c", {{"x", "eq.a+b c"}}},
      {"k=%E2%82%AC%zz%4", {{"k", "\xE2\x82\xAC%zz%4"}}},
      {"&&only&v=", {{"only", ""}, {"v", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query_string(c.raw), c.want) << c.raw;
}

TEST(Utf8, AcceptsValidAndRefusesBrokenText) {
  EXPECT_TRUE(is_sql_text("plain"));
  EXPECT_TRUE(is_sql_text("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  // The explicit length keeps the zero byte in the string; without it the text would end after
  // "a". PostgreSQL text cannot hold a zero byte, so it is refused although it is valid UTF-8.
  EXPECT_FALSE(is_sql_text(std::string("a\0b", 3)));
  EXPECT_FALSE(is_sql_text("\xC3"));              // truncated
  EXPECT_FALSE(is_sql_text("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_sql_text("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_sql_text("\xF4\x90\x80\x80"));  // past U+10FFFF
}

// Inside quotes a backslash makes the next character literal, whichever it is, so "\x" yields x.
// An empty list and a list with one empty string differ: () has no element, ("") has one.
TEST(InList, FollowsPostgrestQuoting) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"()", {}},
      {"(a,b)", {"a", "b"}},
      {"( a,b)", {"a", "b"}},   // space after "(" skipped
      {"(a, b)", {"a", " b"}},  // other spaces belong to the element
      {R"~(("a,b","c)d"))~", {"a,b", "c)d"}},
      {R"~(("q\"uote","back\\slash","\x"))~", {"q\"uote", "back\\slash", "x"}},
      {R"~((Double"Quote))~", {"Double\"Quote"}},  // unquoted quotes are literal
      {R"~(("ab"c,d))~", {"\"ab\"c", "d"}},        // a quote not closing the element
      {R"~((""))~", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_in_list(c.text), c.want) << c.text;
  // These lack the opening bracket, lack the closing one, carry text after it, or leave a quote
  // open.
  for (std::string bad : {"a,b", "(a,b", "(a)x", R"~(("open))~"})
    EXPECT_THROW(parse_in_list(bad), ParseError) << bad;
}

// After an optional "not." the operator ends at the next dot, and what follows is taken whole:
// "eq.a.b,c(d)" compares with "a.b,c(d)". Only "in" fills the list, and it leaves the value empty.
// "is" lowers its keyword, and the asterisks of "like" are passed on unchanged.
TEST(Filter, SplitsNegationOperatorAndValueTakingTheRestLiterally) {
  struct Case {
    std::string field, value;
    bool negate;
    std::string op, want_value;
    std::vector<std::string> list;
  } cases[] = {
      {"id", "eq.5", false, "eq", "5", {}},
      {"name", "eq.a.b,c(d)\"e", false, "eq", "a.b,c(d)\"e", {}},
      {"name", "neq.", false, "neq", "", {}},
      {"status", "not.in.(imported,processed)", true, "in", "", {"imported", "processed"}},
      {"x", "is.NULL", false, "is", "null", {}},
      {"x", "not.is.null", true, "is", "null", {}},
      {"created_at", "gte.2025-01-01T00:00:00+00:00", false, "gte", "2025-01-01T00:00:00+00:00", {}},
      {"name", "like.*abc*", false, "like", "*abc*", {}},
  };
  for (const auto& c : cases) {
    Filter f = parse_filter(c.field, c.value);
    EXPECT_EQ(f.field.name, c.field);
    EXPECT_EQ(f.negate, c.negate) << c.value;
    EXPECT_EQ(f.op, c.op) << c.value;
    EXPECT_EQ(f.value, c.want_value) << c.value;
    EXPECT_EQ(f.list, c.list) << c.value;
  }
}

// An operator outside the supported set is an error and never falls back to a plain comparison.
// That holds for fts and eq(any) too, which PostgREST itself knows.
TEST(Filter, RefusesUnknownOperatorsAndShapes) {
  for (std::string v : {"5", "equals.5", "is.maybe", "in.5", "eq(any).{1,2}", "fts.word", ""})
    EXPECT_THROW(parse_filter("id", v), ParseError) << v;
}

TEST(Filter, ReadsJsonPathsInTheKey) {
  Filter f = parse_filter("mapped_data->>company_name", "eq.Acme");
  EXPECT_EQ(f.field.name, "mapped_data");
  ASSERT_EQ(f.field.path.size(), 1u);
  EXPECT_TRUE(f.field.path[0].as_text);
  EXPECT_EQ(f.field.path[0].key, "company_name");
  // Each arrow adds one step. Only ->> asks for text, and a step made of digits is an array index:
  // items is a key, 0 an index, and name a key read as text.
  Filter g = parse_filter("doc->items->0->>name", "eq.x");
  ASSERT_EQ(g.field.path.size(), 3u);
  EXPECT_FALSE(g.field.path[0].as_text);
  EXPECT_TRUE(g.field.path[1].is_index);
  EXPECT_TRUE(g.field.path[2].as_text);
}

TEST(Select, ParsesColumnsAliasesPathsCastsAndEmbeds) {
  // Commas inside brackets belong to the embed, so this splits into 7 items and not more. A single
  // colon ends an alias while a double one starts a cast, which is why n:row_number::text has
  // both.
  auto items = parse_select(
      "*,season_ticket:season_ticket_id(id,note_number),producer:producer_customer_id(*),"
      "st:wtn_notes!season_ticket_id(note_number),company:mapped_data->>company_name,"
      "n:row_number::text,kids!inner(a)");
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].kind, SelectItem::Kind::Star);
  EXPECT_EQ(items[1].kind, SelectItem::Kind::Embed);
  EXPECT_EQ(items[1].alias, "season_ticket");
  EXPECT_EQ(items[1].relation, "season_ticket_id");
  ASSERT_EQ(items[1].children.size(), 2u);
  EXPECT_EQ(items[1].children[1].field.name, "note_number");
  EXPECT_EQ(items[2].children.at(0).kind, SelectItem::Kind::Star);
  EXPECT_EQ(items[3].relation, "wtn_notes");
  EXPECT_EQ(items[3].hint, "season_ticket_id");
  EXPECT_EQ(items[4].kind, SelectItem::Kind::Column);
  EXPECT_EQ(items[4].alias, "company");
  EXPECT_EQ(items[4].field.name, "mapped_data");
  EXPECT_EQ(items[4].field.path.at(0).key, "company_name");
  EXPECT_EQ(items[5].cast, "text");
  // After "!" the word inner is a join flag, whereas another word, as in
  // wtn_notes!season_ticket_id, is the hint that picks the relationship.
  EXPECT_TRUE(items[6].inner);
  EXPECT_TRUE(items[6].hint.empty());
}

// Within quotes the comma, the bracket and the escaped quote are part of the name, so only the
// last comma separates items.
TEST(Select, QuotedNamesKeepReservedCharacters) {
  auto items = parse_select(R"~("a,b":"c\"d(e)",x)~");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].alias, "a,b");
  EXPECT_EQ(items[0].field.name, "c\"d(e)");
}

TEST(Select, RefusesMalformedLists) {
  for (std::string bad :
       {"", "a,,b", "a,", "emb(a", "emb(a))", "a:", ":a", "a::", "...spread(a)", "e!h1!h2(a)", "a b c)"})
    EXPECT_THROW(parse_select(bad), ParseError) << bad;
}

// Children are filters or nested groups, in the order written; std::get throws if one is of the
// other kind. Unlike in a plain filter, a value here has to be quoted to hold a comma or bracket,
// since those end an element: "a,b)" arrives without its quotes.
TEST(Logic, ParsesNestedTreesWithQuotedValues) {
  LogicTree t = parse_logic(
      false, false,
      R"~((user_id.eq.u1,primary_admin_id.eq.u1,and(a.gte.1,b.not.in.(x,"y,z")),name.eq."a,b)"))~");
  ASSERT_EQ(t.children.size(), 4u);
  const auto& f0 = std::get<Filter>(t.children[0]);
  EXPECT_EQ(f0.field.name, "user_id");
  EXPECT_EQ(f0.value, "u1");
  const auto& sub = std::get<std::shared_ptr<LogicTree>>(t.children[2]);
  EXPECT_TRUE(sub->is_and);
  const auto& in = std::get<Filter>(sub->children[1]);
  EXPECT_TRUE(in.negate);
  EXPECT_EQ(in.list, (std::vector<std::string>{"x", "y,z"}));
  EXPECT_EQ(std::get<Filter>(t.children[3]).value, "a,b)");
}

// A group needs at least one condition, and a trailing comma counts as an empty one.
TEST(Logic, RefusesMalformedTrees) {
  for (std::string bad : {"a.eq.1", "(a.eq.1", "(a.eq.1))", "(a.zz.1)", "(a)", "()", "(a.eq.1,)"})
    EXPECT_THROW(parse_logic(false, false, bad), ParseError) << bad;
}

TEST(Order, ReadsDirectionsAndNullPlacement) {
  auto terms = parse_order("priority.desc,name,created_at.asc.nullsfirst,x.nullslast");
  ASSERT_EQ(terms.size(), 4u);
  EXPECT_TRUE(terms[0].desc);
  EXPECT_FALSE(terms[1].desc);
  // No placement given is kept apart from "nullslast", so an unset value can leave the choice to
  // the database's default.
  EXPECT_FALSE(terms[1].nulls_first.has_value());
  EXPECT_TRUE(*terms[2].nulls_first);
  EXPECT_FALSE(*terms[3].nulls_first);
  for (std::string bad : {"a.up", "a.desc.asc", "", "a,", "emb(col).desc"})
    EXPECT_THROW(parse_order(bad), ParseError) << bad;
}

// A prefix such as "emb." sends a parameter to that embed's options; without one it goes to the
// root, stored under the empty name. Reserved names do not become filters: of the root parameters
// only status counts as one, and apikey is dropped although its value has no operator.
TEST(Query, SortsParametersIntoNodes) {
  ParsedQuery q = parse_query({{"select", "id,emb:fk(x)"},
                               {"status", "in.(staged,approved)"},
                               {"order", "created_at.desc"},
                               {"limit", "300"},
                               {"offset", "10"},
                               {"or", "(user_id.eq.a,primary_admin_id.eq.a)"},
                               {"emb.limit", "2"},
                               {"emb.x", "eq.1"},
                               {"emb.not.or", "(x.eq.1,x.eq.2)"},
                               {"apikey", "ignored"},
                               {"columns", "a,\"b c\""}});
  const NodeOptions& root = q.nodes.at("");
  EXPECT_EQ(root.filters.size(), 1u);
  EXPECT_EQ(root.trees.size(), 1u);
  EXPECT_EQ(*root.limit, 300);
  EXPECT_EQ(*root.offset, 10);
  const NodeOptions& emb = q.nodes.at("emb");
  EXPECT_EQ(*emb.limit, 2);
  EXPECT_EQ(emb.filters.size(), 1u);
  ASSERT_EQ(emb.trees.size(), 1u);
  EXPECT_TRUE(emb.trees[0].negate);
  EXPECT_EQ(*q.columns, (std::vector<std::string>{"a", "b c"}));
}

// The last limit would fit a 64-bit integer and is still refused, so paging numbers have a lower
// ceiling than that.
TEST(Query, RefusesBadPagingAndNamelessParameters) {
  for (auto p : std::vector<QueryParams>{{{"limit", "-1"}},
                                         {{"limit", "abc"}},
                                         {{"offset", "1e3"}},
                                         {{"", "eq.1"}},
                                         {{"limit", "99999999999999"}}})
    EXPECT_THROW(parse_query(p), ParseError) << p[0].first << "=" << p[0].second;
}
