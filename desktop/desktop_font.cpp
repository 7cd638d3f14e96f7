/*
 * Turns a comma-separated family list into one CSS rule setting --desktop-font. Each family is
 * trimmed and dropped when empty or holding a control byte. Fontconfig's generic aliases become
 * CSS keywords, matched case-insensitively. Every other family is written as a quoted string with
 * unsafe characters hex-escaped.
 */
#include "desktop_font.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace quillet::desktop {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Fontconfig's generic aliases, as CSS names them.
std::string_view generic_keyword(std::string_view family) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> generics{{
      {"sans", "sans-serif"},
      {"sans-serif", "sans-serif"},
      {"sans serif", "sans-serif"},
      {"serif", "serif"},
      {"mono", "monospace"},
      {"monospace", "monospace"},
      {"cursive", "cursive"},
  }};
  std::string lower(family);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [name, keyword] : generics)
    if (name == lower) return keyword;
  return {};
}

// A CSS string; bytes of UTF-8 sequences pass as they are.
std::string css_string(std::string_view family) {
  std::string out = "\"";
  for (unsigned char c : family) {
    // Anything else becomes a CSS hex escape with a closing space, e.g. a double quote becomes
    // '\22 ' and '<' becomes '\3c ', so the string holds no quote, backslash or '<' of its own.
    if (std::isalnum(c) || c == ' ' || c == '-' || c == '_' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      // At most a backslash, two hex digits, a space and the terminator: five of the eight bytes.
      std::snprintf(escape, sizeof escape, "\\%x ", c);
      out += escape;
    }
  }
  return out + "\"";
}

}  // namespace

std::string desktop_font_style(std::string_view families) {
  std::string list;
  while (!families.empty()) {
    size_t comma = families.find(',');
    std::string_view family = trim(families.substr(0, comma));
    // With no comma left the rest is emptied, ending the loop; 'Noto Sans,Sans' yields '"Noto
    // Sans", sans-serif'.
    families = comma == std::string_view::npos ? std::string_view() : families.substr(comma + 1);
    bool control = std::any_of(family.begin(), family.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    if (family.empty() || control) continue;
    if (!list.empty()) list += ", ";
    std::string_view keyword = generic_keyword(family);
    list += keyword.empty() ? css_string(family) : std::string(keyword);
  }
  // Empty input, or only unusable families, gives an empty string and so no rule at all.
  return list.empty() ? "" : ":root { --desktop-font: " + list + "; }";
}

}  // namespace quillet::desktop
