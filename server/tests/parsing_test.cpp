#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_text.h"
#include "options.h"
#include "client_address.h"
#include "usernames.h"

using namespace quillet::server;

TEST(ParseListen, AcceptsHostPortFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, int>> expected;
  };
  const Case cases[] = {
      {"localhost:8080", std::pair<std::string, int>{"localhost", 8080}},
      {"127.0.0.1:0", std::pair<std::string, int>{"127.0.0.1", 0}},
      {"[::1]:9000", std::pair<std::string, int>{"::1", 9000}},
      {":8080", std::pair<std::string, int>{"localhost", 8080}},
      {"0.0.0.0:65535", std::pair<std::string, int>{"0.0.0.0", 65535}},
      {"localhost", std::nullopt},
      {"localhost:", std::nullopt},
      {"localhost:65536", std::nullopt},
      {"localhost:80x", std::nullopt},
      {"::1:80", std::nullopt},
      {"[::1]80", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_listen(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->host, c.expected->first) << c.text;
      EXPECT_EQ(got->port, c.expected->second) << c.text;
    }
  }
}

namespace {

// Same value and same kinds of numbers, all the way down.
bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !same_json(i.value(), j.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) return a.dump() == b.dump();
  return a == b;
}

// parse_json reads what nlohmann's parser reads, into the same values, and
// refuses what it refuses.
::testing::AssertionResult reads_as_nlohmann(const std::string& text) {
  auto ours = parse_json(text);
  auto theirs = nlohmann::json::parse(text, nullptr, false);
  if (ours.is_discarded() != theirs.is_discarded()) {
    return ::testing::AssertionFailure() << "'" << text << "': " << (ours.is_discarded() ? "refused" : "read")
                                         << " here, not by nlohmann";
  }
  if (!ours.is_discarded() && !same_json(ours, theirs)) {
    return ::testing::AssertionFailure() << "'" << text << "' read as " << ours.dump() << ", nlohmann "
                                         << theirs.dump();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(JsonText, ReadsAndRefusesWhatNlohmannDoes) {
  const char* texts[] = {
      R"({"o":"M","id":"note-1","ccid":"b1-2","sv":3,"v":{"content":{"o":"d","v":"=15\t+typing "}}})",
      "", " ", "{", "}", "[", "[]", " [ 1 , 2 ] ", "{}", "{ }", "{\"a\":1,}", "[1,]", "[,1]", "{\"a\" 1}", "{a:1}",
      "{\"a\":1,\"a\":2}", "{\"b\":1,\"a\":[true,false,null]}", "tru", "true ", "nul", "null", "falsex",
      "0", "-0", "01", "-01", "1.", ".5", "1.5", "-1.5e3", "1E+2", "1e-2", "1e", "1e+", "--1", "-", "+1",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "9223372036854775808", "1e400", "-1e400", "1e-400", "123456789012345678901234567890", "0.1", "2.5e-308",
      "\"\"", "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"\\x\"", "\"\\u00e9\\u20AC\"", "\"\\u0000\"", "\"\\uD83D\\uDE00\"",
      "\"\\uD83D\"", "\"\\uDE00\"", "\"\\uD83Dx\"", "\"\\uD83D\\u0041\"", "\"\\u12\"", "\"\\u12G4\"", "\"tab\there\"",
      "\"new\nline\"", "\"\x7f\"", "\"caf\xc3\xa9\"", "\"\xe2\x82\xac\"", "\"\xf0\x9f\x98\x80\"", "\"\xc3\"", "\"\xc0\xaf\"",
      "\"\xc1\xbf\"", "\"\xe0\x80\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xff\"",
      "\"\x80\"", "\"unterminated", "\xef\xbb\xbf{}", "{}\xef\xbb\xbf", "[1] [2]", "\t\r\n[\t\r\n]\t\r\n", "[1 2]",
  };
  for (const char* text : texts) EXPECT_TRUE(reads_as_nlohmann(text));
  // A zero byte: a control character inside a string, the end outside one.
  EXPECT_TRUE(reads_as_nlohmann(std::string("\"a\0b\"", 5)));
  EXPECT_TRUE(reads_as_nlohmann(std::string("[1]\0", 4)));
  EXPECT_TRUE(reads_as_nlohmann(std::string("[1]\0x", 5)));
  EXPECT_TRUE(reads_as_nlohmann(std::string("\0[1]", 4)));
}

TEST(JsonText, RandomTextsAreReadAsNlohmannReadsThem) {
  // Pieces of valid and broken JSON, strung together at random.
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", " ", "\"", "\"k\"", "\"v\\n\"", "\\", "\\u00", "41", "\xc3\xa9", "\xe2\x82", "\x01",
      "0", "-", "1", "12", ".", "5", "e", "E", "+", "true", "false", "null", "nul", "\"\\uD83D\"", "\\uDE00",
  };
  std::mt19937 random(17);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    auto length = random() % 12;
    for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    ASSERT_TRUE(reads_as_nlohmann(text));
  }
}

TEST(JsonText, RefusesNestingDeeperThanTheLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth)).is_discarded());
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth + 1)).is_discarded());
  EXPECT_TRUE(parse_json("{\"a\":" + nested(kMaxJsonDepth) + "}").is_discarded());
  // Brackets inside strings do not count.
  EXPECT_FALSE(parse_json("[\"" + std::string(1000, '[') + "\"]").is_discarded());
}

TEST(TrustedProxies, BelieveForwardedForOnlyFromConfiguredProxies) {
  auto ip = [](const char* text) { return boost::asio::ip::make_address(text); };
  std::string error;
  EXPECT_FALSE(TrustedProxies::parse({"10.0.0.1", "nonsense"}, error));
  EXPECT_NE(error.find("nonsense"), std::string::npos);
  EXPECT_FALSE(TrustedProxies::parse({"10.0.0.0/33"}, error));
  auto none = TrustedProxies::parse({}, error);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->client(ip("203.0.113.9"), {"1.2.3.4"}), "203.0.113.9");

  auto proxies = TrustedProxies::parse({"10.0.0.0/8", "::1", " 192.168.1.2 "}, error);
  ASSERT_TRUE(proxies) << error;
  struct Case {
    const char* peer;
    std::vector<std::string_view> forwarded;
    const char* client;
  };
  const Case cases[] = {
      {"10.1.2.3", {"198.51.100.7"}, "198.51.100.7"},
      {"::1", {"198.51.100.7"}, "198.51.100.7"},
      {"::ffff:10.1.2.3", {"198.51.100.7"}, "198.51.100.7"},
      {"192.168.1.2", {"198.51.100.7:5123"}, "198.51.100.7"},
      {"10.1.2.3", {"[2001:db8::5]:443"}, "2001:db8::5"},
      // What the client wrote itself, left of what our proxies added, is ignored.
      {"10.1.2.3", {"6.6.6.6, 198.51.100.7"}, "198.51.100.7"},
      {"10.1.2.3", {"6.6.6.6", "198.51.100.7, 10.0.0.9"}, "198.51.100.7"},
      {"10.1.2.3", {"garbage, 198.51.100.7"}, "198.51.100.7"},
      {"10.1.2.3", {"198.51.100.7, garbage"}, "10.1.2.3"},
      {"10.1.2.3", {}, "10.1.2.3"},
      {"10.1.2.3", {"10.0.0.5"}, "10.0.0.5"},
      // Not a proxy of ours: its header means nothing.
      {"203.0.113.9", {"1.2.3.4"}, "203.0.113.9"},
      {"192.168.1.3", {"1.2.3.4"}, "192.168.1.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxies->client(ip(c.peer), c.forwarded), c.client) << c.peer;
}

TEST(Usernames, NormaliseRefuseAndFoldLookAlikes) {
  struct Refused {
    std::string typed;
    const char* because;
  };
  const Refused refused[] = {
      {"", "required"},
      {" \t\u00a0\u3000", "required"},
      {"42", "JSON"},
      {"-1.5e3", "JSON"},
      {"true", "JSON"},
      {"null", "JSON"},
      {"\"ann\"", "JSON"},
      {"{}", "JSON"},
      {"[1]", "JSON"},
      {"{ann", "JSON"},
      {"an\x01n", "control"},
      {"an\u200bn", "invisible"},
      {"an\u00adn", "invisible"},
      {"\u202eann", "invisible"},
      {"an\u2066n", "invisible"},
      {"an\u00a0n", "space"},
      {"an\tn", "control"},
      {"an\ue000n", "invisible"},
      {"an\xffn", "UTF-8"},
      {std::string(129, 'a'), "too long"},
  };
  for (const auto& r : refused) {
    auto got = usernames::check(r.typed);
    EXPECT_TRUE(got.name.empty()) << r.typed;
    EXPECT_NE(got.error.find(r.because), std::string::npos) << r.typed << ": " << got.error;
  }
  // Trimmed of any white space, composed.
  EXPECT_EQ(usernames::check("\u3000 Ann Lee\u00a0\n").name, "Ann Lee");
  EXPECT_EQ(usernames::check("Jose\u0301").name, "Jos\u00e9");
  EXPECT_EQ(usernames::check("true love").name, "true love");
  EXPECT_EQ(usernames::check("42nd street").name, "42nd street");
  EXPECT_EQ(usernames::check("\u5f20\u4f1f").name, "\u5f20\u4f1f");

  // Spellings that read alike share a key; different names do not.
  const std::string ann = usernames::key("ann");
  for (const char* alike : {"Ann", "ANN", "\uff41\uff4e\uff4e", "  ann  "}) EXPECT_EQ(usernames::key(alike), ann) << alike;
  EXPECT_EQ(usernames::key("Jos\u00e9"), usernames::key("JOSE\u0301"));
  EXPECT_EQ(usernames::key("Stra\u00dfe"), usernames::key("STRASSE"));
  EXPECT_EQ(usernames::key("ann lee"), usernames::key("Ann\u00a0 Lee"));
  EXPECT_NE(usernames::key("ann"), usernames::key("anne"));
  EXPECT_NE(usernames::key("jose"), usernames::key("jos\u00e9"));
  EXPECT_EQ(usernames::key("\xff"), "");
}
