#include "word_conflicts.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_map>

#include "units.h"

namespace quillet::diff::text {

namespace {

using Str = std::u16string;
using View = std::u16string_view;

bool is_word_at(View text, Index i) {
  return i >= 0 && i < static_cast<Index>(text.size()) && is_word_unit(text[static_cast<size_t>(i)]);
}

bool is_word(int c) { return c >= 0 && is_word_unit(static_cast<char16_t>(c)); }

// Whether an insertion of one side at base position p, between words, lands
// inside a word that the other side's edit `o` makes: before the edit's own
// text, or at its end when that text is joined on both sides.
bool cuts_word_of(const WordEdit& o, Index p) {
  return o.joins_left && o.from <= p && p <= o.to && (p < o.to || o.text.empty() || o.joins_right);
}

// Token codes skip the surrogate range, so that the encoded texts stay whole characters.
constexpr size_t kMaxTokens = 0x10000 - 0x800;
char16_t token_code(size_t i) { return static_cast<char16_t>(i < 0xD800 ? i : i + 0x800); }
size_t token_index(char16_t c) { return c < 0xD800 ? c : c - 0x800; }

// Words, runs of white space and other units one by one.
struct Tokens {
  std::vector<View> tokens;
  std::array<Str, 3> encoded;
};

std::optional<Tokens> tokenize(const std::array<View, 3>& texts) {
  Tokens t;
  std::unordered_map<View, char16_t> codes;
  for (size_t k = 0; k < texts.size(); k++) {
    View text = texts[k];
    Str& out = t.encoded[k];
    for (size_t i = 0; i < text.size();) {
      size_t j = i + 1;
      if (is_word_unit(text[i])) {
        while (j < text.size() && is_word_unit(text[j])) j++;
      } else if (is_js_whitespace(text[i])) {
        while (j < text.size() && is_js_whitespace(text[j])) j++;
      }
      View token = text.substr(i, j - i);
      auto [it, added] = codes.try_emplace(token, char16_t{0});
      if (added) {
        if (t.tokens.size() >= kMaxTokens) return std::nullopt;
        it->second = token_code(t.tokens.size());
        t.tokens.push_back(token);
      }
      out.push_back(it->second);
      i = j;
    }
  }
  return t;
}

// Each base token's fate in one side's edit, as for the letter merge; an
// insertion that replaces the tokens just before it is marked.
struct TokenEdits {
  std::vector<char> deleted;
  std::vector<Str> inserted;
  std::vector<char> replaces;
};

TokenEdits token_edits(View base, View other) {
  TokenEdits e{std::vector<char>(base.size(), 0), std::vector<Str>(base.size() + 1), std::vector<char>(base.size() + 1, 0)};
  size_t pos = 0;
  size_t deleted_to = static_cast<size_t>(-1);
  for (const Diff& d : diff_main(base, other, false)) {
    switch (d.op) {
      case Op::Equal:
        pos += d.text.size();
        break;
      case Op::Delete:
        std::fill(e.deleted.begin() + static_cast<std::ptrdiff_t>(pos),
                  e.deleted.begin() + static_cast<std::ptrdiff_t>(pos + d.text.size()), 1);
        pos += d.text.size();
        deleted_to = pos;
        break;
      case Op::Insert:
        e.inserted[pos] += d.text;
        if (deleted_to == pos) e.replaces[pos] = 1;
        break;
    }
  }
  return e;
}

bool all_word_units(View text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return is_word_unit(c); });
}

// Whether both sides' edits of the region are small and apart, as a typo
// fixed on one device and a suffix added on another: the letter merge then
// makes the word both meant. Edits that meet (one insertion point, or one at
// the edge of or inside the other's deletion) leave the letter merge to
// guess an order; an edit of a separator changes words, not a word; and a
// side that keeps fewer than three times the letters it deletes and types
// has rewritten the word: spliced into the other side's, it makes a word
// nobody typed.
bool small_edits_apart(View base, const std::vector<WordEdit>& local, const std::vector<WordEdit>& remote,
                       std::array<size_t, 2>& cursor, Index from, Index to) {
  std::array<std::vector<const WordEdit*>, 2> inside;
  const std::array<const std::vector<WordEdit>*, 2> sides{&local, &remote};
  for (size_t side = 0; side < 2; side++) {
    const std::vector<WordEdit>& edits = *sides[side];
    size_t k = cursor[side];
    while (k < edits.size() && !edit_in_region(edits[k], from, to) && edits[k].from <= from) k++;
    cursor[side] = k;
    for (; k < edits.size() && edits[k].from <= to; k++) {
      if (edit_in_region(edits[k], from, to)) inside[side].push_back(&edits[k]);
    }
    Index cut = 0, typed = 0;
    for (const WordEdit* e : inside[side]) {
      if (!all_word_units(e->text) ||
          !all_word_units(base.substr(static_cast<size_t>(e->from), static_cast<size_t>(e->to - e->from)))) {
        return false;
      }
      cut += e->to - e->from;
      typed += static_cast<Index>(e->text.size());
    }
    if (to - from - cut < 3 * (cut + typed)) return false;
  }
  const auto& l = inside[0];
  const auto& r = inside[1];
  for (size_t i = 0, j = 0; i < l.size() && j < r.size();) {
    if (l[i]->to < r[j]->from) {
      i++;
    } else if (r[j]->to < l[i]->from) {
      j++;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

WordEdit word_edit(View base, Index from, Index to, View text, int before, int after) {
  const int first = text.empty() ? after : text.front();
  const int last = text.empty() ? before : text.back();
  const bool joins_left = is_word(before) && is_word(first);
  const bool joins_right = is_word(after) && is_word(last);
  Index a = from, b = to;
  if (is_word_at(base, from - 1) && (is_word_at(base, from) || joins_left)) {
    while (is_word_at(base, a - 1)) a--;
  }
  if (is_word_at(base, to) && (is_word_at(base, to - 1) || joins_right)) {
    while (is_word_at(base, b)) b++;
  }
  return {from, to, text, a, b, joins_left, joins_right};
}

std::vector<std::pair<Index, Index>> conflict_regions(View base, const std::vector<WordEdit>& local,
                                                      const std::vector<WordEdit>& remote) {
  // (from, to, side); an edit between words as the point where it is.
  std::vector<std::tuple<Index, Index, int>> spans;
  auto add = [&](int side, const std::vector<WordEdit>& edits, const std::vector<WordEdit>& others) {
    size_t k = 0;
    for (const WordEdit& e : edits) {
      if (e.a < e.b) {
        spans.emplace_back(e.a, e.b, side);
        continue;
      }
      while (k < others.size() && others[k].to < e.from) k++;
      if (k < others.size() && cuts_word_of(others[k], e.from)) spans.emplace_back(e.from, e.from, side);
    }
  };
  add(1, local, remote);
  add(2, remote, local);
  std::sort(spans.begin(), spans.end(), [](const auto& x, const auto& y) {
    return std::get<0>(x) != std::get<0>(y) ? std::get<0>(x) < std::get<0>(y) : std::get<1>(x) < std::get<1>(y);
  });
  std::vector<std::pair<Index, Index>> regions;
  std::array<size_t, 2> cursor{0, 0};
  for (size_t i = 0; i < spans.size();) {
    auto [from, to, sides] = spans[i++];
    if (from == to) continue;
    while (i < spans.size() && std::get<0>(spans[i]) < to) {
      to = std::max(to, std::get<1>(spans[i]));
      sides |= std::get<2>(spans[i++]);
    }
    if (sides == 3 && !small_edits_apart(base, local, remote, cursor, from, to)) regions.emplace_back(from, to);
  }
  return regions;
}

bool edit_in_region(const WordEdit& e, Index from, Index to) {
  return e.a < e.b ? e.a < to && e.b > from : from < e.from && e.from < to;
}

Str region_text(View base, const std::vector<WordEdit>& edits, Index from, Index to) {
  Str out;
  Index p = from;
  for (const WordEdit& e : edits) {
    if (!edit_in_region(e, from, to)) continue;
    out += base.substr(static_cast<size_t>(p), static_cast<size_t>(e.from - p));
    out += e.text;
    p = e.to;
  }
  out += base.substr(static_cast<size_t>(p), static_cast<size_t>(to - p));
  return out;
}

std::optional<Str> merge_words(View base, View local, View remote) {
  auto t = tokenize({base, local, remote});
  if (!t) return std::nullopt;
  const Str& b = t->encoded[0];
  TokenEdits le = token_edits(b, t->encoded[1]);
  TokenEdits re = token_edits(b, t->encoded[2]);
  Str out;
  auto put = [&](View encoded) {
    for (char16_t c : encoded) {
      View token = t->tokens[token_index(c)];
      if (!out.empty() && is_word_unit(out.back()) && is_word_unit(token.front())) out += u' ';
      out += token;
    }
  };
  for (size_t q = 0; q <= b.size(); q++) {
    View li = le.inserted[q];
    View ri = re.inserted[q];
    // What both put here at the start or the end (the same word typed on
    // both sides, one with another word beside it) goes in once.
    size_t head = 0;
    while (head < li.size() && head < ri.size() && li[head] == ri[head]) head++;
    size_t tail = 0;
    while (tail < li.size() - head && tail < ri.size() - head && li[li.size() - 1 - tail] == ri[ri.size() - 1 - tail]) tail++;
    put(li.substr(0, head));
    View end = li.substr(li.size() - tail);
    li = li.substr(head, li.size() - head - tail);
    ri = ri.substr(head, ri.size() - head - tail);
    // A word that takes the place of the words before it stands where they stood.
    if (re.replaces[q] && !le.replaces[q]) {
      put(ri);
      put(li);
    } else {
      put(li);
      put(ri);
    }
    put(end);
    if (q < b.size() && !le.deleted[q] && !re.deleted[q]) put(View(&b[q], 1));
  }
  return out;
}

}  // namespace quillet::diff::text
