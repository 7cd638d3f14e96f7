/*
 * Checks the usernames people type and derives the key under which look-alike names collide. Both
 * check and key decode with a UTF-8 round-trip test and trim Unicode white space before
 * normalizing. check applies NFC and scans every code point of the result. It then limits the
 * re-encoded byte length and refuses anything that parses as JSON. key applies NFKC_Casefold and
 * collapses each run of white space into one plain space.
 */
#include "usernames.h"

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quillet::server::usernames {

namespace {

// Valid UTF-8 survives the round trip unchanged; anything else gets U+FFFD.
bool from_utf8(std::string_view text, icu::UnicodeString& out) {
  out = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string back;
  out.toUTF8String(back);
  // A literal U+FFFD in the input survives the round trip and is accepted.
  return back == text;
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString trim(const icu::UnicodeString& text) {
  int32_t start = 0, end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start) {
    int32_t before = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(before))) break;
    end = before;
  }
  return icu::UnicodeString(text, start, end - start);
}

bool refused_character(UChar32 c) {
  // The plain space is let through before the white space test, which would otherwise refuse it.
  if (c == ' ') return false;
  if (u_isUWhiteSpace(c)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      break;
  }
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_hasBinaryProperty(c, UCHAR_NONCHARACTER_CODE_POINT);
}

// A client reads an answer that parses as JSON as a refusal, so such a name
// would sign its owner out on every connection.
bool reads_as_json(const std::string& name) {
  // The caller must pass a non-empty name. The first-character test also catches text such as
  // "{abc" that json::accept rejects as malformed.
  char first = name.front();
  return first == '{' || first == '[' || first == '"' || nlohmann::json::accept(name);
}

}  // namespace

Checked check(std::string_view typed) {
  icu::UnicodeString text;
  if (!from_utf8(typed, text)) return {{}, "Username must be valid UTF-8 text."};
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return {{}, "Username cannot be checked."};
  // Trimming comes before normalization, so the character scan below sees the trimmed NFC form.
  icu::UnicodeString normal = nfc->normalize(trim(text), status);
  if (U_FAILURE(status)) return {{}, "Username cannot be checked."};
  if (normal.isEmpty()) return {{}, "Username is required."};
  for (int32_t i = 0; i < normal.length(); i = normal.moveIndex32(i, 1)) {
    if (refused_character(normal.char32At(i))) {
      return {{}, "Username cannot contain control, invisible or unusual space characters."};
    }
  }
  std::string name = to_utf8(normal);
  // The limit counts UTF-8 bytes of the normalized form: 43 three-byte characters make 129 bytes
  // and are refused.
  if (name.size() > kMaxBytes) return {{}, "Username is too long."};
  if (reads_as_json(name)) return {{}, "Username cannot be a number, true, false, null or JSON text."};
  return {std::move(name), {}};
}

std::string key(std::string_view name) {
  icu::UnicodeString text;
  // Invalid text and normalizer failures both give an empty key.
  if (!from_utf8(name, text)) return {};
  UErrorCode status = U_ZERO_ERROR;
  const auto* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString folded = fold->normalize(trim(text), status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  bool in_space = false;
  for (int32_t i = 0; i < folded.length(); i = folded.moveIndex32(i, 1)) {
    UChar32 c = folded.char32At(i);
    // Collapses each run of white space into one space: "ann", a tab and two spaces, then "lee"
    // becomes "ann lee".
    if (u_isUWhiteSpace(c)) {
      if (!in_space) out.append(UChar32(' '));
      in_space = true;
    } else {
      out.append(c);
      in_space = false;
    }
  }
  return to_utf8(out);
}

}  // namespace quillet::server::usernames
