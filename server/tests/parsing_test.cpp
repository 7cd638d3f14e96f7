#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "json_text.h"
#include "options.h"
#include "rate_limit.h"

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

TEST(JsonText, CountsNestingOutsideStringsOnly) {
  EXPECT_FALSE(json_too_deep("[[[]]]", 3));
  EXPECT_TRUE(json_too_deep("[[[[]]]]", 3));
  EXPECT_TRUE(json_too_deep("{\"a\":{\"b\":[{}]}}", 3));
  EXPECT_FALSE(json_too_deep("[\"[[[[[[\", \"\\\"[[[[\"]", 1));
  EXPECT_TRUE(parse_json(std::string(300, '[') + std::string(300, ']')).is_discarded());
  EXPECT_EQ(parse_json("{\"a\":[1,2]}")["a"][1], 2);
  EXPECT_TRUE(parse_json("{").is_discarded());
}

TEST(RateLimiter, BlocksAKeyAfterRepeatedFailuresForTheBlockTime) {
  using namespace std::chrono_literals;
  RateLimiter limiter(3, 60s);
  auto t = RateLimiter::Clock::time_point{} + 1000s;
  limiter.failed("name:a", 1, t);
  limiter.failed("name:a", 1, t + 1s);
  EXPECT_FALSE(limiter.blocked("name:a", t + 2s));
  limiter.failed("name:a", 1, t + 2s);
  EXPECT_TRUE(limiter.blocked("name:a", t + 3s));
  EXPECT_FALSE(limiter.blocked("name:b", t + 3s));
  EXPECT_TRUE(limiter.blocked("name:a", t + 61s));
  EXPECT_FALSE(limiter.blocked("name:a", t + 63s));
  // Failures spread wider than the block time never add up.
  for (int i = 0; i < 5; ++i) limiter.failed("name:c", 1, t + i * 61s);
  EXPECT_FALSE(limiter.blocked("name:c", t + 4 * 61s + 1s));
  // A weighted key takes proportionally more.
  for (int i = 0; i < 5; ++i) limiter.failed("addr:x", 2, t);
  EXPECT_FALSE(limiter.blocked("addr:x", t));
  limiter.failed("addr:x", 2, t);
  EXPECT_TRUE(limiter.blocked("addr:x", t));
  // Success clears the count.
  limiter.failed("name:d", 1, t);
  limiter.failed("name:d", 1, t);
  limiter.succeeded("name:d");
  limiter.failed("name:d", 1, t);
  EXPECT_FALSE(limiter.blocked("name:d", t));
}
