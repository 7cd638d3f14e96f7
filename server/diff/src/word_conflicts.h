// Where both sides of a three-way text merge changed one word, a merge of
// their letters keeps some of each and makes a word neither typed. Such
// stretches are found here and merged word by word instead, exactly as the
// interface does: each side's words stay whole, and a word one side rewrote
// stays though the other deleted it, since losing typed text is worse than
// keeping a word.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillet/diff/text_diff.h"

namespace quillet::diff::text {

// One side's edit: base[from, to) replaced by `text`. base[a, b) holds the
// words it changes: the words it cuts into, deletes, or joins letters to;
// empty for an edit between words. `joins_left` when the side's text runs on
// in one word from the unit before the edit into the edit's first unit (or
// the unit after it, for a deletion), `joins_right` from its last unit (or
// the unit before it) into the unit after it.
struct WordEdit {
  Index from, to;
  std::u16string_view text;
  Index a, b;
  bool joins_left, joins_right;
};

// The edit of base[from, to) into `text`, with the side's own units beside
// it (-1 for none).
WordEdit word_edit(std::u16string_view base, Index from, Index to, std::u16string_view text, int before, int after);

// Stretches of the base, sorted, where an edit of one side changes a word
// that an edit of the other side changes too, or lands between letters the
// other side's edit joins into one word; each grown to hold every edit that
// changes a word in it.
// Where both sides' edits of a word are small and apart, the letter merge
// makes the word both meant, and no region is made.
std::vector<std::pair<Index, Index>> conflict_regions(std::u16string_view base, const std::vector<WordEdit>& local,
                                                      const std::vector<WordEdit>& remote);

// Whether an edit belongs to the region [from, to): it changes a word there, or lies inside.
bool edit_in_region(const WordEdit& e, Index from, Index to);

// One side's text for the base region [from, to): the base there with the side's edits of it.
std::u16string region_text(std::u16string_view base, const std::vector<WordEdit>& edits, Index from, Index to);

// Three-way merge of one region word by word; none when it holds more kinds
// of token than can be encoded. Words never run together: a space goes
// between two words that would.
std::optional<std::u16string> merge_words(std::u16string_view base, std::u16string_view local,
                                          std::u16string_view remote);

}  // namespace quillet::diff::text
