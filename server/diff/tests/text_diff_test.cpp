/*
 * Tests for the UTF-16 text diff library: diff_main and its two cleanups, the tab-separated delta
 * format, plain and fuzzy search, patching and the three-way merge, plus UTF-8 conversion. Inputs
 * are written as UTF-8 literals and turned into UTF-16 by u(), and diff lists are compared through
 * dump(). Many checks test invariants rather than exact output: diff_text1 and diff_text2 rebuild
 * both inputs, apply_delta of make_delta yields the target, and no diff text cuts a surrogate
 * pair. Random tests use fixed mt19937 seeds, so every run sees the same inputs.
 */
#include "quillet/diff/text_diff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace text = quillet::diff::text;
using text::Diff;
using text::Diffs;
using text::Op;

namespace {

// Calls value() on the result, so it assumes the literal is valid UTF-8, which every literal
// passed here is.
std::u16string u(const std::string& utf8) { return text::from_utf8(utf8).value(); }

// Renders diffs as a sign and bracketed text, so {Delete "ab"}, {Equal "c"} becomes "-[ab]=[c]"
// and an empty list becomes "".
template <typename D>
std::string dump(const std::vector<D>& diffs) {
  std::string out;
  for (const auto& d : diffs) {
    // Any op other than Equal or Delete is printed as an insertion.
    out += d.op == Op::Equal ? "=" : d.op == Op::Delete ? "-" : "+";
    out += "[" + text::to_utf8(d.text) + "]";
  }
  return out;
}

// True when some diff text begins with a low surrogate (0xDC00 to 0xDFFF) or ends with a high one
// (0xD800 to 0xDBFF), meaning a pair was cut across two diffs.
template <typename D>
bool has_split_pair(const std::vector<D>& diffs) {
  for (const auto& d : diffs) {
    // Skipped because front() and back() are undefined on an empty text.
    if (d.text.empty()) continue;
    if ((d.text.front() >= 0xDC00 && d.text.front() <= 0xDFFF) ||
        (d.text.back() >= 0xD800 && d.text.back() <= 0xDBFF)) {
      return true;
    }
  }
  return false;
}

TEST(TextDiff, DiffMainMatchesDocumentedResults) {
  struct Case {
    const char* a;
    const char* b;
    const char* expected;
  };
  // The mouse/sofas case shows the raw output before any cleanup, with one-letter coincidental
  // matches left in place.
  const Case cases[] = {
      {"", "", ""},
      {"abc", "abc", "=[abc]"},
      {"abc", "ab123c", "=[ab]+[123]=[c]"},
      {"a123bc", "abc", "=[a]-[123]=[bc]"},
      {"Good dog", "Bad dog", "-[Goo]+[Ba]=[d dog]"},
      {"mouse", "sofas", "-[m]+[s]=[o]-[u]+[fa]=[s]-[e]"},
      {"abc", "xyz", "-[abc]+[xyz]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(text::diff_main(u(c.a), u(c.b))), c.expected) << c.a << " -> " << c.b;
  }
}

TEST(TextDiff, SemanticCleanupMergesCoincidentalMatches) {
  Diffs diffs = text::diff_main(u"mouse", u"sofas");
  // The equalities "o" and "s" are small next to the edits around them, so semantic cleanup folds
  // everything into one deletion and one insertion.
  text::cleanup_semantic(diffs);
  EXPECT_EQ(dump(diffs), "-[mouse]+[sofas]");
}

TEST(TextDiff, EfficiencyCleanupAbsorbsShortEqualitiesBetweenEdits) {
  struct Case {
    Diffs in;
    const char* expected;
  };
  // The cases mark the threshold: with edits on all four sides, a three-unit equality is absorbed
  // and a four-unit one is kept; with edits on three sides, a one-unit equality is absorbed.
  const Case cases[] = {
      // Four-sided edit around a short equality.
      {{{Op::Delete, u"ab"}, {Op::Insert, u"12"}, {Op::Equal, u"xyz"}, {Op::Delete, u"cd"},
        {Op::Insert, u"34"}},
       "-[abxyzcd]+[12xyz34]"},
      // An equality as long as the edit cost stays.
      {{{Op::Delete, u"ab"}, {Op::Insert, u"12"}, {Op::Equal, u"wxyz"}, {Op::Delete, u"cd"},
        {Op::Insert, u"34"}},
       "-[ab]+[12]=[wxyz]-[cd]+[34]"},
      // Three-sided edit around a one-character equality.
      {{{Op::Insert, u"12"}, {Op::Equal, u"x"}, {Op::Delete, u"cd"}, {Op::Insert, u"34"}},
       "-[xcd]+[12x34]"},
  };
  for (const auto& c : cases) {
    // Copied because cleanup_efficiency edits its argument in place and the cases are const.
    Diffs diffs = c.in;
    text::cleanup_efficiency(diffs);
    EXPECT_EQ(dump(diffs), c.expected);
  }
}

TEST(TextDiff, LineModeAndPlainDiffAgreeOnTheResultingText) {
  std::u16string a, b;
  // b differs from a in two ways. Lines with i % 37 == 5 (5, 42, 79, ...) gain a "changed "
  // prefix. Lines with i % 41 == 3 (3, 44, ...) are dropped. The prefix branch comes first, so a
  // line is never both changed and dropped.
  for (int i = 0; i < 300; i++) {
    std::u16string line = u"line " + u(std::to_string(i)) + u" of some note text\n";
    a += line;
    if (i % 37 == 5) b += u"changed " + line;
    else if (i % 41 != 3) b += line;
  }
  // The third argument is true in one call and false in the other; the test only requires that
  // both results rebuild a and b.
  Diffs with_lines = text::diff_main(a, b, true);
  Diffs without = text::diff_main(a, b, false);
  for (const Diffs* d : {&with_lines, &without}) {
    EXPECT_EQ(text::diff_text1(*d), a);
    EXPECT_EQ(text::diff_text2(*d), b);
  }
}

// 3000 random letters on each side make a full diff costly, and the deadline is already a second
// past. The result may be coarse, but it must still rebuild both texts exactly.
TEST(TextDiff, ExpiredDeadlineStillGivesAValidDiff) {
  std::mt19937 rng(7);
  std::u16string a, b;
  for (int i = 0; i < 3000; i++) {
    a.push_back(static_cast<char16_t>(u'a' + rng() % 26));
    b.push_back(static_cast<char16_t>(u'a' + rng() % 26));
  }
  Diffs diffs = text::diff_main(a, b, false, text::Clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(text::diff_text1(diffs), a);
  EXPECT_EQ(text::diff_text2(diffs), b);
}

// Periodic inputs have many equally good alignments. The cases are a one-unit shift, inserts
// spread through the text, swapped halves, and a lone "b" moved by one place. Each must still
// rebuild and round-trip through a delta.
TEST(TextDiff, PeriodicTextsGiveValidDiffs) {
  auto rep = [](std::u16string_view unit, int n) {
    std::u16string out;
    for (int i = 0; i < n; i++) out += unit;
    return out;
  };
  const std::pair<std::u16string, std::u16string> cases[] = {
      {rep(u"ab", 3000) + u"c", u"x" + rep(u"ab", 3000)},
      {rep(u"ab", 3000), u"x" + rep(u"ab", 1500) + u"y" + rep(u"ab", 1500) + u"z"},
      {rep(u"abc", 2000) + rep(u"abd", 2000), rep(u"abd", 2000) + rep(u"abc", 2000)},
      {rep(u"a", 5000) + u"b" + rep(u"a", 5000), rep(u"a", 5001) + u"b" + rep(u"a", 4999)},
  };
  for (const auto& [a, b] : cases) {
    Diffs diffs = text::diff_main(a, b);
    EXPECT_EQ(text::diff_text1(diffs), a);
    EXPECT_EQ(text::diff_text2(diffs), b);
    auto applied = text::apply_delta(a, text::make_delta(a, b));
    ASSERT_TRUE(applied.text);
    EXPECT_EQ(*applied.text, b);
  }
}

// Tokens are tab-separated. "=n" keeps n UTF-16 units, "-n" deletes n, and "+text" inserts
// percent-encoded text. The listed URI characters stay raw, while tab, newline, %, quotes,
// brackets and non-ASCII characters are escaped, the last as their UTF-8 bytes. Counts are in
// UTF-16 units, so an astral character counts 2.
TEST(TextDelta, Encoding) {
  struct Case {
    const char* from;
    const char* to;
    const char* delta;
  };
  const Case cases[] = {
      {"", "abc", "+abc"},
      {"abc", "", "-3"},
      {"ab", "a b", "=1\t+ \t=1"},
      {"ab", "a\tb", "=1\t+%09\t=1"},
      {"", "line\n", "+line%0A"},
      {"", "-_.!~*'();/?:@&=+$,#", "+-_.!~*'();/?:@&=+$,#"},
      {"", "%\"<>[]{}|\\^`", "+%25%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
      {"", "\xC3\xA9", "+%C3%A9"},
      // An astral character counts two code units and is never split.
      {"\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80y", "=2\t-1\t+y"},
      {"a\xF0\x9F\x98\x80" "b", "a\xF0\x9F\x98\x81" "b", "=1\t-2\t+%F0%9F%98%81\t=1"},
      {"x\xF0\x9F\x98\x80", "y\xF0\x9F\x8C\x80", "-3\t+y%F0%9F%8C%80"},
  };
  for (const auto& c : cases) {
    std::string delta = text::make_delta(u(c.from), u(c.to));
    EXPECT_EQ(delta, c.delta) << c.from << " -> " << c.to;
    auto applied = text::apply_delta(u(c.from), delta);
    ASSERT_TRUE(applied.text) << applied.error;
    EXPECT_EQ(*applied.text, u(c.to));
    // The UTF-8 entry point must give the same target text straight from UTF-8 input.
    EXPECT_EQ(text::apply_delta_utf8(c.from, delta), c.to) << c.from << " -> " << c.to;
  }
}

TEST(TextDelta, DecodingLeavesEscapedUriSyntaxAlone) {
  // Escapes of URI syntax characters such as %2B stay as the literal three characters. Other
  // escapes decode, lowercase hex included, and the raw space passes through.
  auto diffs = text::from_delta(u"abc", "=1\t-2\t+%2B%41 %c3%a9");
  ASSERT_TRUE(diffs.diffs) << diffs.error;
  EXPECT_EQ(dump(*diffs.diffs), "=[a]-[bc]+[%2BA \xC3\xA9]");
}

TEST(TextDelta, RejectsDeltasThatDoNotFit) {
  struct Case {
    const char* delta;
    const char* why;
  };
  // The text is "abc", so counts must add up to exactly 3, and every escape must decode to
  // well-formed UTF-8 that is not a surrogate and not above U+10FFFF.
  const Case cases[] = {
      {"=4", "longer than the text"},
      {"=2", "shorter than the text"},
      {"", "empty delta for a non-empty text"},
      {"=1\t-1\t-2", "counts overrun the text"},
      {"=1\t*2", "unknown operation"},
      {"=x", "count is not a number"},
      {"=-1\t=4", "negative count"},
      {"= 3", "count with a space"},
      {"=3\t+%", "truncated escape"},
      {"=3\t+%zz", "escape without hex digits"},
      {"=3\t+%E0%A4%A", "truncated multi-byte sequence"},
      {"=3\t+%C0%80", "overlong encoding"},
      {"=3\t+%ED%A0%80", "encoded surrogate"},
      {"=3\t+%80", "continuation byte alone"},
      {"=3\t+%F4%90%80%80", "beyond U+10FFFF"},
      {"=3\t+%C3%28", "bad continuation byte"},
      {"=3\t+\xFF", "raw invalid UTF-8"},
  };
  for (const auto& c : cases) {
    auto result = text::from_delta(u"abc", c.delta);
    // Each entry point must reject each case, and from_delta must also give a non-empty error.
    EXPECT_FALSE(result.diffs) << c.why;
    EXPECT_FALSE(result.error.empty()) << c.why;
    EXPECT_FALSE(text::apply_delta(u"abc", c.delta).text) << c.why;
    EXPECT_FALSE(text::apply_delta_utf8("abc", c.delta)) << c.why;
  }
  // Empty tokens (a trailing tab) are allowed.
  EXPECT_TRUE(text::from_delta(u"abc", "=3\t").diffs);
  // An empty delta is accepted for an empty text, unlike the empty delta rejected above for "abc".
  EXPECT_TRUE(text::from_delta(u"", "").diffs);
}

TEST(TextDelta, RoundTripsAndNeverSplitsPairs) {
  std::mt19937 rng(42);
  // The pieces mix CRLF, tab, multi-byte and astral characters, and literal % and +, so random
  // texts exercise both escaping and pair boundaries.
  const std::vector<std::string> pieces = {"a", "b", " ", "\n", "\r\n", "\xC3\xA9", "\t",
                                           "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81",
                                           "\xF0\x9F\x8C\x80", "%", "+"};
  auto random_text = [&](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += pieces[rng() % pieces.size()];
    return u(s);
  };
  for (int i = 0; i < 300; i++) {
    // Lengths run from 0 to 39 pieces, so empty texts on either side occur.
    std::u16string a = random_text(static_cast<int>(rng() % 40));
    std::u16string b = random_text(static_cast<int>(rng() % 40));
    std::string delta = text::make_delta(a, b);
    auto parsed = text::from_delta(a, delta);
    ASSERT_TRUE(parsed.diffs) << delta;
    EXPECT_FALSE(has_split_pair(*parsed.diffs)) << delta;
    auto applied = text::apply_delta(a, delta);
    ASSERT_TRUE(applied.text);
    EXPECT_EQ(*applied.text, b) << delta;
    EXPECT_EQ(text::apply_delta_utf8(text::to_utf8(a), delta), text::to_utf8(b)) << delta;
  }
}

// The UTF-8 splice against the patching it stands in for, on deltas written
// by hand (random counts may cut pairs) over long repetitive texts, where a
// patch could find its context elsewhere than where it was made.
TEST(TextDelta, SpliceAgreesWithPatching) {
  // Deltas here are built by hand from random counts, not by make_delta. They may cut pairs,
  // overrun the text or carry bad escapes, so both paths are held to agreeing rather than to
  // succeeding.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"ab", "a", " ", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "%", "+", "\x01"};
  const std::vector<std::string> inserts = {"x", "%0A", "%C3%A9", "%F0%9F%98%81", "%2B", "\xC3\xA9", "%E2%82",
                                            "%ED%A0%80", "\xFF", ""};
  int spliced = 0;
  for (int i = 0; i < 2000; i++) {
    std::string a;
    int n = static_cast<int>(rng() % 120);
    // Odd rounds draw only from "ab", "a" and " ", which gives long repetitive texts. Even rounds
    // also use multi-byte, astral and control characters.
    for (int k = 0; k < n; k++) a += pieces[rng() % (i % 2 ? 3 : pieces.size())];
    // Delta counts are UTF-16 units, so the budget is measured after conversion, not in UTF-8
    // bytes.
    auto units = static_cast<int>(u(a).size());
    std::string delta;
    // Joins tokens with tabs and puts no leading tab before the first.
    auto token = [&](const std::string& t) { delta += (delta.empty() ? "" : "\t") + t; };
    int at = 0;
    while (at < units) {
      // Between 1 and 40 units, capped at what remains, so a boundary can fall inside a surrogate
      // pair.
      int count = std::min(1 + static_cast<int>(rng() % 40), units - at);
      switch (rng() % 3) {
        // In about one case in fifty the keep count is one too large, which can make the delta
        // longer than the text.
        case 0: count += rng() % 50 == 0; token("=" + std::to_string(count)); at += count; break;  // may overrun
        case 1: token("-" + std::to_string(count)); at += count; break;
        // Inserts do not advance the position. Their pool includes a truncated sequence, an
        // encoded surrogate, a raw 0xFF byte and an empty token.
        default: token("+" + inserts[rng() % inserts.size()]);
      }
    }
    // A quarter of the deltas end with an insertion after the whole text has been consumed.
    if (rng() % 4 == 0) token("+" + inserts[rng() % inserts.size()]);
    auto patched = text::apply_delta(u(a), delta);
    auto splice = text::apply_delta_utf8(a, delta);
    // A delta that patching rejects must be rejected by the splice too. When the splice declines a
    // delta that patching accepts, nothing is compared.
    if (!patched.text) {
      EXPECT_FALSE(splice) << a << " | " << delta;
    } else if (splice) {
      ++spliced;
      EXPECT_EQ(*splice, text::to_utf8(*patched.text)) << a << " | " << delta;
    }
  }
  // Most of these deltas fit; a splice that gave up on them all would pass the rest unseen.
  EXPECT_GT(spliced, 500);
}

TEST(Search, AgreesWithAPlainSearch) {
  // Small alphabets make repeats, near misses and periodic runs (which
  // switch the forward search to its linear fallback); the wide code units
  // share a low byte with the ASCII ones.
  const std::vector<std::u16string> alphabets = {u"ab", u"abc ", u"a\u0a61\u0161\u6161b"};
  std::mt19937 rng(7);
  auto random_text = [&](const std::u16string& alpha, size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n; i++) s.push_back(alpha[rng() % alpha.size()]);
    return s;
  };
  for (int round = 0; round < 3000; round++) {
    const auto& alpha = alphabets[round % alphabets.size()];
    // Every seventh round uses 5000 to 5099 'a's followed by "ba", paired with a run of 'a's and
    // "ba" (set below), which can only match at the very end.
    std::u16string t = round % 7 == 0 ? std::u16string(5000 + rng() % 100, u'a') + u"ba"
                                      : random_text(alpha, rng() % 300);
    // Patterns mostly cut from the text, so that they occur.
    std::u16string p = random_text(alpha, rng() % 40);
    // Three rounds in four take the pattern as a substring of the text; substr clamps its length
    // at the end.
    if (!t.empty() && rng() % 4 != 0) {
      size_t at = rng() % t.size();
      p = t.substr(at, rng() % 40);
    }
    if (round % 7 == 0) p = std::u16string(rng() % 30, u'a') + u"ba";
    // from ranges from -5 to t.size() + 4, so starts before and past both ends are tested.
    text::Index from = static_cast<text::Index>(rng() % (t.size() + 10)) - 5;
    // The expected search starts from from clamped into [0, t.size()]. rfind then gives the last
    // match starting at or before that position, and npos maps to -1.
    size_t clamped = std::min(static_cast<size_t>(std::max<text::Index>(from, 0)), t.size());
    auto expected_forward = t.find(p, clamped);
    auto expected_backward = t.rfind(p, clamped);
    EXPECT_EQ(text::index_of(t, p, from),
              expected_forward == std::u16string::npos ? -1 : static_cast<text::Index>(expected_forward))
        << "round " << round;
    EXPECT_EQ(text::last_index_of(t, p, from),
              expected_backward == std::u16string::npos ? -1 : static_cast<text::Index>(expected_backward))
        << "round " << round;
  }
}

TEST(Match, FindsTheClosestAcceptableMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    int loc;
    int expected;
  };
  // match_main returns the best match near loc, or -1. An empty pattern returns loc itself, an
  // exact match wins wherever loc is (0 for loc 1000, 0 over the near miss "abbc" at 23 for loc
  // 26), and near misses such as "defy" still place at 3.
  const Case cases[] = {
      {"abcdef", "abcdef", 1000, 0},
      {"", "abcdef", 1, -1},
      {"abcdef", "", 3, 3},
      {"abcdef", "de", 3, 3},
      {"abcdef", "defy", 4, 3},
      {"abcdef", "abcdefy", 0, 0},
      {"abc12345678901234567890abbc", "abc", 26, 0},
      {"I am the very model of a modern major general.", " that berry ", 5, 4},
      {"abcdefghijk", "efxyhi", 1, 4},
      {"abcdefghijk", "zzzzzzzz", 5, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::match_main(u(c.text), u(c.pattern), c.loc), c.expected)
        << c.text << " / " << c.pattern;
  }
}

TEST(Patch, AppliesFuzzilyToAMovedText) {
  const std::u16string source = u"The quick brown fox jumps over the lazy dog.";
  const std::u16string changed = u"That quick brown fox jumped over a lazy dog.";
  auto delta = text::make_delta(source, changed);
  EXPECT_EQ(delta, "=2\t-1\t+at\t=21\t-1\t+ed\t=6\t-3\t+a\t=10");
  auto parsed = text::from_delta(source, delta);
  ASSERT_TRUE(parsed.diffs);
  // The patches are built from the source and its parsed diffs, then applied to a different text
  // that keeps only some of the context words.
  auto patches = text::patch_make(source, *parsed.diffs);
  auto [moved, placed] =
      text::patch_apply(patches, u"The quick red rabbit jumps over the tired tiger.");
  EXPECT_EQ(moved, u"That quick red rabbit jumped over a tired tiger.");
  // One flag per patch; both of these patches find their place despite the changed words.
  EXPECT_EQ(placed, (std::vector<bool>{true, true}));
}

TEST(Patch, LeavesOutPatchesThatFindNoPlace) {
  const std::u16string source = u"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto patches = text::patch_make(source, text::diff_main(source, u"abcdefWXYZ"));
  const std::u16string unrelated = u"totally different words here and there to see what happens";
  auto [result, placed] = text::patch_apply(patches, unrelated);
  EXPECT_EQ(result, unrelated);
  // No patch finds a place, so the text is returned unchanged and every flag is false.
  for (bool p : placed) EXPECT_FALSE(p);
}

TEST(Patch, LargeEditsApplyExactlyToTheirSource) {
  std::mt19937 rng(3);
  std::u16string a, b;
  for (int i = 0; i < 5000; i++) a.push_back(static_cast<char16_t>(u'a' + rng() % 4));
  // Over a four-letter alphabet, b keeps the first 1000 units, inserts 500 'Z's, drops 1200 units,
  // keeps 2000, and replaces the last 800 with "tail". Edits this large must still apply exactly
  // to their own source.
  b = a.substr(0, 1000) + std::u16string(500, u'Z') + a.substr(2200, 2000) + u"tail";
  auto applied = text::apply_delta(a, text::make_delta(a, b));
  ASSERT_TRUE(applied.text);
  EXPECT_EQ(*applied.text, b);
}

TEST(Merge, PlacesBothEditsByBasePosition) {
  struct Case {
    const char* name;
    const char* base;
    const char* local;
    const char* remote;
    const char* merged;
  };
  // The cases show the merge rules. Insertions at one base position go local first. Identical
  // edits on both sides appear once. Different inserts into one word keep each side's whole word,
  // joined by a space. Small separate edits to one word combine, as "color" and "colours" give
  // "colors".
  const Case cases[] = {
      {"insertions at one place, local first", "alpha omega", "alpha beta omega",
       "alpha gamma omega", "alpha beta gamma omega"},
      {"similar words keep an insertion in its own word", "qmumutexh qnekoduxc qvibarixk",
       "qkofamuxtf qmumutexh qtegixxe qnekoduxc qvibarixk", "qmumutexh qgitexld qnekoduxc qvibarixk",
       "qkofamuxtf qmumutexh qtegixxe qgitexld qnekoduxc qvibarixk"},
      {"deletion and insertion elsewhere", "one two three four", "one three four",
       "one two three four five", "one three four five"},
      {"the same deletion on both sides", "one two three", "one three", "one three", "one three"},
      {"the same replacement on both sides", "The cat sat", "The dog sat", "The dog sat", "The dog sat"},
      {"the same insertion on both sides", "ab", "aXb", "aXb", "aXb"},
      {"different insertions into one word keep each side's word whole", "ab", "aXb", "aYb", "aXb aYb"},
      // Small edits apart in one word make the word both meant.
      {"letters added at both ends of one word by each side", "abc", "Xabc", "abcY", "XabcY"},
      {"a letter deleted and a suffix added in one word", "colour", "color", "colours", "colors"},
      {"a letter deleted and a suffix added in one word among others", "the colour red", "the color red",
       "the colours red", "the colors red"},
      {"a typo fixed and a suffix added in one word", "recieve it", "receive it", "recieved it", "received it"},
      {"one word rewritten on one side and given a suffix on the other keeps both", "qbatetexvb", "qnevixic",
       "qbatetexvbs", "qnevixic qbatetexvbs"},
      {"a word one side rewrote stays whole though the other deleted it", "qa qbatetexvb qc", "qa qc",
       "qa qnevixic qc", "qa qnevixic qc"},
      // Both lined up the rewritten word with the old one at other letters.
      {"one word rewritten alike on both sides, one with a word before it, is held once and whole", "qbatetexvb",
       "qnevixic", "qviduvixpc qnevixic", "qviduvixpc qnevixic"},
      {"a word added does not cut a word the other side made of letters of two", "qsavivixba qteribaxko qkosaloxri",
       "qsavivixba qteribaxko qkorivixsa qkosaloxri", "qsavivixba riqkosaloxrixlo",
       "qsavivixba qkorivixsa riqkosaloxrixlo"},
      {"letters put before a word stay on it beside a word the other side put there", "qa qword", "qa xqword",
       "qa qnew qword", "qa qnew xqword"},
      {"two words typed at one place do not run together", "", "hello", "world", "hello world"},
      {"astral characters stay whole", "a\xF0\x9F\x8C\x8D b", "a\xF0\x9F\x8C\x8E b",
       "a\xF0\x9F\x8C\x8D bc", "a\xF0\x9F\x8C\x8E bc"},
      {"one side unchanged", "same text", "same text", "same, other text", "same, other text"},
      {"everything deleted on one side but a word the other rewrote", "abc def", "", "abc xdef", "xdef"},
      {"a word added after a word the other side rewrote stays out of it", "qnevirixfc qsadutexic qteteduxvb",
       "qdukobaxfe qnevirixfc qsadutexic qteteduxvb qvisaduxyc", "qnevirixfc qteteduxvb qsadutexic qnedukoxtd",
       "qdukobaxfe qnevirixfc qteteduxvb qsadutexic qnedukoxtd qvisaduxyc"},
      {"a word rewritten here is not cut by a word the other side added after it", "qnevirixfc qsadutexic qteteduxvb",
       "qnevirixfc qteteduxvb qsadutexic qnedukoxtd", "qdukobaxfe qnevirixfc qsadutexic qteteduxvb qvisaduxyc",
       "qdukobaxfe qnevirixfc qteteduxvb qsadutexic qnedukoxtd qvisaduxyc"},
      {"a word added between words the other side deleted stays apart from the word left", "qa qb qc qd",
       "qa qb qnew qc qd", "qb", "qb qnew "},
      {"a word added between two words the other side joined stays apart from both", "qa qb qc", "qa qb qnew qc",
       "qa qbqc", "qa qnew qbqc"},
  };
  for (const auto& c : cases) {
    // The arguments are base, local and remote, in that order.
    EXPECT_EQ(text::to_utf8(text::merge_texts(u(c.base), u(c.local), u(c.remote))), c.merged)
        << c.name;
  }
}

TEST(Utf, ConvertsAtTheEdges) {
  EXPECT_EQ(text::from_utf8("a\xC3\xA9\xF0\x9F\x98\x80").value(), u"a\u00e9\U0001F600");
  // Rejected in turn: a byte that never starts a sequence, a truncated sequence, an overlong
  // encoding, an encoded surrogate, and a code point above U+10FFFF.
  for (const char* bad : {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(text::from_utf8(bad)) << bad;
  }
  // A lone high surrogate is not an error on output; to_utf8 writes the replacement character
  // U+FFFD in its place.
  EXPECT_EQ(text::to_utf8(std::u16string(1, char16_t(0xD83D)) + u"x"), "\xEF\xBF\xBDx");
}

}  // namespace
