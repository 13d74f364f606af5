/*
 * Holds the JSON reader and writer to what the library behind Record does: the same text is read
 * both ways, and the results or the errors must agree. exactly_equal compares two trees more
 * strictly than Record's own ==, and nested builds inputs on either side of the depth limit. Where
 * the library cannot serve as the reference, for text that is too deep or too wide, the tests
 * state the expected outcome themselves. The last two tests turn to append_json, whose output must
 * match the library's dump byte for byte.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <typeinfo>

using tarnwick::parse_record;
using tarnwick::parse_record_or_throw;
using tarnwick::Record;

// The limit as an int, to suit the signed depths and loops below. Text with kDeepest open levels
// must still be read; one level more must be refused.
constexpr int kDeepest = static_cast<int>(tarnwick::kMaxJsonDepth);

namespace {

// Equal in type (integer, unsigned, float ...), key order and value; Record's
// own == takes 1 and 1.0, or {"a","b"} and {"b","a"} as different only sometimes.
::testing::AssertionResult exactly_equal(const Record& a, const Record& b, const std::string& at = "$") {
  // Types come first, so the branches below need to ask only a what it is: b is then an object or
  // an array too.
  if (a.type() != b.type())
    return ::testing::AssertionFailure() << at << ": type " << a.type_name() << " vs " << b.type_name()
                                         << " (" << a.dump() << " vs " << b.dump() << ")";
  if (a.is_object()) {
    if (a.size() != b.size())
      return ::testing::AssertionFailure() << at << ": " << a.size() << " vs " << b.size() << " keys";
    auto ia = a.begin();
    auto ib = b.begin();
    // Both objects are walked in step, which compares the key order as well. Only ia is checked
    // for the end, so the size check above must stay in front.
    for (; ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key())
        return ::testing::AssertionFailure() << at << ": key " << ia.key() << " vs " << ib.key();
      // The path grows with each level, and the first failure is passed up unchanged. For
      // {"a":[1,2]} against {"a":[1,3]} the message reads "$.a[1]: 2 vs 3".
      if (auto r = exactly_equal(ia.value(), ib.value(), at + "." + ia.key()); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (a.is_array()) {
    if (a.size() != b.size())
      return ::testing::AssertionFailure() << at << ": " << a.size() << " vs " << b.size() << " items";
    for (std::size_t i = 0; i < a.size(); ++i)
      if (auto r = exactly_equal(a[i], b[i], at + "[" + std::to_string(i) + "]"); !r) return r;
    return ::testing::AssertionSuccess();
  }
  // Objects and arrays have returned by now, so this compares plain values of one and the same
  // type.
  if (a != b) return ::testing::AssertionFailure() << at << ": " << a.dump() << " vs " << b.dump();
  return ::testing::AssertionSuccess();
}

// Puts depth copies of open before inner and as many of close after it: nested(2, "[", "]", "1")
// gives [[1]]. An inner that is itself {} or [] adds a level that depth does not count. An empty
// close leaves the text unfinished.
std::string nested(int depth, const std::string& open, const std::string& close, const std::string& inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

}  // namespace

TEST(ParseRecord, ValidTextReadsAsTheLibraryReadsIt) {
  struct Case {
    const char* name;
    std::string text;
    std::string dump;  // compact, UTF-8 as is; empty: only compared with the library
  };
  // The three deepest cases all end exactly at the limit. The two with objects pass kDeepest - 1,
  // because their inner {} or [] is the last level.
  const Case cases[] = {
      {"empty object", "{}", "{}"},
      {"empty array", "[]", "[]"},
      {"keys keep text order", " \n\t{\"z\":1,\"a\":[true,false,null],\"m\":{\"y\":\"x\",\"b\":-0.5}} \r\n",
       R"({"z":1,"a":[true,false,null],"m":{"y":"x","b":-0.5}})"},
      {"repeated key: first place, last value", R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {"repeated key replaces an object by text", R"({"k":{"x":1},"j":0,"k":"s"})", R"({"k":"s","j":0})"},
      {"repeated key inside the replacing object", R"({"k":1,"k":{"a":1,"b":2,"a":3}})",
       R"({"k":{"a":3,"b":2}})"},
      {"same key in sibling objects", R"([{"a":1},{"a":2,"b":{"a":3}}])", R"([{"a":1},{"a":2,"b":{"a":3}}])"},
      {"repeated key holding arrays of objects", R"({"r":[{"a":1,"a":2},{"b":1}],"x":0,"r":[{"c":1}]})",
       R"({"r":[{"c":1}],"x":0})"},
      {"empty key", R"({"":1,"a":{"":[]}})", R"({"":1,"a":{"":[]}})"},
      {"escapes and surrogate pairs", R"({"\u00e9":"\ud83d\ude00","t":"a\"b\\c\/d\n\u0000e"})",
       std::string("{\"\xC3\xA9\":\"\xF0\x9F\x98\x80\",\"t\":\"a\\\"b\\\\c/d\\n\\u0000e\"}")},
      {"raw UTF-8", "[\"Zo\xC3\xAB \xE6\x9D\xB1\"]", "[\"Zo\xC3\xAB \xE6\x9D\xB1\"]"},
      {"number kinds", "[0,-1,18446744073709551615,-9223372036854775808,1.0,1e2,2.5E-3,-0.0]",
       "[0,-1,18446744073709551615,-9223372036854775808,1.0,100.0,0.0025,-0.0]"},
      {"integer past 64 bits reads as a float", "[18446744073709551616]", "[1.8446744073709552e+19]"},
      {"text alone", R"("x")", R"("x")"},
      {"number alone", "42", "42"},
      {"null alone", " null ", "null"},
      {"deepest arrays read", nested(kDeepest, "[", "]", "1"), ""},
      {"deepest objects read", nested(kDeepest - 1, "{\"a\":", "}", "{}"), ""},
      {"deep objects with repeated keys", nested(kDeepest - 1, "{\"a\":0,\"a\":", "}", "[]"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Record library = Record::parse(c.text);
    auto got = parse_record(c.text);
    // ASSERT rather than EXPECT, since the lines below dereference got, which must not be empty.
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(exactly_equal(*got, library));
    if (!c.dump.empty()) {
      EXPECT_EQ(got->dump(), c.dump);
    }
    EXPECT_TRUE(exactly_equal(parse_record_or_throw(c.text), library));
  }
}

// The first five characters are [1,2] and stand alone as valid text. With four the closing bracket
// lies just past the view, so a reader that ran on would wrongly succeed. The whole buffer fails
// because an unfinished object follows the array.
TEST(ParseRecord, ReadsOnlyTheGivenView) {
  const std::string buffer = "[1,2]{\"x\":";
  const std::string_view view(buffer.data(), 5);
  // Plain == here: the reader keeps 1 and 2 as unsigned, while these int literals make signed
  // numbers, which exactly_equal would refuse.
  EXPECT_EQ(parse_record(view), Record::array({1, 2}));
  EXPECT_FALSE(parse_record(std::string_view(buffer.data(), 4)).has_value());
  EXPECT_FALSE(parse_record(std::string_view(buffer)).has_value());
}

TEST(ParseRecord, InvalidTextGivesNothingOrTheLibrarysOwnError) {
  // The 200 arrays with a surplus bracket must stay within the depth limit, or the error would be
  // the one for depth and not the library's. The last case adds its NUL as a one-character
  // std::string, because a plain literal would end there.
  const std::string cases[] = {
      "",
      " \n",
      "{",
      "}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "tru",
      "1 2",
      "{} x",
      "{\"a\":1}{",
      "'x'",
      "\"\xFF\"",
      "\"a\nb\"",
      "\"\\ud800\"",
      "\"\\x41\"",
      "// note\n1",
      "[NaN]",
      "[1e400]",
      "[-1e400]",
      "01",
      nested(200, "[", "]", "") + "]",
      "{\"a\":" + std::string(1, '\0') + "1}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, 40)));
    EXPECT_FALSE(parse_record(text).has_value());
    int library_id = 0;
    std::string library_what;
    // Keeps the dynamic type of the library's exception for the comparison below. The pointer
    // outlives the caught exception because type_info objects last as long as the program.
    const std::type_info* library_type = nullptr;
    try {
      const Record read = Record::parse(text);
      ADD_FAILURE() << "the library read it: " << read.dump();
    } catch (const Record::exception& e) {
      library_id = e.id;
      library_what = e.what();
      library_type = &typeid(e);
    }
    try {
      const Record read = parse_record_or_throw(text);
      ADD_FAILURE() << "no error: " << read.dump();
    } catch (const Record::exception& e) {
      EXPECT_EQ(e.id, library_id);
      EXPECT_EQ(std::string(e.what()), library_what);
      // The pointer is still null if the library threw nothing, so this has to come before the
      // dereference.
      ASSERT_NE(library_type, nullptr);
      EXPECT_TRUE(typeid(e) == *library_type) << typeid(e).name() << " vs " << library_type->name();
    }
  }
}

// A staged row from a very wide CSV export, as the backend sends it back. The
// library's reader needs minutes for this; bench_json shows the growth.
TEST(ParseRecord, WideObjectKeepsEveryKeyInPlace) {
  constexpr int kKeys = 100000;
  std::string text = "[{\"id\":\"r1\",\"raw_data\":{";
  Record raw = Record::object();
  // Appending to the underlying vector skips the ordered map's search for an equal key, which
  // would make building this many entries quadratic. Nothing then stops a duplicate, so the loop
  // must produce distinct keys.
  auto& items = static_cast<Record::object_t::Container&>(raw.get_ref<Record::object_t&>());
  // 7919 shares no factor with 100000, so the products modulo kKeys hit each number once: col_0,
  // col_7919, col_15838 and so on. The largest product, 99999 * 7919, still fits in an int.
  for (int i = 0; i < kKeys; ++i) {
    // Neither sorted nor reverse-sorted: a map-backed reader would reorder them.
    const std::string key = "col_" + std::to_string((i * 7919) % kKeys);
    if (i) text += ',';
    text += "\"" + key + "\":";
    if (i % 3 == 0) {
      text += std::to_string(i);
      items.emplace_back(key, static_cast<std::uint64_t>(i));  // the reader keeps positive integers unsigned
    } else if (i % 3 == 1) {
      text += "\"v" + std::to_string(i) + "\"";
      items.emplace_back(key, "v" + std::to_string(i));
    } else {
      text += "null";
      items.emplace_back(key, nullptr);
    }
  }
  // Every thousandth key again: it keeps its place and takes the new value.
  for (int i = 0; i < kKeys; i += 1000) {
    const std::string key = "col_" + std::to_string((i * 7919) % kKeys);
    text += ",\"" + key + "\":[true]";
    // Entries were appended in the order of i, so i is also the position of its key: for i = 1000
    // the key is col_19000, at items[1000].
    items[static_cast<std::size_t>(i)].second = Record::array({true});
  }
  text += "}}]";
  // Copies raw, so the changes made through items must be finished by now.
  const Record expected = Record::array({Record{{"id", "r1"}, {"raw_data", raw}}});

  auto got = parse_record(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(exactly_equal(*got, expected));
  EXPECT_TRUE(exactly_equal(parse_record_or_throw(text), expected));
}

// Hostile files: text nested past the limit is refused before anything
// recursive (a copy, a dump, a comparison) could overflow the stack.
TEST(ParseRecord, TooDeepTextIsRefused) {
  struct Case {
    const char* name;
    std::string text;
  };
  // An enclosing object or an inner {} counts as a level, so those cases need only kDeepest more
  // to go one too far. The arrays that are never closed must report the depth too, not the missing
  // brackets.
  const Case cases[] = {
      {"one array past the limit", nested(kDeepest + 1, "[", "]", "1")},
      {"one object past the limit", nested(kDeepest, "{\"a\":", "}", "{}")},
      {"60,000 arrays", nested(60000, "[", "]", "")},
      {"60,000 objects", nested(60000, "{\"k\":", "}", "null")},
      {"60,000 arrays, never closed", nested(60000, "[", "", "")},
      {"deep inside a wide object", "{\"a\":1,\"b\":" + nested(kDeepest, "[", "]", "") + "}"},
      {"settings with a deep value", "{\"watch_folder\":\"C:/x\",\"x\":" + nested(60000, "[", "]", "") + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_record(c.text).has_value());
    EXPECT_THROW((void)parse_record_or_throw(c.text), tarnwick::JsonTooDeep);
  }
  // Siblings do not add up: many shallow arrays side by side are fine.
  std::string wide = "[";
  // With the outer array each sibling reaches the limit exactly. A depth count that was not
  // lowered at a closing bracket would fail at the second one.
  for (int i = 0; i < 200; ++i) wide += (i ? "," : "") + nested(kDeepest - 1, "[", "]", "");
  wide += "]";
  const auto read = parse_record(wide);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), 200u);
}

// append_json writes what the library's writer gives, for plain text (copied
// as it is) and for everything it hands back to the library.
TEST(AppendJson, WritesExactlyWhatTheLibraryWrites) {
  // Two literals, because in "\xffc" the c would be taken as another hex digit. The \xc3 at the
  // end starts a sequence that never finishes.
  const std::string invalid_utf8 = std::string("ab\xff") + "c\xc3";
  // The smallest 64-bit integer is written as a subtraction because its digits without the sign do
  // not fit a long long. NaN and the infinities have no JSON form; the library writes them as
  // null.
  const Record cases[] = {
      Record(nullptr),
      Record(true),
      Record(false),
      Record(0),
      Record(-9223372036854775807LL - 1),
      Record(18446744073709551615ULL),
      Record(1100.5),
      Record(-0.0),
      Record(1e300),
      Record(0.1),
      Record(20000.0),
      Record(-3.0),
      Record(1e21),
      Record(1e-7),
      Record(123456789012345680.0),
      Record(5e-324),
      Record(1.7976931348623157e308),
      Record(std::numeric_limits<double>::quiet_NaN()),
      Record(std::numeric_limits<double>::infinity()),
      Record(-std::numeric_limits<double>::infinity()),
      Record(""),
      Record("Acme Ltd, 1,100.5 kg ~ {}[]"),
      Record("say \"hi\" \\ back"),
      Record("tab\there\nline\r\x01\x1f\x7f"),
      Record("Ünïcødé — £5 \xe2\x80\xa8 🚛"),
      Record(invalid_utf8),
      Record::array(),
      Record::object(),
      Record{{"0", "Acme"}, {"1", "BENCH-1"}, {"key \"q\"", nullptr}, {"é", Record::array({1, 2.5, "x"})}},
      Record{
          {"row_number", 7},
          {"raw_data", Record{{"0", "a"}, {"1", invalid_utf8}}},
          {"mapped_data",
           Record{{"net_weight", 1100.5}, {"date_in", nullptr}, {"nested", Record{{"a", Record::array()}}}}},
          {"validation_errors", Record::array({"Missing company name"})}},
  };
  for (const Record& v : cases) {
    // No indentation, and non-ASCII text left as it is. The replace handler is needed for
    // invalid_utf8, on which the default one throws.
    const std::string want = v.dump(-1, ' ', false, Record::error_handler_t::replace);
    // Text already in the string must survive, which shows that append_json adds to it.
    std::string got = "prefix,";
    tarnwick::append_json(got, v);
    EXPECT_EQ(got, "prefix," + want) << want;
  }
}

// The reader's limit does not bind the writer: this record is built in memory, 20 levels past it.
// Two rounds of the loop give [["leaf",0],1].
TEST(AppendJson, DeepRecordWritesAsTheLibraryWrites) {
  Record v = "leaf";
  for (int i = 0; i < kDeepest + 20; ++i) v = Record::array({std::move(v), i});
  std::string got;
  tarnwick::append_json(got, v);
  EXPECT_EQ(got, v.dump(-1, ' ', false, Record::error_handler_t::replace));
}
