// Account names as people type them: one written form to store, and one key
// under which look-alike spellings meet, so that nobody can take a name that
// reads as someone else's.
#pragma once

#include <string>
#include <string_view>

namespace quillet::server::usernames {

inline constexpr std::size_t kMaxBytes = 128;

struct Checked {
  std::string name;   // the form to store, when `error` is empty
  std::string error;  // a message for the person choosing the name
};

// NFC, without white space at either end. Refused: empty or too long names,
// text that is not UTF-8, control, format (zero-width, direction), private
// and unassigned characters, white space other than the plain space, and
// names that read as JSON (42, true, null, "quoted", {}, []).
Checked check(std::string_view typed);

// The case-folded compatibility form (NFKC_Casefold) with runs of white
// space as one space: "Ann", "ANN", "Ａｎｎ" and "A\u0301nn" vs "Ánn" share
// theirs. Empty for text that is not UTF-8.
std::string key(std::string_view name);

}  // namespace quillet::server::usernames
