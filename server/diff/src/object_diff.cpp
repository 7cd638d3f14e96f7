/*
 * Applies, computes and rebases object diffs over nlohmann::json values. Each public entry point
 * first refuses inputs nested past kMaxValueDepth, then calls recursive helpers that carry a depth
 * counter, raised by one at each "O" or "L" step and refused past kMaxDepth; every exception
 * becomes a Result error. apply_object and apply_list handle "+", "-" and "r" themselves and pass
 * "I", "L", "O" and "d" to apply_operation, which recurses back into them. object_diff_at and
 * value_diff_at build diffs from "+", "-", "r", "O" and "d" only. transform_at rebases one diff
 * over another with value_diff_at, apply_operation and text::merge_texts; all results are built in
 * copies, never in the const inputs.
 */
#include "quillet/diff/object_diff.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "quillet/diff/text_diff.h"

namespace quillet::diff {

using json = nlohmann::json;

namespace {

// Error text, empty on success.
using Error = std::string;

Result fail(std::string message) { return {std::nullopt, std::move(message)}; }
Result ok(json value) { return {std::move(value), {}}; }

// Compares two JSON numbers of any storage kind without lossy casts: a float on either side
// compares as double, two unsigned compare as uint64, and a signed against an unsigned is equal
// only when the signed one is non-negative. For example -1 against 18446744073709551615 is
// unequal, though the bits of the two are the same.
bool numbers_equal(const json& a, const json& b) {
  if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.is_number_unsigned() && b.is_number_unsigned()) {
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.is_number_unsigned() || b.is_number_unsigned()) {
    const json& u = a.is_number_unsigned() ? a : b;
    const json& s = a.is_number_unsigned() ? b : a;
    auto sv = s.get<std::int64_t>();
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
  }
  return a.get<std::int64_t>() == b.get<std::int64_t>();
}

// Whether `value` nests no deeper than `limit` containers. Iterative, so that
// absurdly deep input cannot exhaust the stack before it is refused.
bool within_depth(const json& value, int limit) {
  // Each entry pairs a value with its nesting level, the root being level 0. A container at level
  // `limit` fails, so exactly `limit` nested containers pass; scalars are never pushed.
  std::vector<std::pair<const json*, int>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    if (depth >= limit) return false;
    for (const auto& child : *v) {
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

std::optional<std::u16string> utf16(const json& s) { return text::from_utf8(s.get_ref<const std::string&>()); }

// Error messages show at most the first 64 bytes of a key, followed by "..." when it was longer.
std::string quote_key(std::string_view key) {
  std::string out = "\"";
  out.append(key.substr(0, 64));
  if (key.size() > 64) out += "...";
  return out + "\"";
}

// The operation code of a record, or "" when it has none.
std::string_view code_of(const json& op) {
  // The view points into `op`, so it stays valid only as long as the record does.
  auto it = op.find("o");
  if (it == op.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// Points into `op` itself; nullptr means the record has no "v", which differs from an explicit
// null value.
const json* value_of(const json& op) {
  auto it = op.find("v");
  return it == op.end() ? nullptr : &*it;
}

Result apply_object(const json& object, const json& diff, int depth);
Result apply_list(const json& list, const json& diff, int depth);

// The value an "I", "L", "O" or "d" operation makes of `current` (nullptr for
// a missing member).
Result apply_operation(const json* current, const json& op, std::string_view code,
                       std::string_view where, int depth) {
  const json* v = value_of(op);
  if (!v) return fail("operation for " + quote_key(where) + " has no value");
  // Integer add: an exact int64 sum whenever both operands are integers that fit in int64 and the
  // sum does not overflow, else a double sum. For example, 9223372036854775807 plus 1 overflows
  // and gives 9223372036854775808.0; an unsigned above the int64 maximum also forces the double
  // path.
  if (code == "I") {
    if (!v->is_number()) return fail("integer add for " + quote_key(where) + " is not a number");
    // Anything that is not a number counts as 0, a boolean as its value.
    json base = 0;
    if (current && current->is_number()) base = *current;
    else if (current && current->is_boolean()) base = current->get<bool>() ? 1 : 0;
    if (!base.is_number_float() && !v->is_number_float()) {
      bool base_unsigned = base.is_number_unsigned() &&
                           base.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max();
      bool v_unsigned = v->is_number_unsigned() &&
                        v->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max();
      std::int64_t sum;
      if (!base_unsigned && !v_unsigned &&
          !__builtin_add_overflow(base.get<std::int64_t>(), v->get<std::int64_t>(), &sum)) {
        return ok(sum);
      }
    }
    return ok(base.get<double>() + v->get<double>());
  }
  // A missing or null member counts as an empty list or object, so a nested diff can create its
  // container from nothing; the depth grows by one for each such step.
  if (code == "L") {
    if (!v->is_object()) return fail("list diff for " + quote_key(where) + " is not an object");
    if (current && !current->is_array() && !current->is_null()) {
      return fail("list diff for " + quote_key(where) + ", which is not a list");
    }
    return apply_list(current ? *current : json(nullptr), *v, depth + 1);
  }
  if (code == "O") {
    if (!v->is_object()) return fail("object diff for " + quote_key(where) + " is not an object");
    if (current && !current->is_object() && !current->is_null()) {
      return fail("object diff for " + quote_key(where) + ", which is not an object");
    }
    return apply_object(current ? *current : json(nullptr), *v, depth + 1);
  }
  // The UTF-8 splice is tried first. It avoids converting the text to UTF-16 and back, and gives
  // the same result when the delta applies cleanly.
  if (code == "d") {
    if (!current || !current->is_string()) {
      return fail("text delta for " + quote_key(where) + ", which is not a string");
    }
    if (!v->is_string()) return fail("text delta for " + quote_key(where) + " is not a string");
    const auto& delta = v->get_ref<const std::string&>();
    if (auto spliced = text::apply_delta_utf8(current->get_ref<const std::string&>(), delta)) {
      return ok(std::move(*spliced));
    }
    // Fallback when the splice fails: the UTF-16 path either reports why the delta does not fit or
    // yields a text, which is then checked for stray surrogate halves.
    auto text = utf16(*current);
    if (!text) return fail("text of " + quote_key(where) + " is not valid UTF-8");
    auto applied = text::apply_delta(*text, delta);
    if (!applied.text) return fail("text delta for " + quote_key(where) + ": " + applied.error);
    // The text arrived whole, so a stray half can only come from a delta that
    // cuts a pair; storing it would turn it into U+FFFD here but not on peers.
    if (text::has_lone_surrogate(*applied.text)) {
      return fail("text delta for " + quote_key(where) + " splits a surrogate pair");
    }
    return ok(text::to_utf8(*applied.text));
  }
  return fail("unknown operation");
}

Result apply_object(const json& object, const json& diff, int depth) {
  // Depth 0 is the top-level diff, so at most kMaxDepth nested "O" or "L" steps below it are
  // accepted.
  if (depth > kMaxDepth) return fail("diff nested too deeply");
  if (!diff.is_object()) return fail("object diff is not an object");
  if (!object.is_object() && !object.is_null()) return fail("object diff for a value that is not an object");
  // A null object starts as an empty one; any other non-object was refused just above.
  json out = object.is_object() ? object : json::object();
  for (const auto& [key, op] : diff.items()) {
    if (!op.is_object()) return fail("operation for " + quote_key(key) + " is not an object");
    std::string_view code = code_of(op);
    // Add and replace are handled alike: the member is set to the record's value whether or not it
    // existed.
    if (code == "+" || code == "r") {
      const json* v = value_of(op);
      if (!v) return fail("operation for " + quote_key(key) + " has no value");
      out[key] = *v;
    } else if (code == "-") {
      out.erase(key);
    } else if (code == "I" || code == "L" || code == "O" || code == "d") {
      auto it = out.find(key);
      // A missing member is passed as nullptr, so that apply_operation can tell it apart from a
      // member holding null.
      Result r = apply_operation(it == out.end() ? nullptr : &*it, op, code, key, depth);
      if (!r) return r;
      out[key] = std::move(*r.value);
    }
    // Any other code, and the empty record, changes nothing.
  }
  return ok(std::move(out));
}

std::optional<std::size_t> parse_position(std::string_view s) {
  // Accepts 1 to 9 digits with no leading zero ("0" itself is allowed). Each position therefore
  // has exactly one spelling, and the largest, 999999999, cannot overflow size_t.
  if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

Result apply_list(const json& list, const json& diff, int depth) {
  if (depth > kMaxDepth) return fail("diff nested too deeply");
  if (!diff.is_object()) return fail("list diff is not an object");
  if (!list.is_array() && !list.is_null()) return fail("list diff for a value that is not a list");
  json out = list.is_array() ? list : json::array();

  // The object's keys iterate in string order ("10" before "2"), so the positions are gathered and
  // sorted as numbers. Keys are unique and have one spelling each, so no two entries share a
  // position.
  std::vector<std::pair<std::size_t, const json*>> entries;
  for (const auto& [key, op] : diff.items()) {
    auto position = parse_position(key);
    if (!position) return fail("list diff position " + quote_key(key) + " is not a decimal index");
    entries.emplace_back(*position, &op);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  // Positions of "-" entries name the list before the change; each removal
  // so far at or before a position shifts it down by one.
  std::vector<std::size_t> removed;
  for (const auto& entry : entries) {
    const std::size_t k = entry.first;
    const json& op = *entry.second;
    std::string where = std::to_string(k);
    if (!op.is_object()) return fail("operation for position " + where + " is not an object");
    std::string_view code = code_of(op);
    // Worked example: on [a,b,c,d,e] with "1":"-" and "3":"-", the entry at 1 removes b and
    // records 1. The entry at 3 then counts one removal, so it lands on position 2 and removes d,
    // giving [a,c,e].
    std::size_t shift = static_cast<std::size_t>(
        std::count_if(removed.begin(), removed.end(), [&](std::size_t r) { return r <= k; }));
    std::size_t p = k - std::min(shift, k);
    std::size_t size = out.size();
    if (code == "+") {
      const json* v = value_of(op);
      if (!v) return fail("operation for position " + where + " has no value");
      // Insertion at p equal to the size appends; only positions beyond that are refused.
      if (p > size) return fail("list diff inserts past the end at position " + where);
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(p), *v);
    } else if (code == "-") {
      if (p >= size) return fail("list diff removes past the end at position " + where);
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(p));
      removed.push_back(p);
    } else if (code == "r") {
      const json* v = value_of(op);
      if (!v) return fail("operation for position " + where + " has no value");
      if (p >= size) return fail("list diff replaces past the end at position " + where);
      out[p] = *v;
    } else if (code == "I" || code == "L" || code == "O" || code == "d") {
      if (p >= size) return fail("list diff changes past the end at position " + where);
      Result r = apply_operation(&out[p], op, code, where, depth);
      if (!r) return r;
      out[p] = std::move(*r.value);
    }
  }
  return ok(std::move(out));
}

json value_diff_at(const json& a, const json& b, int depth);

json object_diff_at(const json& a, const json& b, int depth) {
  json out = json::object();
  // Either side not an object gives an empty diff, which applies as no change.
  if (!a.is_object() || !b.is_object()) return out;
  // Members only in `a` become "-" and members in both get a value diff; members only in `b` are
  // added by the second loop. Lists are never diffed element by element, because value_diff_at
  // replaces arrays whole.
  for (const auto& [key, value] : a.items()) {
    auto it = b.find(key);
    if (it == b.end()) {
      out[key] = {{"o", "-"}};
      continue;
    }
    json op = value_diff_at(value, *it, depth);
    if (!op.empty()) out[key] = std::move(op);
  }
  for (const auto& [key, value] : b.items()) {
    if (!a.contains(key)) out[key] = {{"o", "+"}, {"v", value}};
  }
  return out;
}

json value_diff_at(const json& a, const json& b, int depth) {
  // Equal values, including true against 1, yield the empty record. Both callers treat that as "no
  // operation".
  if (json_equal(a, b)) return json::object();
  json replace = {{"o", "r"}, {"v", b}};
  // A change of kind, such as true to 2 or a string to null, always becomes a whole replacement.
  if (std::string_view(type_of(a)) != type_of(b)) return replace;
  if (a.is_object()) {
    // Past the nesting limit the whole value is replaced instead.
    if (depth >= kMaxDepth) return replace;
    return {{"o", "O"}, {"v", object_diff_at(a, b, depth + 1)}};
  }
  if (a.is_string()) {
    auto from = utf16(a);
    auto to = utf16(b);
    // Strings that are not valid UTF-8 cannot be measured in UTF-16 code units, so they are
    // replaced instead of delta-encoded.
    if (!from || !to) return replace;
    return {{"o", "d"}, {"v", text::make_delta(*from, *to)}};
  }
  return replace;
}

Result transform_at(const json& diff, const json& over, const json& base, int depth) {
  if (depth > kMaxDepth) return fail("diff nested too deeply");
  if (!diff.is_object()) return fail("object diff is not an object");
  if (!over.is_object()) return fail("object diff to rebase over is not an object");
  static const json kEmpty = json::object();
  const json& base_object = base.is_object() ? base : kEmpty;
  // The result starts as a copy of the local diff; only members that `over` also touches are
  // rewritten or dropped.
  json out = diff;
  for (const auto& [key, local] : diff.items()) {
    auto remote_it = over.find(key);
    if (remote_it == over.end()) continue;
    const json& remote = *remote_it;
    if (!local.is_object()) return fail("operation for " + quote_key(key) + " is not an object");
    if (!remote.is_object()) return fail("operation for " + quote_key(key) + " is not an object");
    std::string_view lo = code_of(local);
    std::string_view ro = code_of(remote);
    auto base_it = base_object.find(key);
    const json* b = base_it == base_object.end() ? nullptr : &*base_it;

    // Both sides added the member: the remote value is now in place, so the local add becomes an
    // edit of it, or disappears when the two values are equal.
    if (lo == "+" && ro == "+") {
      const json* lv = value_of(local);
      const json* rv = value_of(remote);
      if (!lv || !rv) return fail("operation for " + quote_key(key) + " has no value");
      // The local value, expressed as a change of the remote one.
      json op = value_diff_at(*rv, *lv, depth);
      if (op.empty()) out.erase(key);
      else out[key] = std::move(op);
    } else if (lo == "-" && ro == "-") {
      out.erase(key);
    } else if (ro == "-" && (lo == "O" || lo == "L" || lo == "I" || lo == "d")) {
      // The remote side removed what the local side edited: re-create it.
      Result r = apply_operation(b, local, lo, key, depth);
      if (!r) return r;
      out[key] = {{"o", "+"}, {"v", std::move(*r.value)}};
    } else if (lo == "O" && ro == "O") {
      const json* lv = value_of(local);
      const json* rv = value_of(remote);
      if (!lv || !rv) return fail("operation for " + quote_key(key) + " has no value");
      // Nested object diffs recurse with the base member, or an empty object when that member is
      // missing or not an object.
      Result r = transform_at(*lv, *rv, b ? *b : kEmpty, depth + 1);
      if (!r) return r;
      out[key] = {{"o", "O"}, {"v", std::move(*r.value)}};
    } else if (lo == "d" && ro == "d") {
      const json* lv = value_of(local);
      const json* rv = value_of(remote);
      if (!b || !b->is_string() || !lv || !lv->is_string() || !rv || !rv->is_string()) {
        return fail("text delta for " + quote_key(key) + ", which is not a string");
      }
      auto source = utf16(*b);
      if (!source) return fail("text of " + quote_key(key) + " is not valid UTF-8");
      auto remote_text = text::apply_delta(*source, rv->get_ref<const std::string&>());
      if (!remote_text.text) return fail("text delta for " + quote_key(key) + ": " + remote_text.error);
      auto local_text = text::apply_delta(*source, lv->get_ref<const std::string&>());
      if (!local_text.text) return fail("text delta for " + quote_key(key) + ": " + local_text.error);
      // Both edits are exact edits of the base, so they are merged by base
      // position; patching one onto the other fuzzily can misplace words
      // and drops a character when both sides delete the same text.
      std::u16string merged = text::merge_texts(*source, *local_text.text, *remote_text.text);
      // When the merge equals the remote text, the local edit adds nothing and is dropped.
      if (merged == *remote_text.text) {
        out.erase(key);
      } else {
        out[key] = {{"o", "d"}, {"v", text::make_delta(*remote_text.text, merged)}};
      }
    }
    // Every other pair keeps the local operation as it is.
  }
  return ok(std::move(out));
}

// Containers nested deeper than this are refused before anything copies them
// (copying and comparing values recurses).
constexpr int kMaxValueDepth = 1000;

// Checked before any copying or comparing, so that recursion inside the json library never meets
// input nested past this limit.
bool inputs_within_depth(std::initializer_list<const json*> values) {
  return std::all_of(values.begin(), values.end(),
                     [](const json* v) { return within_depth(*v, kMaxValueDepth); });
}

}  // namespace

const char* type_of(const json& value) {
  switch (value.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    case json::value_t::boolean: return "boolean";
    case json::value_t::null: return "null";
    default: return "undefined";
  }
}

// Iterative, with a stack of value pairs, so deep values cannot exhaust the call stack. Objects
// match when they have the same size and every key of one is found in the other.
bool json_equal(const json& a, const json& b) {
  std::vector<std::pair<const json*, const json*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    // A boolean against a number compares as 0 or 1, so true equals 1 and 1.0 but not 2.
    if (x->is_boolean() && y->is_number()) {
      if (!numbers_equal(json(x->get<bool>() ? 1 : 0), *y)) return false;
      continue;
    }
    if (x->is_number() && y->is_boolean()) {
      if (!numbers_equal(*x, json(y->get<bool>() ? 1 : 0))) return false;
      continue;
    }
    if (std::string_view(type_of(*x)) != type_of(*y)) return false;
    if (x->is_number()) {
      if (!numbers_equal(*x, *y)) return false;
    } else if (x->is_array()) {
      if (x->size() != y->size()) return false;
      for (std::size_t i = 0; i < x->size(); i++) stack.emplace_back(&(*x)[i], &(*y)[i]);
    } else if (x->is_object()) {
      if (x->size() != y->size()) return false;
      for (auto it = x->begin(); it != x->end(); ++it) {
        auto other = y->find(it.key());
        if (other == y->end()) return false;
        stack.emplace_back(&*it, &*other);
      }
    } else if (*x != *y) {
      return false;
    }
  }
  return true;
}

json object_diff(const json& from, const json& to) {
  try {
    return object_diff_at(from, to, 0);
  } catch (...) {
    return json::object();
  }
}

json value_diff(const json& from, const json& to) {
  try {
    return value_diff_at(from, to, 0);
  } catch (...) {
    // On failure the target is replaced whole, which still turns `from` into `to`.
    return {{"o", "r"}, {"v", to}};
  }
}

Result apply_object_diff(const json& object, const json& diff) {
  try {
    if (!inputs_within_depth({&object, &diff})) return fail("value nested too deeply");
    return apply_object(object, diff, 0);
  } catch (const std::exception& e) {
    return fail(std::string("cannot apply diff: ") + e.what());
  } catch (...) {
    return fail("cannot apply diff");
  }
}

Result apply_list_diff(const json& list, const json& diff) {
  try {
    if (!inputs_within_depth({&list, &diff})) return fail("value nested too deeply");
    return apply_list(list, diff, 0);
  } catch (const std::exception& e) {
    return fail(std::string("cannot apply list diff: ") + e.what());
  } catch (...) {
    return fail("cannot apply list diff");
  }
}

Result transform_object_diff(const json& diff, const json& over, const json& base) {
  try {
    if (!inputs_within_depth({&diff, &over, &base})) return fail("value nested too deeply");
    // A null base counts as empty; any other non-object base is refused before rebasing starts.
    if (!base.is_object() && !base.is_null()) return fail("base is not an object");
    return transform_at(diff, over, base, 0);
  } catch (const std::exception& e) {
    return fail(std::string("cannot rebase diff: ") + e.what());
  } catch (...) {
    return fail("cannot rebase diff");
  }
}

}  // namespace quillet::diff
