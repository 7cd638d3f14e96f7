// Structural differences between JSON values: compute, apply and rebase.
//
// An object diff maps member names to operation records {"o": code, "v": value}
// with the codes "+" add, "-" remove, "r" replace, "I" integer add, "L" list
// diff, "O" nested object diff and "d" text delta. Text deltas and every
// length or offset inside them count UTF-16 code units, so that they agree with
// the JavaScript clients that produce them.
//
// Nothing here throws: bad input yields a Result without a value and with a
// short description in `error`.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillet::diff {

struct Result {
  std::optional<nlohmann::json> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
};

// Diffs nested deeper than this (through "O" and "L") are refused; object_diff
// replaces values that differ below this depth whole instead.
inline constexpr int kMaxDepth = 100;

// Object diff from `from` to `to`, with lists replaced whole. `{}` when nothing
// differs or when either side is not an object.
nlohmann::json object_diff(const nlohmann::json& from, const nlohmann::json& to);

// Operation record turning `from` into `to` (list diffs off); `{}` when equal.
nlohmann::json value_diff(const nlohmann::json& from, const nlohmann::json& to);

// Applies an object diff (every operation code) to a copy of `object`. A null
// object counts as an empty one; so does a missing or null member changed by
// "O" (and such a list for "L"). "I" counts a member that is not a number as
// 0. Unknown codes and empty records change nothing. Refused: a "d" on a
// non-string or with a delta that does not fit, "O"/"L" on another kind, a
// record without the value its code needs, and nesting beyond kMaxDepth.
Result apply_object_diff(const nlohmann::json& object, const nlohmann::json& diff);

// Applies a list diff (members named by decimal positions) to a copy of `list`.
// Positions must name elements of the list (or its end, for "+").
Result apply_list_diff(const nlohmann::json& list, const nlohmann::json& diff);

// Rebases `diff` so that it applies after `over`; both were made from `base`.
// Concurrent edits of one text are merged by position in the base text
// (text::merge_texts), as the interface does.
Result transform_object_diff(const nlohmann::json& diff, const nlohmann::json& over,
                             const nlohmann::json& base);

// Deep equality where a boolean equals its numeric value (true == 1).
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

// Kind names: "object", "array", "string", "number", "boolean", "null".
const char* type_of(const nlohmann::json& value);

}  // namespace quillet::diff
