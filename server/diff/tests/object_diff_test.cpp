/*
 * Tests the JSON diff library through its public calls. json_equal is checked as an equality where
 * true and false equal 1 and 0. value_diff and object_diff are checked on the records they build,
 * each shaped {"o": code, "v": value}. Applying a diff is checked on every operation code and on
 * inputs it must refuse. Text deltas are tab-separated tokens: "=n" keeps n UTF-16 units, "-n"
 * deletes n and "+text" inserts. List diffs are keyed by positions in the original list.
 * transform_object_diff is checked by applying the remote diff and then the rebased local one,
 * which must give the merged object.
 */
#include "quillet/diff/object_diff.h"

#include <gtest/gtest.h>

#include <string>

using nlohmann::json;
using quillet::diff::apply_list_diff;
using quillet::diff::apply_object_diff;
using quillet::diff::json_equal;
using quillet::diff::object_diff;
using quillet::diff::Result;
using quillet::diff::transform_object_diff;
using quillet::diff::value_diff;

namespace {

// nlohmann's parse throws on malformed text, so a typo in a case literal aborts the test instead
// of comparing against a wrong value.
json J(const char* text) { return json::parse(text); }

// Applies `diff` to `object` and expects success.
json applied(const json& object, const json& diff) {
  // On failure the EXPECT records the error and the diff, and null is returned. The caller's
  // comparison then fails too, rather than dereferencing an empty result.
  Result r = apply_object_diff(object, diff);
  EXPECT_TRUE(r) << r.error << " applying " << diff.dump();
  return r ? *r.value : json();
}

// true and false count as 1 and 0 at any depth, so "[1, true]" equals "[true, 1]", and objects
// compare without regard to key order. -1 against the largest unsigned 64-bit value must stay
// unequal, so the signed and unsigned forms are not compared by wrapping one into the other.
TEST(JsonEqual, BooleansEqualTheirNumericValue) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"true", "1", true},
      {"1.0", "true", true},
      {"false", "0", true},
      {"true", "2", false},
      {"false", "null", false},
      {"1", "1.0", true},
      {"-1", "18446744073709551615", false},
      {"\"1\"", "1", false},
      {"[]", "{}", false},
      {"[1, true]", "[true, 1]", true},
      {"[1, 2]", "[2, 1]", false},
      {"[1]", "[1, 1]", false},
      {"{\"a\": 1, \"b\": [null]}", "{\"b\": [null], \"a\": true}", true},
      {"{\"a\": 1}", "{\"a\": 1, \"b\": 2}", false},
      {"{\"a\": null}", "{\"b\": null}", false},
      {"\"caf\u00e9\"", "\"caf\u00e9\"", true},
  };
  // Every pair is also checked with its sides swapped, so the equality must be symmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal(J(c.a), J(c.b)), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(json_equal(J(c.b), J(c.a)), c.equal) << c.b << " vs " << c.a;
  }
}

// Values equal under json_equal give the empty record, even true against 1. Two strings give a
// text delta "d", and two objects give a nested "O". Everything else, including lists, numbers,
// booleans and a change of kind, is replaced whole with "r".
TEST(ValueDiff, ChoosesTheOperationByKind) {
  struct Case {
    const char* from;
    const char* to;
    const char* op;
  };
  const Case cases[] = {
      {"1", "1", "{}"},
      {"true", "1", "{}"},
      {"\"a\"", "3", R"({"o":"r","v":3})"},
      {"1", "2", R"({"o":"r","v":2})"},
      {"false", "true", R"({"o":"r","v":true})"},
      {"[1, 2]", "[1, 3]", R"({"o":"r","v":[1,3]})"},
      {"null", "{}", R"({"o":"r","v":{}})"},
      {"\"\"", "\"abc\"", R"({"o":"d","v":"+abc"})"},
      {"\"abc\"", "\"\"", R"({"o":"d","v":"-3"})"},
      {R"({"a": 1})", R"({"a": 2})", R"({"o":"O","v":{"a":{"o":"r","v":2}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_diff(J(c.from), J(c.to)), J(c.op)) << c.from << " -> " << c.to;
  }
}

// Members whose values are equal under json_equal are left out: "c": true against "c": 1 gives
// nothing. Removals carry no value. If either side is not an object, the diff is empty. "ab" to "a
// b" traces as keep 1 unit, insert a space, keep 1 unit.
TEST(ObjectDiff, ListsOnlyChangedMembers) {
  struct Case {
    const char* from;
    const char* to;
    const char* diff;
  };
  const Case cases[] = {
      {"{}", R"({"a": 1, "b": "x"})", R"({"a":{"o":"+","v":1},"b":{"o":"+","v":"x"}})"},
      {R"({"a": 1})", "{}", R"({"a":{"o":"-"}})"},
      {R"({"a": [1], "b": {"c": true}})", R"({"b": {"c": 1}, "a": [1]})", "{}"},
      {R"({"a": null})", R"({"a": null})", "{}"},
      {"null", R"({"a": 1})", "{}"},
      {R"({"a": 1})", "null", "{}"},
      {R"({"t": "ab", "n": 1})", R"({"t": "a b", "n": 1})", R"({"t":{"o":"d","v":"=1\t+ \t=1"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(object_diff(J(c.from), J(c.to)), J(c.diff)) << c.from << " -> " << c.to;
  }
}

// The third pair changes units on both sides of a surrogate pair, so the text delta must keep the
// emoji's two units together for the result to match.
TEST(ObjectDiff, DiffThenApplyGivesTheTarget) {
  const char* pairs[][2] = {
      {R"({"content": "Hello world", "tags": ["a"], "deleted": false, "n": 1.5})",
       R"({"content": "Hello brave new world", "tags": ["a", "b"], "deleted": true, "m": null})"},
      {R"({"o": {"p": {"q": "deep text"}, "r": 1}})", R"({"o": {"p": {"q": "deeper text"}}})"},
      {R"({"e": "caf\u00e9 \ud83d\ude00"})", R"({"e": "caf\u00e8 \ud83d\ude01!"})"},
  };
  for (const auto& [from, to] : pairs) {
    EXPECT_EQ(applied(J(from), object_diff(J(from), J(to))), J(to)) << from;
  }
}

// The nesting is kMaxDepth plus 20 levels, so object_diff must stop recursing. Applying the diff
// must still reproduce b exactly.
TEST(ObjectDiff, ReplacesValuesBeyondTheNestingLimitWhole) {
  json a = 1, b = 2;
  for (int i = 0; i < quillet::diff::kMaxDepth + 20; i++) {
    a = json{{"x", a}};
    b = json{{"x", b}};
  }
  json diff = object_diff(a, b);
  EXPECT_EQ(applied(a, diff), b);
  // Somewhere down the chain the nested diffs stop and a replace takes over.
  EXPECT_NE(diff.dump().find(R"("o":"r")"), std::string::npos);
}

// Traces: "I" adds its number, 5 + -7 = -2 and 5 + 0.5 = 5.5. The "L" keys are positions in the
// original [1, 2, 3]: drop 1, set the old third element to 9, append 4, giving [2, 9, 4]. On
// "text", "=1\t-1\t+ex\t=2" keeps "t", drops "e", inserts "ex" and keeps "xt", giving "texxt".
TEST(ApplyObjectDiff, EveryOperationCode) {
  const json object = J(R"({"a": 1, "b": "text", "c": [1, 2, 3], "d": {"e": 1}, "n": null, "i": 5})");
  struct Case {
    const char* diff;
    const char* result;
  };
  const Case cases[] = {
      {R"({"z": {"o": "+", "v": [true]}})",
       R"({"a": 1, "b": "text", "c": [1, 2, 3], "d": {"e": 1}, "n": null, "i": 5, "z": [true]})"},
      {R"({"a": {"o": "-"}})", R"({"b": "text", "c": [1, 2, 3], "d": {"e": 1}, "n": null, "i": 5})"},
      {R"({"a": {"o": "r", "v": "one"}})",
       R"({"a": "one", "b": "text", "c": [1, 2, 3], "d": {"e": 1}, "n": null, "i": 5})"},
      {R"({"i": {"o": "I", "v": -7}})",
       R"({"a": 1, "b": "text", "c": [1, 2, 3], "d": {"e": 1}, "n": null, "i": -2})"},
      {R"({"i": {"o": "I", "v": 0.5}})",
       R"({"a": 1, "b": "text", "c": [1, 2, 3], "d": {"e": 1}, "n": null, "i": 5.5})"},
      {R"({"c": {"o": "L", "v": {"0": {"o": "-"}, "2": {"o": "r", "v": 9}, "3": {"o": "+", "v": 4}}}})",
       R"({"a": 1, "b": "text", "c": [2, 9, 4], "d": {"e": 1}, "n": null, "i": 5})"},
      {R"({"d": {"o": "O", "v": {"e": {"o": "-"}, "f": {"o": "+", "v": 2}}}})",
       R"({"a": 1, "b": "text", "c": [1, 2, 3], "d": {"f": 2}, "n": null, "i": 5})"},
      {R"({"b": {"o": "d", "v": "=1\t-1\t+ex\t=2"}})",
       R"({"a": 1, "b": "texxt", "c": [1, 2, 3], "d": {"e": 1}, "n": null, "i": 5})"},
      // Unknown codes and empty records change nothing.
      {R"({"a": {"o": "?", "v": 0}, "b": {}})", nullptr},
      // "O" on a missing member starts from an empty object.
      {R"({"new": {"o": "O", "v": {"x": {"o": "+", "v": 1}}}})",
       R"({"a": 1, "b": "text", "c": [1, 2, 3], "d": {"e": 1}, "n": null, "i": 5, "new": {"x": 1}})"},
  };
  for (const auto& c : cases) {
    // A copy taken before each case shows that apply_object_diff leaves its input unchanged.
    json before = object;
    EXPECT_EQ(applied(object, J(c.diff)), c.result ? J(c.result) : object) << c.diff;
    EXPECT_EQ(object, before) << "input changed by " << c.diff;
  }
  // A null object is treated as an empty one, so an add on it builds a one-member object.
  EXPECT_EQ(applied(nullptr, J(R"({"a": {"o": "+", "v": 1}})")), J(R"({"a": 1})"));
}

// The largest int64 plus 1 cannot stay an integer, so the sum is stored as a double equal to 2^63.
TEST(ApplyObjectDiff, IntegerAddOverflowFallsBackToDouble) {
  json r = applied(J(R"({"n": 9223372036854775807})"), J(R"({"n": {"o": "I", "v": 1}})"));
  EXPECT_TRUE(r["n"].is_number_float());
  EXPECT_DOUBLE_EQ(r["n"].get<double>(), 9223372036854775808.0);
}

// Each case must fail with a non-empty error rather than crash. deep_diff nests "O" records
// kMaxDepth plus 5 levels deep. deep_value nests 20000 one-element arrays, which appear both as an
// added value and as the object itself.
TEST(ApplyObjectDiff, RefusesBadInputCleanly) {
  json deep_diff = J(R"({"x": {"o": "+", "v": 1}})");
  for (int i = 0; i < quillet::diff::kMaxDepth + 5; i++) deep_diff = json{{"x", {{"o", "O"}, {"v", deep_diff}}}};
  json deep_value = 1;
  for (int i = 0; i < 20000; i++) deep_value = json::array({std::move(deep_value)});

  struct Case {
    json object;
    json diff;
    const char* why;
  };
  const Case cases[] = {
      {J(R"({"a": "x"})"), J("[]"), "diff is a list"},
      {J(R"({"a": "x"})"), J("\"=1\""), "diff is a string"},
      {J(R"({"a": "x"})"), J(R"({"a": "=1"})"), "operation is not an object"},
      {J(R"({"a": 5})"), J(R"({"a": {"o": "d", "v": "=1"}})"), "text delta on a number"},
      {J("{}"), J(R"({"a": {"o": "d", "v": "+x"}})"), "text delta on a missing member"},
      {J(R"({"a": "abc"})"), J(R"({"a": {"o": "d", "v": "=4"}})"), "delta longer than the text"},
      {J(R"({"a": "abc"})"), J(R"({"a": {"o": "d", "v": "=3\t+%E9"}})"), "invalid percent-encoding"},
      {J(R"({"a": "abc"})"), J(R"({"a": {"o": "d", "v": "=1\t~2"}})"), "unknown delta token"},
      {J(R"({"a": "abc"})"), J(R"({"a": {"o": "d", "v": 3}})"), "delta is not a string"},
      // "a😀b": the emoji is two code units.
      {J(R"({"a": "a\ud83d\ude00b"})"), J(R"({"a": {"o": "d", "v": "=2\t-1\t=1"}})"), "delta deletes half a pair"},
      {J(R"({"a": "a\ud83d\ude00b"})"), J(R"({"a": {"o": "d", "v": "=2\t+x\t=2"}})"), "delta inserts inside a pair"},
      {J(R"({"a": "a\ud83d\ude00b"})"), J(R"({"a": {"o": "d", "v": "-2\t=2"}})"), "delta keeps only the low half"},
      {J(R"({"a": 1})"), J(R"({"a": {"o": "+"}})"), "add without a value"},
      {J(R"({"a": 1})"), J(R"({"a": {"o": "I", "v": "1"}})"), "integer add of a string"},
      {J(R"({"a": "s"})"), J(R"({"a": {"o": "O", "v": {}}})"), "object diff on a string"},
      {J(R"({"a": "s"})"), J(R"({"a": {"o": "L", "v": {}}})"), "list diff on a string"},
      {J(R"({"a": [1]})"), J(R"({"a": {"o": "L", "v": {"x": {"o": "-"}}}})"), "list position not a number"},
      {J(R"({"a": [1]})"), J(R"({"a": {"o": "L", "v": {"5": {"o": "-"}}}})"), "removal past the end"},
      {J(R"({"a": [1]})"), J(R"({"a": {"o": "L", "v": {"3": {"o": "+", "v": 1}}}})"), "insert past the end"},
      {J("\"text\""), J("{}"), "object is a string"},
      {J("{}"), deep_diff, "diff nested beyond the limit"},
      {J("{}"), json{{"a", {{"o", "+"}, {"v", deep_value}}}}, "value nested absurdly deep"},
      {deep_value, J("{}"), "object nested absurdly deep"},
  };
  // The assertions require only a falsy Result and some error text, not a particular message.
  for (const auto& c : cases) {
    Result r = apply_object_diff(c.object, c.diff);
    EXPECT_FALSE(r) << c.why;
    EXPECT_FALSE(r.error.empty()) << c.why;
  }
}

// Positions name elements of the list before the diff, not after earlier removals. Removing 5, 6
// and 7 from 0..8 leaves [0,1,2,3,4,8]. Removing 0 and replacing 2 on [0,1,2] gives [1,7],
// whatever the key order. An insert at position n goes before original element n, and at the
// list's length it appends.
TEST(ApplyListDiff, PositionsFollowRemovals) {
  struct Case {
    const char* list;
    const char* diff;
    const char* result;
  };
  const Case cases[] = {
      {"[0,1,2,3,4,5,6,7,8]", R"({"5": {"o": "-"}, "6": {"o": "-"}, "7": {"o": "-"}})", "[0,1,2,3,4,8]"},
      {"[0,1,2]", R"({"1": {"o": "+", "v": "x"}})", R"([0,"x",1,2])"},
      {"[0,1,2]", R"({"3": {"o": "+", "v": "end"}})", R"([0,1,2,"end"])"},
      {"[0,1,2]", R"({"2": {"o": "r", "v": 7}, "0": {"o": "-"}})", "[1,7]"},
      {R"(["ab", {"k": 1}])", R"({"0": {"o": "d", "v": "=2\t+c"}, "1": {"o": "O", "v": {"k": {"o": "I", "v": 2}}}})",
       R"(["abc", {"k": 3}])"},
      {"null", R"({"0": {"o": "+", "v": 1}})", "[1]"},
  };
  for (const auto& c : cases) {
    Result r = apply_list_diff(J(c.list), J(c.diff));
    ASSERT_TRUE(r) << r.error << " for " << c.diff;
    EXPECT_EQ(*r.value, J(c.result)) << c.diff;
  }
}

// A case for the transform test. merged is the object after the remote diff and then the rebased
// local diff are applied to base.
struct Rebase {
  const char* name;
  const char* base;
  const char* local;   // the object as edited locally
  const char* remote;  // the object as edited elsewhere
  const char* merged;  // the local edit applied after the remote one
  // When null, only the merged object is checked, leaving the exact shape of the rebased diff
  // free.
  const char* rebased = nullptr;  // expected rebased diff, when it is worth pinning
};

// Some expectations pinned here: identical adds and identical removals rebase to nothing. Two
// different strings added to one member keep the local one. A text edit of a member the remote
// side removed becomes an add of the whole local text. A local replace stays a replace over a
// remote edit.
TEST(TransformObjectDiff, MergesConcurrentEdits) {
  const Rebase cases[] = {
      {"same member added with the same value", "{}", R"({"t": "same"})", R"({"t": "same"})",
       R"({"t": "same"})", "{}"},
      {"same member added with different strings", "{}", R"({"t": "local words"})",
       R"({"t": "remote words"})", R"({"t": "local words"})", nullptr},
      {"both remove", R"({"a": 1, "b": 2})", R"({"b": 2})", R"({"b": 2})", R"({"b": 2})", "{}"},
      {"remote removes a member edited locally as text", R"({"content": "hello world", "tags": []})",
       R"({"content": "hello brave world", "tags": []})", R"({"tags": []})",
       R"({"content": "hello brave world", "tags": []})",
       R"({"content": {"o": "+", "v": "hello brave world"}})"},
      {"different members", R"({"content": "abc", "tags": ["a"]})", R"({"content": "abcd", "tags": ["a"]})",
       R"({"content": "abc", "tags": ["a", "b"]})", R"({"content": "abcd", "tags": ["a", "b"]})",
       R"({"content": {"o": "d", "v": "=3\t+d"}})"},
      {"words inserted at different places", R"({"content": "The cat sat on the mat."})",
       R"({"content": "The black cat sat on the mat."})", R"({"content": "The cat sat on the red mat."})",
       R"({"content": "The black cat sat on the red mat."})", nullptr},
      {"the same word deleted on both sides", R"({"content": "one two three"})",
       R"({"content": "one three"})", R"({"content": "one three"})", R"({"content": "one three"})",
       "{}"},
      {"one side replaces a word, the other appends", R"({"content": "The cat sat on the mat."})",
       R"({"content": "The dog sat on the mat."})", R"({"content": "The cat sat on the mat. Done."})",
       R"({"content": "The dog sat on the mat. Done."})", nullptr},
      {"nested objects", R"({"m": {"a": "x", "b": 1}})", R"({"m": {"a": "xy", "b": 1}})",
       R"({"m": {"a": "x", "b": 2, "c": true}})", R"({"m": {"a": "xy", "b": 2, "c": true}})", nullptr},
      {"remote removes an object edited locally", R"({"m": {"a": 1}})", R"({"m": {"a": 1, "b": 2}})",
       "{}", R"({"m": {"a": 1, "b": 2}})", nullptr},
      {"local replace wins over a remote edit", R"({"v": 1})", R"({"v": 3})", R"({"v": 2})",
       R"({"v": 3})", R"({"v": {"o": "r", "v": 3}})"},
  };
  // Both diffs are made from the same base. The local one is rebased over the remote one, and the
  // result must turn the remote side's object into merged.
  for (const auto& c : cases) {
    json base = J(c.base);
    json local_diff = object_diff(base, J(c.local));
    json remote_diff = object_diff(base, J(c.remote));
    Result rebased = transform_object_diff(local_diff, remote_diff, base);
    ASSERT_TRUE(rebased) << c.name << ": " << rebased.error;
    if (c.rebased) {
      EXPECT_EQ(*rebased.value, J(c.rebased)) << c.name;
    }
    json remote_result = applied(base, remote_diff);
    EXPECT_EQ(applied(remote_result, *rebased.value), J(c.merged)) << c.name;
  }
}

// Deltas whose "=" counts do not match the base text's length must be refused on either side. So
// must one whose member the remote side removed, since re-creating that text needs the local delta
// to fit the base.
TEST(TransformObjectDiff, RefusesDiffsThatDoNotFit) {
  struct Case {
    const char* diff;
    const char* over;
    const char* base;
    const char* why;
  };
  const Case cases[] = {
      {R"({"t": {"o": "d", "v": "=9"}})", R"({"t": {"o": "d", "v": "=3\t+x"}})", R"({"t": "abc"})",
       "local delta does not fit the base"},
      {R"({"t": {"o": "d", "v": "=3\t+x"}})", R"({"t": {"o": "d", "v": "=9"}})", R"({"t": "abc"})",
       "remote delta does not fit the base"},
      {R"({"t": {"o": "d", "v": "=1"}})", R"({"t": {"o": "d", "v": "=1"}})", R"({"t": 5})",
       "text deltas on a number"},
      {R"({"t": {"o": "d", "v": "=4"}})", R"({"t": {"o": "-"}})", R"({"t": "abc"})",
       "re-created member from a bad delta"},
      {"[]", "{}", "{}", "diff is not an object"},
      {"{}", "7", "{}", "remote diff is not an object"},
      {"{}", "{}", "[1]", "base is a list"},
  };
  for (const auto& c : cases) {
    Result r = transform_object_diff(J(c.diff), J(c.over), J(c.base));
    EXPECT_FALSE(r) << c.why;
    EXPECT_FALSE(r.error.empty()) << c.why;
  }
}

// A removal of "c" touches neither "a" nor "b", so the rebased diff must equal the local diff
// unchanged.
TEST(TransformObjectDiff, LeavesUnrelatedLocalOperationsAlone) {
  json local = J(R"({"a": {"o": "r", "v": 1}, "b": {"o": "d", "v": "=1\t+x"}})");
  Result r = transform_object_diff(local, J(R"({"c": {"o": "-"}})"), J(R"({"b": "y", "c": 1})"));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(*r.value, local);
}

}  // namespace
