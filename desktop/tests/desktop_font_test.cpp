#include "desktop_font.h"

#include <gtest/gtest.h>

namespace quillet::desktop {
namespace {

TEST(DesktopFontStyle, NamesTheFamiliesSafely) {
  struct {
    const char* families;
    const char* style;
  } cases[] = {
      {"Cantarell", R"(:root { --desktop-font: "Cantarell"; })"},
      {"Noto Sans,Sans", R"(:root { --desktop-font: "Noto Sans", sans-serif; })"},
      // GTK's default and the other fontconfig generics are CSS keywords.
      {"Sans", ":root { --desktop-font: sans-serif; }"},
      {" SERIF , monospace,", ":root { --desktop-font: serif, monospace; }"},
      {"Noto Sans CJK JP", R"(:root { --desktop-font: "Noto Sans CJK JP"; })"},
      {"Schrift \xC3\xA4", ":root { --desktop-font: \"Schrift \xC3\xA4\"; }"},
      // Nothing in a name can end the string, the rule or the page's style element.
      {R"(A"B)", R"(:root { --desktop-font: "A\22 B"; })"},
      {"x</style><script>", R"(:root { --desktop-font: "x\3c \2f style\3e \3c script\3e "; })"},
      {"a;}b{c\\d", R"(:root { --desktop-font: "a\3b \7d b\7b c\5c d"; })"},
      {"", ""},
      {" , ,", ""},
      {"Bad\nName,Good", R"(:root { --desktop-font: "Good"; })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.families);
    EXPECT_EQ(desktop_font_style(c.families), c.style);
  }
}

}  // namespace
}  // namespace quillet::desktop
