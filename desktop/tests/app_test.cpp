/*
 * Checks that App ignores browser-open requests and second-instance hand-overs until startup gives
 * it a shell context, then forwards them: OpenInBrowser becomes an open call with the URL
 * unchanged, and a hand-over unminimises and then shows the window.
 */
#include "app.h"

#include <gtest/gtest.h>

namespace quillet::desktop {
namespace {

// Records what the host asks of the shell.
class RecordingContext : public ShellContext {
 public:
  void OpenURL(std::string_view url) override { calls.push_back("open " + std::string(url)); }
  void WindowUnminimise() override { calls.push_back("unminimise"); }
  void WindowShow() override { calls.push_back("show"); }
  std::vector<std::string> calls;
};

TEST(App, IgnoresCallsUntilStartupThenForwardsThem) {
  App app;
  auto bound = app.bound();
  ASSERT_EQ(bound.package, "desktop");
  ASSERT_EQ(bound.type, "App");
  Bindings bindings({bound});

  // No error means bindings accepted the call even though App can't act on it yet.
  EXPECT_FALSE(bindings.dispatch("desktop.App.OpenInBrowser", {"https://early.example/"}));
  app.on_second_instance(Handover{});

  auto ctx = std::make_shared<RecordingContext>();
  app.startup(ctx);
  // Nothing received before startup is replayed once the context arrives.
  EXPECT_TRUE(ctx->calls.empty());

  EXPECT_FALSE(bindings.dispatch("desktop.App.OpenInBrowser", {"https://example.com/a b"}));
  app.on_second_instance(Handover{{"x"}, "/"});
  EXPECT_EQ(ctx->calls, (std::vector<std::string>{"open https://example.com/a b", "unminimise", "show"}));
}

}  // namespace
}  // namespace quillet::desktop
