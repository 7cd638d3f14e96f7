// Kinds of UTF-16 code unit, judged as the JavaScript peers judge them.
#pragma once

namespace quillet::diff::text {

// JavaScript's \s.
inline bool is_js_whitespace(char16_t c) {
  switch (c) {
    case u'\t': case u'\n': case 0x0B: case 0x0C: case u'\r': case u' ':
    case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

inline bool is_ascii_alnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// A letter or digit, roughly: outside ASCII, whatever is neither white space
// nor punctuation or symbols of the common blocks.
inline bool is_word_unit(char16_t c) {
  if (c < 0x80) return is_ascii_alnum(c) || c == u'_';
  return c >= 0xC0 && !is_js_whitespace(c) && !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F);
}

}  // namespace quillet::diff::text
