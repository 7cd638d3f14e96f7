/*
 * Tests the server's text parsing: listen addresses, JSON nesting depth and parsing, JSON writing
 * against the nlohmann library's own dump, the client address taken from forwarded headers through
 * trusted proxies, and username checks with their look-alike keys. Each test runs a table of
 * inputs through one function and checks each result, naming the input when a check fails.
 */
#include <optional>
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
  // An empty host becomes localhost, an IPv6 host must be bracketed, and the port must be all
  // digits within 0 to 65535.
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

TEST(JsonText, CountsNestingOutsideStringsOnly) {
  // Each open bracket or brace adds a level: [[[]]] is 3 deep and passes a limit of 3, four levels
  // do not, and the object case nests four.
  EXPECT_FALSE(json_too_deep("[[[]]]", 3));
  EXPECT_TRUE(json_too_deep("[[[[]]]]", 3));
  EXPECT_TRUE(json_too_deep("{\"a\":{\"b\":[{}]}}", 3));
  // Brackets inside strings, even after an escaped quote, are not counted, so only the outer
  // array's one level is.
  EXPECT_FALSE(json_too_deep("[\"[[[[[[\", \"\\\"[[[[\"]", 1));
  // Nesting 300 deep comes back discarded instead of throwing, as malformed text does below.
  EXPECT_TRUE(parse_json(std::string(300, '[') + std::string(300, ']')).is_discarded());
  EXPECT_EQ(parse_json("{\"a\":[1,2]}")["a"][1], 2);
  EXPECT_TRUE(parse_json("{").is_discarded());
}

TEST(JsonText, WritesWhatTheLibraryWrites) {
  using nlohmann::json;
  std::string controls;
  // All 32 control characters, each of which must be written escaped.
  for (char c = 0; c < 0x20; ++c) controls += c;
  const json values[] = {
      json::parse(R"({"content":"Title\n\n\tbody \"quoted\" back\\slash /","tags":["a","b"],"n":null})"),
      json::parse(R"({"z":1,"a":-2,"m":18446744073709551615,"f":1.5,"e":1e300,"t":true,"x":false,"o":{},"l":[]})"),
      json::parse(R"(["caf\u00e9 \ud83d\ude00", "\u007f", "", [[[]]], {"k":{"k":"v"}}])"),
      json(controls),
      json(-0.0),
      json::parse(R"({"content":{"o":"d","v":"=15\t+typing "}})"),
  };
  // dump_json must match the library's compact dump byte for byte.
  for (const auto& value : values) EXPECT_EQ(dump_json(value), value.dump()) << value.dump();
  // Text that is not UTF-8 is refused as the library refuses it.
  for (const char* bad : {"\xff", "ok\xc3", "\xed\xa0\x80"}) {
    json value = {{"t", bad}};
    EXPECT_THROW(dump_json(value), json::type_error) << bad;
  }
}

TEST(TrustedProxies, BelieveForwardedForOnlyFromConfiguredProxies) {
  auto ip = [](const char* text) { return boost::asio::ip::make_address(text); };
  std::string error;
  // One bad entry fails the whole list, and the error names it.
  EXPECT_FALSE(TrustedProxies::parse({"10.0.0.1", "nonsense"}, error));
  EXPECT_NE(error.find("nonsense"), std::string::npos);
  EXPECT_FALSE(TrustedProxies::parse({"10.0.0.0/33"}, error));
  // An empty list trusts no peer, so the forwarded header is ignored.
  auto none = TrustedProxies::parse({}, error);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->client(ip("203.0.113.9"), {"1.2.3.4"}), "203.0.113.9");

  // Entries may be ranges or single addresses, with surrounding spaces allowed.
  auto proxies = TrustedProxies::parse({"10.0.0.0/8", "::1", " 192.168.1.2 "}, error);
  ASSERT_TRUE(proxies) << error;
  struct Case {
    const char* peer;
    std::vector<std::string_view> forwarded;
    const char* client;
  };
  // An IPv4-mapped peer matches IPv4 ranges and ports are stripped. Addresses are read from the
  // right, skipping trusted proxies; the first untrusted one is the client. Garbage at the right
  // end falls back to the peer; garbage further left is never reached.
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
  // Refused: empty or all white space, text that reads as JSON (even a brace that fails to parse),
  // control and invisible characters, a no-break space, private use, bad UTF-8, and 129 bytes.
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
    // A refusal leaves the name empty, with the reason in the error.
    EXPECT_TRUE(got.name.empty()) << r.typed;
    EXPECT_NE(got.error.find(r.because), std::string::npos) << r.typed << ": " << got.error;
  }
  // Trimmed of any white space, composed.
  EXPECT_EQ(usernames::check("\u3000 Ann Lee\u00a0\n").name, "Ann Lee");
  // The e and combining acute compose into one precomposed character.
  EXPECT_EQ(usernames::check("Jose\u0301").name, "Jos\u00e9");
  // Text that only starts like a JSON value is accepted.
  EXPECT_EQ(usernames::check("true love").name, "true love");
  EXPECT_EQ(usernames::check("42nd street").name, "42nd street");
  EXPECT_EQ(usernames::check("\u5f20\u4f1f").name, "\u5f20\u4f1f");

  // Spellings that read alike share a key; different names do not.
  const std::string ann = usernames::key("ann");
  // Case, fullwidth letters and surrounding spaces fold to one key.
  for (const char* alike : {"Ann", "ANN", "\uff41\uff4e\uff4e", "  ann  "}) EXPECT_EQ(usernames::key(alike), ann) << alike;
  EXPECT_EQ(usernames::key("Jos\u00e9"), usernames::key("JOSE\u0301"));
  // Sharp s folds to ss, and a no-break space with another space reads as a single space.
  EXPECT_EQ(usernames::key("Stra\u00dfe"), usernames::key("STRASSE"));
  EXPECT_EQ(usernames::key("ann lee"), usernames::key("Ann\u00a0 Lee"));
  EXPECT_NE(usernames::key("ann"), usernames::key("anne"));
  // Accents are kept, so jose and josé stay apart.
  EXPECT_NE(usernames::key("jose"), usernames::key("jos\u00e9"));
  // Text that is not UTF-8 gets an empty key.
  EXPECT_EQ(usernames::key("\xff"), "");
}
