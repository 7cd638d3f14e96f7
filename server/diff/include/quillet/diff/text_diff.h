// Character diffs, the tab-separated delta format and fuzzy patches, with the
// semantics of diff-match-patch at its default settings. Texts are UTF-16 so
// that every count and offset is in the code units the JavaScript peers use.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::diff::text {

using Index = std::ptrdiff_t;
using Clock = std::chrono::steady_clock;

// diff-match-patch defaults; peers must use the same values to agree.
inline constexpr double kDiffTimeoutSeconds = 1.0;
inline constexpr int kDiffEditCost = 4;
inline constexpr double kMatchThreshold = 0.5;
inline constexpr int kMatchDistance = 1000;
inline constexpr double kPatchDeleteThreshold = 0.5;
inline constexpr int kPatchMargin = 4;
inline constexpr int kMatchMaxBits = 32;

enum class Op : signed char { Delete = -1, Equal = 0, Insert = 1 };

struct Diff {
  Op op;
  std::u16string text;
  bool operator==(const Diff&) const = default;
};
using Diffs = std::vector<Diff>;

// A diff whose text lies in a buffer owned elsewhere.
struct DiffView {
  Op op;
  std::u16string_view text;
};
using DiffViews = std::vector<DiffView>;

struct Patch {
  Diffs diffs;
  Index start1 = 0;
  Index start2 = 0;
  Index length1 = 0;
  Index length2 = 0;
};
using Patches = std::vector<Patch>;

// Character diff; the deadline is one diff time-out from now. `checklines`
// enables the line-level pass for texts over 100 code units.
Diffs diff_main(std::u16string_view text1, std::u16string_view text2, bool checklines = true);
// Same with an explicit deadline: once passed, the result is valid but coarser.
Diffs diff_main(std::u16string_view text1, std::u16string_view text2, bool checklines,
                Clock::time_point deadline);

void cleanup_merge(Diffs& diffs);
void cleanup_semantic(Diffs& diffs);
void cleanup_semantic_lossless(Diffs& diffs);
void cleanup_efficiency(Diffs& diffs);
// Moves halves of surrogate pairs that an equality shares with neighbouring
// edits into those edits, so no token starts or ends inside a pair.
void mend_surrogates(Diffs& diffs);

// JavaScript's indexOf and lastIndexOf over code units, `from` clamped.
Index index_of(std::u16string_view text, std::u16string_view pattern, Index from);
Index last_index_of(std::u16string_view text, std::u16string_view pattern, Index from);

Index common_prefix(std::u16string_view a, std::u16string_view b);
Index common_suffix(std::u16string_view a, std::u16string_view b);
Index common_overlap(std::u16string_view a, std::u16string_view b);
std::u16string diff_text1(const Diffs& diffs);
std::u16string diff_text1(const DiffViews& diffs);
std::u16string diff_text2(const Diffs& diffs);
Index levenshtein(const Diffs& diffs);
Index x_index(const Diffs& diffs, Index loc);

// "=n", "-n" and "+percent-encoded text" tokens joined by tabs.
std::string to_delta(const Diffs& diffs);

struct DiffsResult {
  // Kept and deleted runs view the text the delta was decoded against, which
  // must outlive them; inserted texts view `inserted`.
  std::optional<DiffViews> diffs;
  std::string error;
  std::unique_ptr<char16_t[]> inserted;
};
// Rebuilds the diffs of a delta against the text it was made from, without
// copying that text: decoding is on the path of every incoming change.
DiffsResult from_delta(std::u16string_view text1, std::string_view delta);

// Best match of `pattern` near `loc`, or -1.
Index match_main(std::u16string_view text, std::u16string_view pattern, Index loc);

Patches patch_make(std::u16string_view text1, const Diffs& diffs);
Patches patch_make(std::u16string_view text1, const DiffViews& diffs);
// Patched text and, per (possibly split) patch, whether it was placed.
std::pair<std::u16string, std::vector<bool>> patch_apply(const Patches& patches,
                                                         std::u16string_view text);

// The wire form of a text change: diff, efficiency clean-up, mended pairs, delta.
std::string make_delta(std::u16string_view from, std::u16string_view to);

struct TextResult {
  std::optional<std::u16string> text;
  std::string error;
};
// Applies a delta to the text it was made from.
TextResult apply_delta(std::u16string_view text, std::string_view delta);
// apply_delta on UTF-8 text, without the trip through UTF-16 and with the
// same result; no value for anything but a clean splice (a bad delta, a
// count that splits a surrogate pair), which apply_delta then explains.
std::optional<std::string> apply_delta_utf8(std::string_view text, std::string_view delta);
// Applies the patches of a delta made from `source` to another text.
TextResult patch_delta(std::u16string_view source, std::string_view delta,
                       std::u16string_view target);

// Three-way merge of two edits of `base`: insertions and deletions of both
// sides placed by base position (at one position the local insertion first),
// a character deleted by either side stays deleted.
std::u16string merge_texts(std::u16string_view base, std::u16string_view local,
                           std::u16string_view remote);

// UTF-8 <-> UTF-16 at the JSON edge. Invalid UTF-8 gives no value; a lone
// surrogate is written as U+FFFD.
std::optional<std::u16string> from_utf8(std::string_view utf8);
std::string to_utf8(std::u16string_view utf16);
// True when a surrogate half stands without its partner.
bool has_lone_surrogate(std::u16string_view utf16);

}  // namespace quillet::diff::text
