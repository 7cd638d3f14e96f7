/*
 * Tests Bindings, which routes dotted package.type.method names to bound callbacks. dispatch must
 * reject wrong argument counts, null arguments and unknown or malformed names with an error text
 * and without calling the callback, while the generated script must expose only methods whose
 * names are valid and freeze what it exposes.
 */
#include "bindings.h"

#include <gtest/gtest.h>

namespace quillet::desktop {
namespace {

TEST(Bindings, DispatchChecksEveryArgument) {
  std::vector<std::vector<std::string>> calls;
  // The callback records each argument list it gets, so the test can count calls and compare
  // arguments.
  Bindings bindings({BoundObject{"desktop", "App", {{"OpenInBrowser", 1, [&](const auto& a) { calls.push_back(a); }}}}});

  struct {
    std::string method;
    std::vector<std::optional<std::string>> args;
    const char* error;  // nullptr when the call goes through
  } cases[] = {
      {"desktop.App.OpenInBrowser", {"https://example.com/"}, nullptr},
      {"desktop.App.OpenInBrowser", {""}, nullptr},
      {"desktop.App.OpenInBrowser", {}, "takes 1 argument"},
      {"desktop.App.OpenInBrowser", {"a", "b"}, "takes 1 argument"},
      {"desktop.App.OpenInBrowser", {std::nullopt}, "argument 1 of desktop.App.OpenInBrowser must be a string"},
      {"desktop.App.Quit", {}, "unknown method"},
      {"desktop.App", {"x"}, "unknown method"},
      {"", {}, "unknown method"},
      {"desktop.App.OpenInBrowser.call", {"x"}, "unknown method"},
  };
  // Counts only the cases expected to succeed; the final check shows no failing case reached the
  // callback.
  size_t expected_calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto error = bindings.dispatch(c.method, c.args);
    if (c.error) {
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    } else {
      EXPECT_FALSE(error) << *error;
      ++expected_calls;
      ASSERT_EQ(calls.size(), expected_calls);
      EXPECT_EQ(calls.back(), std::vector<std::string>{*c.args[0]});
    }
  }
  EXPECT_EQ(calls.size(), expected_calls);
}

TEST(Bindings, ScriptNamesOnlyValidMethods) {
  auto noop = [](const std::vector<std::string>&) {};
  // The second method's name carries script text; it must be left out of the script and must also
  // fail to dispatch.
  Bindings bindings({BoundObject{"desktop", "App", {{"OpenInBrowser", 1, noop}, {"bad'); alert(1); ('", 0, noop}}}});
  std::string script = bindings.script();
  EXPECT_NE(script.find("bind('desktop.App.OpenInBrowser')"), std::string::npos);
  EXPECT_EQ(script.find("alert"), std::string::npos);
  EXPECT_NE(script.find("Object.freeze"), std::string::npos);
  EXPECT_TRUE(bindings.dispatch("desktop.App.bad'); alert(1); ('", {}).has_value());
}

}  // namespace
}  // namespace quillet::desktop
