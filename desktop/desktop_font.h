#pragma once

#include <string>
#include <string_view>

namespace quillet::desktop {

// A style rule giving the page the desktop's interface font as the custom
// property --desktop-font. `families` is a comma-separated family list as in
// GTK's font setting ("Cantarell", "Noto Sans,Sans"); generic names become
// CSS keywords, others escaped strings, so the rule never holds '<' or a
// quote of its own. Empty when no family is usable.
std::string desktop_font_style(std::string_view families);

}  // namespace quillet::desktop
