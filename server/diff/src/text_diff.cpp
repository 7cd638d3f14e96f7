// Character diff, delta and fuzzy patch engine. The peers run the JavaScript
// diff-match-patch package, so tie-breaking, clean-up order and arithmetic
// follow its documented behaviour step for step; "cheaper" variants would
// place fuzzy patches differently from the clients.
#include "quillet/diff/text_diff.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "units.h"
#include "word_conflicts.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quillet::diff::text {

namespace {

using Str = std::u16string;
using View = std::u16string_view;

// First position at or after `p` holding `c`, or `end`.
const char16_t* scan(const char16_t* p, const char16_t* end, char16_t c) {
#ifdef __SSE2__
  const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
  while (end - p >= 8) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(block, needle));
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask)) / 2;
    p += 8;
  }
#endif
  while (p < end && *p != c) p++;
  return p;
}

// An empty view may hold a null pointer, which memcmp must not see.
bool same_units(const char16_t* a, const char16_t* b, size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(char16_t)) == 0;
}

// Length of the common prefix of a[0..n) and b[0..n).
size_t matching_units(const char16_t* a, const char16_t* b, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 8 <= n; i += 8) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, y))) & 0xFFFF;
    if (differ) return i + __builtin_ctz(differ) / 2;
  }
#endif
  while (i < n && a[i] == b[i]) i++;
  return i;
}

// Length of the common suffix of the n code units before a_end and b_end.
size_t matching_units_backward(const char16_t* a_end, const char16_t* b_end, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 8 <= n; i += 8) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a_end - i - 8));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_end - i - 8));
    unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, y))) & 0xFFFF;
    if (differ) return i + 7 - (31 - __builtin_clz(differ)) / 2;
  }
#endif
  while (i < n && a_end[-1 - static_cast<Index>(i)] == b_end[-1 - static_cast<Index>(i)]) i++;
  return i;
}

bool same_text(View a, View b) { return a.size() == b.size() && same_units(a.data(), b.data(), a.size()); }

#ifdef __SSE2__
// Bit pair k set when the code unit at p + k equals `first` and the one at
// p + k + span equals `last`, for k in 0..7: the positions worth verifying.
unsigned candidates(const char16_t* p, size_t span, __m128i first, __m128i last) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + span));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, last))));
}
#endif

Index kmp_index_of(View text, View pattern, size_t from) {
  const size_t m = pattern.size();
  std::vector<uint32_t> border(m, 0);
  for (size_t i = 1, k = 0; i < m; i++) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) k++;
    border[i] = static_cast<uint32_t>(k);
  }
  for (size_t i = from, k = 0; i < text.size(); i++) {
    while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
    if (text[i] == pattern[k]) k++;
    if (k == m) return static_cast<Index>(i + 1 - m);
  }
  return -1;
}

}  // namespace

// Index of `pattern` in `text` at or after `from` (clamped), or -1. Texts
// reach megabytes and patch context searches scan them whole, so positions
// are screened eight at a time on the pattern's first and last code units
// (which, unlike a shift table, works as well for any script) and only those
// that pass are compared.
Index index_of(View text, View pattern, Index from) {
  if (from < 0) from = 0;
  if (static_cast<size_t>(from) > text.size()) {
    return pattern.empty() ? static_cast<Index>(text.size()) : -1;
  }
  if (pattern.empty()) return from;
  if (pattern.size() > text.size() - from) return -1;
  const char16_t* t = text.data();
  const char16_t* p = pattern.data();
  const size_t n = text.size();
  const size_t m = pattern.size();
  if (m == 1) {
    const char16_t* hit = scan(t + from, t + n, p[0]);
    return hit == t + n ? -1 : static_cast<Index>(hit - t);
  }
  // Periodic text makes nearly every position a candidate that matches far
  // into the pattern, which is quadratic; past a budget of compared code
  // units the search finishes with Knuth-Morris-Pratt, which is linear.
  size_t budget = 4 * (n - from) + 4096;
  // Whether the candidate at `at` is a match; nullopt once over budget.
  auto verify = [&](size_t at) -> std::optional<bool> {
    size_t k = matching_units(t + at + 1, p + 1, m - 2);
    if (k >= budget) return std::nullopt;
    budget -= k + 1;
    return k == m - 2;
  };
  size_t i = static_cast<size_t>(from);
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi16(static_cast<short>(p[0]));
  const __m128i last = _mm_set1_epi16(static_cast<short>(p[m - 1]));
  for (; i + m - 1 + 8 <= n; i += 8) {
    for (unsigned mask = candidates(t + i, m - 1, first, last); mask; mask &= mask - 1, mask &= mask - 1) {
      size_t at = i + __builtin_ctz(mask) / 2;
      auto found = verify(at);
      if (!found) return kmp_index_of(text, pattern, at);
      if (*found) return static_cast<Index>(at);
    }
  }
#endif
  for (; i + m <= n; i++) {
    if (t[i] != p[0] || t[i + m - 1] != p[m - 1]) continue;
    auto found = verify(i);
    if (!found) return kmp_index_of(text, pattern, i);
    if (*found) return static_cast<Index>(i);
  }
  return -1;
}

// Last index of `pattern` in `text` at or before `from` (clamped), or -1.
Index last_index_of(View text, View pattern, Index from) {
  if (from < 0) from = 0;
  const size_t n = text.size();
  const size_t m = pattern.size();
  if (m > n) return -1;
  size_t start = std::min(static_cast<size_t>(from), n - m);  // highest candidate
  if (m == 0) return static_cast<Index>(start);
  const char16_t* t = text.data();
  const char16_t* p = pattern.data();
  size_t end = start + 1;  // candidates below `end` remain
#ifdef __SSE2__
  if (m >= 2) {
    const __m128i first = _mm_set1_epi16(static_cast<short>(p[0]));
    const __m128i last = _mm_set1_epi16(static_cast<short>(p[m - 1]));
    for (; end >= 8; end -= 8) {
      size_t base = end - 8;
      for (unsigned mask = candidates(t + base, m - 1, first, last); mask; mask &= ~(3u << (31 - __builtin_clz(mask) - 1))) {
        size_t at = base + (31 - __builtin_clz(mask)) / 2;
        if (same_units(t + at + 1, p + 1, m - 2)) return static_cast<Index>(at);
      }
    }
  }
#endif
  while (end > 0) {
    size_t at = --end;
    if (t[at] == p[0] && same_units(t + at + 1, p + 1, m - 1)) return static_cast<Index>(at);
  }
  return -1;
}

namespace {

Index length_of(View v) { return static_cast<Index>(v.size()); }

// JavaScript substring: clamps both ends and swaps them when reversed.
View substring(View s, Index a, Index b) {
  Index n = length_of(s);
  a = std::clamp<Index>(a, 0, n);
  b = std::clamp<Index>(b, 0, n);
  if (a > b) std::swap(a, b);
  return s.substr(a, b - a);
}
View substring(View s, Index a) { return substring(s, a, length_of(s)); }

bool starts_with(View s, View p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }
bool ends_with(View s, View p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Stack of equality positions as the clean-ups keep it: a counter that may
// drop below zero, so that after absorbing the only candidate the scan
// restarts from the top, exactly as the peers do.
class EqualityStack {
 public:
  void push(Index pointer) { slots_[size_++] = pointer; }
  Index top() const { return slots_.at(size_ - 1); }
  void pop() { size_--; }
  void clear() { size_ = 0; }
  Index resume_point() const { return size_ > 0 ? slots_.at(size_ - 1) : -1; }

 private:
  std::unordered_map<Index, Index> slots_;
  Index size_ = 0;
};

Diffs compute(View text1, View text2, bool checklines, Clock::time_point deadline);
void cleanup_semantic_until(Diffs& diffs, Clock::time_point deadline);
Index common_overlap_until(View text1, View text2, Clock::time_point deadline);

// ---- Half match ---------------------------------------------------------

struct HalfMatch {
  View text1_a, text1_b, text2_a, text2_b, common;
};

std::optional<HalfMatch> half_match_at(View longtext, View shorttext, Index i,
                                       Clock::time_point deadline) {
  View seed = longtext.substr(i, longtext.size() / 4);
  Index j = -1;
  Index best_len = 0;
  HalfMatch best;
  while ((j = index_of(shorttext, seed, j + 1)) != -1) {
    // In repetitive text the seed occurs at almost every position, which
    // makes this search quadratic; the diff's deadline bounds it too.
    if (Clock::now() > deadline) break;
    Index prefix_length = common_prefix(longtext.substr(i), shorttext.substr(j));
    Index suffix_length = common_suffix(longtext.substr(0, i), shorttext.substr(0, j));
    if (best_len < suffix_length + prefix_length) {
      best_len = suffix_length + prefix_length;
      best.common = shorttext.substr(j - suffix_length, suffix_length + prefix_length);
      best.text1_a = longtext.substr(0, i - suffix_length);
      best.text1_b = longtext.substr(i + prefix_length);
      best.text2_a = shorttext.substr(0, j - suffix_length);
      best.text2_b = shorttext.substr(j + prefix_length);
    }
  }
  if (best_len * 2 >= length_of(longtext)) return best;
  return std::nullopt;
}

// A common middle at least half as long as the longer text splits the problem
// in two; only tried with a time-out, since it can miss the minimal diff.
std::optional<HalfMatch> half_match(View text1, View text2, Clock::time_point deadline) {
  if (kDiffTimeoutSeconds <= 0) return std::nullopt;
  View longtext = text1.size() > text2.size() ? text1 : text2;
  View shorttext = text1.size() > text2.size() ? text2 : text1;
  if (longtext.size() < 4 || shorttext.size() * 2 < longtext.size()) return std::nullopt;
  Index n = length_of(longtext);
  auto hm1 = half_match_at(longtext, shorttext, (n + 3) / 4, deadline);
  auto hm2 = half_match_at(longtext, shorttext, (n + 1) / 2, deadline);
  std::optional<HalfMatch> hm;
  if (!hm1 && !hm2) return std::nullopt;
  if (!hm2) hm = hm1;
  else if (!hm1) hm = hm2;
  else hm = hm1->common.size() > hm2->common.size() ? hm1 : hm2;
  if (text1.size() > text2.size()) return hm;
  // The long text was text2: swap the halves back.
  return HalfMatch{hm->text2_a, hm->text2_b, hm->text1_a, hm->text1_b, hm->common};
}

// ---- Line mode ----------------------------------------------------------

struct LineEncoding {
  Str chars1, chars2;
  std::vector<View> lines;  // views into the two texts
};

// Position of the first line feed at or after `from`, or text.size(). memchr
// finds a 0x0A byte, which is a line feed when it is the low byte of a unit
// whose high byte is zero.
size_t find_line_feed(View text, size_t from) {
  static_assert(std::endian::native == std::endian::little);
  const char* bytes = reinterpret_cast<const char*>(text.data());
  size_t at = from * 2;
  const size_t end = text.size() * 2;
  while (at < end) {
    const void* hit = std::memchr(bytes + at, '\n', end - at);
    if (!hit) break;
    size_t offset = static_cast<size_t>(static_cast<const char*>(hit) - bytes);
    size_t unit = offset / 2;
    if (offset % 2 == 0 && text[unit] == u'\n') return unit;
    at = (unit + 1) * 2;
  }
  return text.size();
}

// Two independent multiply-xor lanes over 16 bytes a step.
uint32_t hash_units(View s) {
  const char* p = reinterpret_cast<const char*>(s.data());
  size_t n = s.size() * sizeof(char16_t);
  uint64_t a = 0x9E3779B97F4A7C15ull ^ n;
  uint64_t b = 0xD6E8FEB86659FD93ull;
  for (; n >= 16; p += 16, n -= 16) {
    uint64_t w1, w2;
    std::memcpy(&w1, p, 8);
    std::memcpy(&w2, p + 8, 8);
    a = (a ^ w1) * 0xFF51AFD7ED558CCDull;
    b = (b ^ w2) * 0xC4CEB9FE1A85EC53ull;
    a ^= a >> 32;
    b ^= b >> 29;
  }
  uint64_t w1 = 0, w2 = 0;
  std::memcpy(&w1, p, std::min<size_t>(n, 8));
  if (n > 8) std::memcpy(&w2, p + 8, n - 8);
  a = (a ^ w1) * 0xFF51AFD7ED558CCDull;
  b = (b ^ w2) * 0xC4CEB9FE1A85EC53ull;
  uint64_t h = (a ^ (b >> 31) ^ (b << 33)) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32);
}

// Line -> code: open addressing over 32-bit hashes kept beside the codes
// (eight bytes a slot, so that the table of a long text stays in cache); a
// probe compares text only when the hashes agree.
class LineCodes {
 public:
  LineCodes() : slots_(1024) {}
  // The code of `line` (whose hash is `h`), or 0.
  uint32_t find(View line, uint32_t h, const std::vector<View>& lines) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.code == 0) return 0;
      if (slot.hash != h) continue;
      View known = lines[slot.code];
      if (known.size() == line.size() && same_units(known.data(), line.data(), line.size())) return slot.code;
    }
  }
  // Records `code` for a line (whose hash is `h`) that has none yet.
  void add(uint32_t h, uint32_t code) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place({h, code});
    count_++;
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t code = 0;
  };
  void place(Slot s) {
    const size_t mask = slots_.size() - 1;
    size_t i = s.hash & mask;
    while (slots_[i].code != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    for (const Slot& s : old) {
      if (s.code != 0) place(s);
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

LineEncoding lines_to_chars(View text1, View text2) {
  LineEncoding enc;
  LineCodes codes;
  // Index 0 stays unused so that no line becomes a NUL character.
  enc.lines.emplace_back();
  auto munge = [&](View text, size_t max_lines) {
    Str chars;
    size_t line_start = 0;
    const size_t n = text.size();
    while (line_start < n) {
      size_t line_end = find_line_feed(text, line_start);
      if (line_end == n) line_end = n - 1;
      View line = text.substr(line_start, line_end + 1 - line_start);
      uint32_t h = hash_units(line);
      if (uint32_t code = codes.find(line, h, enc.lines)) {
        chars.push_back(static_cast<char16_t>(code));
      } else {
        bool known = false;
        if (enc.lines.size() == max_lines) {
          // Out of codes: the rest of the text becomes one last "line".
          line = text.substr(line_start);
          line_end = n;
          h = hash_units(line);
          known = codes.find(line, h, enc.lines) != 0;
        }
        if (!known) codes.add(h, static_cast<uint32_t>(enc.lines.size()));
        chars.push_back(static_cast<char16_t>(enc.lines.size()));
        enc.lines.push_back(line);
      }
      line_start = line_end + 1;
    }
    return chars;
  };
  enc.chars1 = munge(text1, 40000);
  enc.chars2 = munge(text2, 65535);
  return enc;
}

void chars_to_lines(Diffs& diffs, const std::vector<View>& lines) {
  for (auto& d : diffs) {
    size_t length = 0;
    for (char16_t c : d.text) length += lines[c].size();
    Str text;
    text.reserve(length);
    for (char16_t c : d.text) text += lines[c];
    d.text = std::move(text);
  }
}

Diffs line_mode(View text1, View text2, Clock::time_point deadline) {
  LineEncoding enc = lines_to_chars(text1, text2);
  Diffs diffs = diff_main(enc.chars1, enc.chars2, false, deadline);
  chars_to_lines(diffs, enc.lines);
  cleanup_semantic_until(diffs, deadline);

  // Re-diff each replaced block character by character.
  diffs.push_back({Op::Equal, Str()});
  size_t pointer = 0;
  size_t count_delete = 0, count_insert = 0;
  Str text_delete, text_insert;
  while (pointer < diffs.size()) {
    switch (diffs[pointer].op) {
      case Op::Insert:
        count_insert++;
        text_insert += diffs[pointer].text;
        break;
      case Op::Delete:
        count_delete++;
        text_delete += diffs[pointer].text;
        break;
      case Op::Equal:
        if (count_delete >= 1 && count_insert >= 1) {
          size_t start = pointer - count_delete - count_insert;
          diffs.erase(diffs.begin() + start, diffs.begin() + pointer);
          pointer = start;
          Diffs sub = diff_main(text_delete, text_insert, false, deadline);
          diffs.insert(diffs.begin() + pointer, sub.begin(), sub.end());
          pointer += sub.size();
        }
        count_insert = 0;
        count_delete = 0;
        text_delete.clear();
        text_insert.clear();
        break;
    }
    pointer++;
  }
  diffs.pop_back();
  return diffs;
}

// ---- Bisect (Myers' middle snake) ---------------------------------------

Diffs bisect_split(View text1, View text2, Index x, Index y, Clock::time_point deadline) {
  Diffs diffs = diff_main(text1.substr(0, x), text2.substr(0, y), false, deadline);
  Diffs diffs_b = diff_main(text1.substr(x), text2.substr(y), false, deadline);
  diffs.insert(diffs.end(), std::make_move_iterator(diffs_b.begin()),
               std::make_move_iterator(diffs_b.end()));
  return diffs;
}

Diffs bisect(View text1, View text2, Clock::time_point deadline) {
  const Index len1 = length_of(text1);
  const Index len2 = length_of(text2);
  const Index max_d = (len1 + len2 + 1) / 2;
  const Index v_offset = max_d;
  const Index v_length = 2 * max_d;
  std::vector<Index> v1(v_length + 2, -1), v2(v_length + 2, -1);
  v1[v_offset + 1] = 0;
  v2[v_offset + 1] = 0;
  const Index delta = len1 - len2;
  // With an odd delta the forward path finds the overlap, else the reverse.
  const bool front = delta % 2 != 0;
  Index k1start = 0, k1end = 0, k2start = 0, k2end = 0;
  for (Index d = 0; d < max_d; d++) {
    if (Clock::now() > deadline) break;
    for (Index k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
      Index k1_offset = v_offset + k1;
      Index x1;
      if (k1 == -d || (k1 != d && v1[k1_offset - 1] < v1[k1_offset + 1])) {
        x1 = v1[k1_offset + 1];
      } else {
        x1 = v1[k1_offset - 1] + 1;
      }
      Index y1 = x1 - k1;
      while (x1 < len1 && y1 < len2 && text1[x1] == text2[y1]) {
        x1++;
        y1++;
      }
      v1[k1_offset] = x1;
      if (x1 > len1) {
        k1end += 2;
      } else if (y1 > len2) {
        k1start += 2;
      } else if (front) {
        Index k2_offset = v_offset + delta - k1;
        if (k2_offset >= 0 && k2_offset < v_length && v2[k2_offset] != -1) {
          Index x2 = len1 - v2[k2_offset];
          if (x1 >= x2) return bisect_split(text1, text2, x1, y1, deadline);
        }
      }
    }
    for (Index k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
      Index k2_offset = v_offset + k2;
      Index x2;
      if (k2 == -d || (k2 != d && v2[k2_offset - 1] < v2[k2_offset + 1])) {
        x2 = v2[k2_offset + 1];
      } else {
        x2 = v2[k2_offset - 1] + 1;
      }
      Index y2 = x2 - k2;
      while (x2 < len1 && y2 < len2 && text1[len1 - x2 - 1] == text2[len2 - y2 - 1]) {
        x2++;
        y2++;
      }
      v2[k2_offset] = x2;
      if (x2 > len1) {
        k2end += 2;
      } else if (y2 > len2) {
        k2start += 2;
      } else if (!front) {
        Index k1_offset = v_offset + delta - k2;
        if (k1_offset >= 0 && k1_offset < v_length && v1[k1_offset] != -1) {
          Index x1 = v1[k1_offset];
          Index y1 = v_offset + x1 - k1_offset;
          x2 = len1 - x2;
          if (x1 >= x2) return bisect_split(text1, text2, x1, y1, deadline);
        }
      }
    }
  }
  // Out of time, or no common subsequence at all.
  return {{Op::Delete, Str(text1)}, {Op::Insert, Str(text2)}};
}

Diffs compute(View text1, View text2, bool checklines, Clock::time_point deadline) {
  if (text1.empty()) return {{Op::Insert, Str(text2)}};
  if (text2.empty()) return {{Op::Delete, Str(text1)}};
  View longtext = text1.size() > text2.size() ? text1 : text2;
  View shorttext = text1.size() > text2.size() ? text2 : text1;
  Index i = index_of(longtext, shorttext, 0);
  if (i != -1) {
    Op op = text1.size() > text2.size() ? Op::Delete : Op::Insert;
    return {{op, Str(longtext.substr(0, i))},
            {Op::Equal, Str(shorttext)},
            {op, Str(longtext.substr(i + shorttext.size()))}};
  }
  if (shorttext.size() == 1) return {{Op::Delete, Str(text1)}, {Op::Insert, Str(text2)}};

  if (auto hm = half_match(text1, text2, deadline)) {
    Diffs diffs = diff_main(hm->text1_a, hm->text2_a, checklines, deadline);
    Diffs diffs_b = diff_main(hm->text1_b, hm->text2_b, checklines, deadline);
    diffs.push_back({Op::Equal, Str(hm->common)});
    diffs.insert(diffs.end(), std::make_move_iterator(diffs_b.begin()),
                 std::make_move_iterator(diffs_b.end()));
    return diffs;
  }
  if (checklines && text1.size() > 100 && text2.size() > 100) {
    return line_mode(text1, text2, deadline);
  }
  return bisect(text1, text2, deadline);
}

// ---- Semantic scoring ---------------------------------------------------

bool ends_with_blank_line(View s) {  // \n\r?\n$
  return ends_with(s, u"\n\n") || ends_with(s, u"\n\r\n");
}
bool starts_with_blank_line(View s) {  // ^\r?\n\r?\n
  return starts_with(s, u"\n\n") || starts_with(s, u"\n\r\n") || starts_with(s, u"\r\n\n") ||
         starts_with(s, u"\r\n\r\n");
}

// How good a boundary between `one` and `two` is for a reader: 6 at the edge
// of the text, down to 0 inside a word.
int semantic_score(View one, View two) {
  if (one.empty() || two.empty()) return 6;
  char16_t c1 = one.back();
  char16_t c2 = two.front();
  bool non_alnum1 = !is_ascii_alnum(c1);
  bool non_alnum2 = !is_ascii_alnum(c2);
  bool space1 = non_alnum1 && is_js_whitespace(c1);
  bool space2 = non_alnum2 && is_js_whitespace(c2);
  bool break1 = space1 && (c1 == u'\r' || c1 == u'\n');
  bool break2 = space2 && (c2 == u'\r' || c2 == u'\n');
  bool blank1 = break1 && ends_with_blank_line(one);
  bool blank2 = break2 && starts_with_blank_line(two);
  if (blank1 || blank2) return 5;
  if (break1 || break2) return 4;
  if (non_alnum1 && !space1 && space2) return 3;
  if (space1 || space2) return 2;
  if (non_alnum1 || non_alnum2) return 1;
  return 0;
}

// ---- Percent-encoding ---------------------------------------------------

bool is_uri_unescaped(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
    case ';': case '/': case '?': case ':': case '@': case '&': case '=': case '+': case '$':
    case ',': case '#':
      return true;
    default:
      return false;
  }
}

// Escapes that decoding leaves as they are, because they stand for URI syntax.
bool is_uri_reserved(unsigned char c) {
  switch (c) {
    case ';': case '/': case '?': case ':': case '@': case '&': case '=': case '+': case '$':
    case ',': case '#':
      return true;
    default:
      return false;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes the rest of a UTF-8 sequence whose lead byte `b` is at least 0x80,
// taking continuation bytes from `next` (-1 for none left); no value for
// anything but a scalar value in its shortest form.
template <typename Next>
std::optional<char32_t> decode_sequence(int b, Next next) {
  int n;
  char32_t cp;
  if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; }
  else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; }
  else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; }
  else return std::nullopt;
  for (int k = 1; k < n; k++) {
    int c = next();
    if (c < 0 || (c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | static_cast<char32_t>(c & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// Decodes the percent-escapes of an inserted text the way the peers'
// decodeURI does, including leaving escapes of URI syntax characters alone.
bool decode_uri(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  size_t i = 0;
  auto read_byte = [&](size_t at) -> int {
    if (at + 3 > in.size() || in[at] != '%') return -1;
    int hi = hex_value(in[at + 1]);
    int lo = hex_value(in[at + 2]);
    if (hi < 0 || lo < 0) return -1;
    return hi * 16 + lo;
  };
  while (i < in.size()) {
    if (in[i] != '%') {
      out.push_back(in[i++]);
      continue;
    }
    int b = read_byte(i);
    if (b < 0) return false;
    if (b < 0x80) {
      if (is_uri_reserved(static_cast<unsigned char>(b))) out.append(in.substr(i, 3));
      else out.push_back(static_cast<char>(b));
      i += 3;
      continue;
    }
    i += 3;
    auto cp = decode_sequence(b, [&] {
      int c = read_byte(i);
      i += 3;
      return c;
    });
    if (!cp) return false;
    append_utf8(out, *cp);
  }
  return true;
}

// Writes the UTF-16 form of `in` (at most in.size() code units) to `out` and
// returns its length; invalid UTF-8 gives no value.
std::optional<size_t> utf8_to_utf16(std::string_view in, char16_t* out) {
  char16_t* const begin = out;
  size_t i = 0;
  while (i < in.size()) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      *out++ = b;
      i++;
      continue;
    }
    i++;
    auto cp = decode_sequence(b, [&] { return i < in.size() ? static_cast<unsigned char>(in[i++]) : -1; });
    if (!cp) return std::nullopt;
    if (*cp >= 0x10000) {
      *out++ = static_cast<char16_t>(0xD800 + ((*cp - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((*cp - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(*cp);
    }
  }
  return static_cast<size_t>(out - begin);
}

// Decodes the inserted text of a "+" token to `out` (room for param.size()
// code units) and returns its length. Plain ASCII, the usual case, is
// widened as it stands.
std::optional<size_t> decode_inserted(std::string_view param, char16_t* out, std::string& scratch) {
  size_t i = 0;
  for (; i < param.size(); i++) {
    unsigned char c = static_cast<unsigned char>(param[i]);
    if (c == '%' || c >= 0x80) break;
    out[i] = c;
  }
  if (i == param.size()) return i;
  if (!decode_uri(param.substr(i), scratch)) return std::nullopt;
  auto rest = utf8_to_utf16(scratch, out + i);
  if (!rest) return std::nullopt;
  return i + *rest;
}

// Appends the percent-encoded UTF-8 form of `text` as the peers' encodeURI
// writes it, with spaces left plain; a lone surrogate is written as U+FFFD.
void append_uri_encoded(std::string& out, View text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto escape = [&](unsigned b) {
    char e[3] = {'%', kHex[b >> 4], kHex[b & 15]};
    out.append(e, 3);
  };
  for (size_t i = 0; i < text.size(); i++) {
    char32_t c = text[i];
    if (c < 0x80) {
      if (c == ' ' || is_uri_unescaped(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(c));
      else escape(c);
      continue;
    }
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      escape(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      escape(0xE0 | (c >> 12));
      escape(0x80 | ((c >> 6) & 0x3F));
    } else {
      escape(0xF0 | (c >> 18));
      escape(0x80 | ((c >> 12) & 0x3F));
      escape(0x80 | ((c >> 6) & 0x3F));
    }
    escape(0x80 | (c & 0x3F));
  }
}

// Strict decimal count: digits only, no sign, no spaces.
std::optional<Index> parse_count(std::string_view s) {
  if (s.empty() || s.size() > 15) return std::nullopt;
  Index n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// ---- Bitap --------------------------------------------------------------

double match_score(Index errors, Index x, Index loc, Index pattern_length) {
  double accuracy = static_cast<double>(errors) / static_cast<double>(pattern_length);
  Index proximity = std::abs(loc - x);
  if (kMatchDistance == 0) return proximity ? 1.0 : accuracy;
  return accuracy + static_cast<double>(proximity) / static_cast<double>(kMatchDistance);
}

// Bitap's alphabet: for each code unit of a pattern (at most 32 units), the
// bits of the positions where it stands. Looked up once per text position,
// so units are found through their low byte rather than a hash map.
class Alphabet {
 public:
  explicit Alphabet(View pattern) {
    const size_t plen = pattern.size();
    for (size_t i = 0; i < plen; i++) {
      char16_t c = pattern[i];
      uint8_t* link = &head_[c & 0xFF];
      while (*link != 0 && entries_[*link - 1].unit != c) link = &entries_[*link - 1].next;
      if (*link == 0) {
        entries_[count_] = {c, 0, 0};
        *link = static_cast<uint8_t>(++count_);
      }
      entries_[*link - 1].mask |= 1u << (plen - i - 1);
    }
  }
  uint32_t mask(char16_t c) const {
    for (uint8_t k = head_[c & 0xFF]; k != 0; k = entries_[k - 1].next) {
      if (entries_[k - 1].unit == c) return entries_[k - 1].mask;
    }
    return 0;
  }

 private:
  struct Entry {
    char16_t unit;
    uint32_t mask;
    uint8_t next;  // 1-based index of the next entry with the same low byte
  };
  uint8_t head_[256] = {};  // 1-based index of the first entry per low byte
  Entry entries_[kMatchMaxBits] = {};
  size_t count_ = 0;
};

Index match_bitap(View text, View pattern, Index loc) {
  const Index plen = length_of(pattern);
  if (plen == 0 || plen > kMatchMaxBits) return -1;
  const Alphabet alphabet(pattern);
  auto char_mask = [&](Index at) -> uint32_t {
    if (at < 0 || at >= length_of(text)) return 0;
    return alphabet.mask(text[at]);
  };

  double score_threshold = kMatchThreshold;
  // An exact match nearby bounds the threshold from the start.
  Index best_loc = index_of(text, pattern, loc);
  if (best_loc != -1) {
    score_threshold = std::min(match_score(0, best_loc, loc, plen), score_threshold);
    best_loc = last_index_of(text, pattern, loc + plen);
    if (best_loc != -1) {
      score_threshold = std::min(match_score(0, best_loc, loc, plen), score_threshold);
    }
  }

  const uint32_t matchmask = 1u << (plen - 1);
  best_loc = -1;
  Index bin_min, bin_mid;
  Index bin_max = plen + length_of(text);
  std::vector<uint32_t> last_rd;
  for (Index d = 0; d < plen; d++) {
    // Binary search for how far from loc a match with d errors may lie.
    bin_min = 0;
    bin_mid = bin_max;
    while (bin_min < bin_mid) {
      if (match_score(d, loc + bin_mid, loc, plen) <= score_threshold) {
        bin_min = bin_mid;
      } else {
        bin_max = bin_mid;
      }
      bin_mid = (bin_max - bin_min) / 2 + bin_min;
    }
    bin_max = bin_mid;
    Index start = std::max<Index>(1, loc - bin_mid + 1);
    Index finish = std::min(loc + bin_mid, length_of(text)) + plen;

    std::vector<uint32_t> rd(static_cast<size_t>(finish + 2), 0);
    rd[finish + 1] = (1u << d) - 1;
    auto last = [&](Index at) -> uint32_t {
      return at >= 0 && static_cast<size_t>(at) < last_rd.size() ? last_rd[at] : 0;
    };
    for (Index j = finish; j >= start; j--) {
      uint32_t char_match = char_mask(j - 1);
      if (d == 0) {
        rd[j] = ((rd[j + 1] << 1) | 1) & char_match;
      } else {
        rd[j] = (((rd[j + 1] << 1) | 1) & char_match) |
                (((last(j + 1) | last(j)) << 1) | 1) | last(j + 1);
      }
      if (rd[j] & matchmask) {
        double score = match_score(d, j - 1, loc, plen);
        if (score <= score_threshold) {
          score_threshold = score;
          best_loc = j - 1;
          if (best_loc > loc) {
            start = std::max<Index>(1, 2 * loc - best_loc);
          } else {
            break;
          }
        }
      }
    }
    if (match_score(d + 1, loc, loc, plen) > score_threshold) break;
    last_rd = std::move(rd);
  }
  return best_loc;
}

// ---- Patches ------------------------------------------------------------

// Widens a patch with surrounding text until its source is unique in `text`
// (or as wide as bitap can match), plus one margin.
void patch_add_context(Patch& patch, View text) {
  if (text.empty()) return;
  View pattern = substring(text, patch.start2, patch.start2 + patch.length1);
  Index padding = 0;
  // "First occurrence differs from the last" is "occurs again after the first".
  auto ambiguous = [&](View p) {
    Index first = index_of(text, p, 0);
    return first != -1 && index_of(text, p, first + 1) != -1;
  };
  while (ambiguous(pattern) && length_of(pattern) < kMatchMaxBits - kPatchMargin - kPatchMargin) {
    padding += kPatchMargin;
    pattern = substring(text, patch.start2 - padding, patch.start2 + patch.length1 + padding);
  }
  padding += kPatchMargin;
  View prefix = substring(text, patch.start2 - padding, patch.start2);
  if (!prefix.empty()) patch.diffs.insert(patch.diffs.begin(), {Op::Equal, Str(prefix)});
  View suffix = substring(text, patch.start2 + patch.length1,
                          patch.start2 + patch.length1 + padding);
  if (!suffix.empty()) patch.diffs.push_back({Op::Equal, Str(suffix)});
  patch.start1 -= length_of(prefix);
  patch.start2 -= length_of(prefix);
  patch.length1 += length_of(prefix) + length_of(suffix);
  patch.length2 += length_of(prefix) + length_of(suffix);
}

Str patch_add_padding(Patches& patches) {
  const Index pad = kPatchMargin;
  Str null_padding;
  for (Index x = 1; x <= pad; x++) null_padding.push_back(static_cast<char16_t>(x));
  for (auto& p : patches) {
    p.start1 += pad;
    p.start2 += pad;
  }
  {
    Patch& patch = patches.front();
    Diffs& diffs = patch.diffs;
    if (diffs.empty() || diffs.front().op != Op::Equal) {
      diffs.insert(diffs.begin(), {Op::Equal, null_padding});
      patch.start1 -= pad;
      patch.start2 -= pad;
      patch.length1 += pad;
      patch.length2 += pad;
    } else if (pad > length_of(diffs.front().text)) {
      Index extra = pad - length_of(diffs.front().text);
      diffs.front().text = Str(View(null_padding).substr(diffs.front().text.size())) + diffs.front().text;
      patch.start1 -= extra;
      patch.start2 -= extra;
      patch.length1 += extra;
      patch.length2 += extra;
    }
  }
  {
    Patch& patch = patches.back();
    Diffs& diffs = patch.diffs;
    if (diffs.empty() || diffs.back().op != Op::Equal) {
      diffs.push_back({Op::Equal, null_padding});
      patch.length1 += pad;
      patch.length2 += pad;
    } else if (pad > length_of(diffs.back().text)) {
      Index extra = pad - length_of(diffs.back().text);
      diffs.back().text += View(null_padding).substr(0, extra);
      patch.length1 += extra;
      patch.length2 += extra;
    }
  }
  return null_padding;
}

// Cuts patches whose source is longer than bitap can match into pieces.
void patch_split_max(Patches& patches) {
  const Index patch_size = kMatchMaxBits;
  for (size_t x = 0; x < patches.size(); x++) {
    if (patches[x].length1 <= patch_size) continue;
    Patch bigpatch = std::move(patches[x]);
    patches.erase(patches.begin() + x);
    // Step back so that the pieces go where the big patch was; an unsigned
    // wrap here is undone by the pre-increment below or by the loop's own.
    x--;
    Index start1 = bigpatch.start1;
    Index start2 = bigpatch.start2;
    Str precontext;
    size_t head = 0;  // first unconsumed diff of bigpatch
    while (head < bigpatch.diffs.size()) {
      Patch patch;
      bool empty = true;
      patch.start1 = start1 - length_of(precontext);
      patch.start2 = start2 - length_of(precontext);
      if (!precontext.empty()) {
        patch.length1 = patch.length2 = length_of(precontext);
        patch.diffs.push_back({Op::Equal, precontext});
      }
      while (head < bigpatch.diffs.size() && patch.length1 < patch_size - kPatchMargin) {
        Op diff_type = bigpatch.diffs[head].op;
        Str& diff_text = bigpatch.diffs[head].text;
        if (diff_type == Op::Insert) {
          patch.length2 += length_of(diff_text);
          start2 += length_of(diff_text);
          patch.diffs.push_back(std::move(bigpatch.diffs[head]));
          head++;
          empty = false;
        } else if (diff_type == Op::Delete && patch.diffs.size() == 1 &&
                   patch.diffs.front().op == Op::Equal && length_of(diff_text) > 2 * patch_size) {
          // A large deletion goes through in one piece.
          patch.length1 += length_of(diff_text);
          start1 += length_of(diff_text);
          empty = false;
          patch.diffs.push_back(std::move(bigpatch.diffs[head]));
          head++;
        } else {
          // Deletion or equality: take only as much as fits.
          Str piece(substring(diff_text, 0, patch_size - patch.length1 - kPatchMargin));
          patch.length1 += length_of(piece);
          start1 += length_of(piece);
          if (diff_type == Op::Equal) {
            patch.length2 += length_of(piece);
            start2 += length_of(piece);
          } else {
            empty = false;
          }
          bool whole = piece == diff_text;
          if (whole) {
            head++;
          } else {
            diff_text.erase(0, piece.size());
          }
          patch.diffs.push_back({diff_type, std::move(piece)});
        }
      }
      // Context for the next piece: the end of this piece's result.
      Str text2 = diff_text2(patch.diffs);
      precontext = Str(substring(text2, length_of(text2) - kPatchMargin));
      // Context after this piece: the start of what is left.
      Str rest;
      for (size_t k = head; k < bigpatch.diffs.size() && length_of(rest) < kPatchMargin; k++) {
        if (bigpatch.diffs[k].op != Op::Insert) rest += bigpatch.diffs[k].text;
      }
      View postcontext = substring(rest, 0, kPatchMargin);
      if (!postcontext.empty()) {
        patch.length1 += length_of(postcontext);
        patch.length2 += length_of(postcontext);
        if (!patch.diffs.empty() && patch.diffs.back().op == Op::Equal) {
          patch.diffs.back().text += postcontext;
        } else {
          patch.diffs.push_back({Op::Equal, Str(postcontext)});
        }
      }
      if (!empty) patches.insert(patches.begin() + (++x), std::move(patch));
    }
  }
}

}  // namespace

// ---- Public: diff -------------------------------------------------------

Diffs diff_main(View text1, View text2, bool checklines) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(kDiffTimeoutSeconds));
  return diff_main(text1, text2, checklines, deadline);
}

Diffs diff_main(View text1, View text2, bool checklines, Clock::time_point deadline) {
  if (same_text(text1, text2)) {
    if (text1.empty()) return {};
    return {{Op::Equal, Str(text1)}};
  }
  Index prefix_length = common_prefix(text1, text2);
  View prefix = text1.substr(0, prefix_length);
  text1 = text1.substr(prefix_length);
  text2 = text2.substr(prefix_length);
  Index suffix_length = common_suffix(text1, text2);
  View suffix = text1.substr(text1.size() - suffix_length);
  text1 = text1.substr(0, text1.size() - suffix_length);
  text2 = text2.substr(0, text2.size() - suffix_length);

  Diffs diffs = compute(text1, text2, checklines, deadline);
  if (!prefix.empty()) diffs.insert(diffs.begin(), {Op::Equal, Str(prefix)});
  if (!suffix.empty()) diffs.push_back({Op::Equal, Str(suffix)});
  cleanup_merge(diffs);
  return diffs;
}

Index common_prefix(View a, View b) {
  return static_cast<Index>(matching_units(a.data(), b.data(), std::min(a.size(), b.size())));
}

Index common_suffix(View a, View b) {
  return static_cast<Index>(matching_units_backward(a.data() + a.size(), b.data() + b.size(),
                                                    std::min(a.size(), b.size())));
}

Index common_overlap(View text1, View text2) {
  return common_overlap_until(text1, text2, Clock::time_point::max());
}

namespace {
Index common_overlap_until(View text1, View text2, Clock::time_point deadline) {
  Index len1 = length_of(text1), len2 = length_of(text2);
  if (len1 == 0 || len2 == 0) return 0;
  if (len1 > len2) text1 = text1.substr(len1 - len2);
  else if (len1 < len2) text2 = text2.substr(0, len1);
  Index n = std::min(len1, len2);
  if (same_text(text1, text2)) return n;
  Index best = 0;
  Index length = 1;
  while (true) {
    // Periodic text makes this loop quadratic; past the deadline the
    // overlap found so far stands.
    if (Clock::now() > deadline) return best;
    View pattern = text1.substr(n - length);
    Index found = index_of(text2, pattern, 0);
    if (found == -1) return best;
    length += found;
    if (found == 0 || text1.substr(n - length) == text2.substr(0, length)) {
      best = length;
      length++;
    }
  }
}
}  // namespace

void cleanup_merge(Diffs& diffs) {
  // Repeats while the sideways pass below changes anything (a loop rather
  // than recursion, so long diffs cannot exhaust the stack).
  for (;;) {
    diffs.push_back({Op::Equal, Str()});
    size_t pointer = 0;
    size_t count_delete = 0, count_insert = 0;
    Str text_delete, text_insert;
    while (pointer < diffs.size()) {
      switch (diffs[pointer].op) {
        case Op::Insert:
          count_insert++;
          text_insert += diffs[pointer].text;
          pointer++;
          break;
        case Op::Delete:
          count_delete++;
          text_delete += diffs[pointer].text;
          pointer++;
          break;
        case Op::Equal:
          if (count_delete + count_insert > 1) {
            if (count_delete != 0 && count_insert != 0) {
              // Shared leading text moves into the equality before.
              Index common = common_prefix(text_insert, text_delete);
              if (common != 0) {
                size_t at = pointer - count_delete - count_insert;
                if (at > 0 && diffs[at - 1].op == Op::Equal) {
                  diffs[at - 1].text += View(text_insert).substr(0, common);
                } else {
                  diffs.insert(diffs.begin(), {Op::Equal, text_insert.substr(0, common)});
                  pointer++;
                }
                text_insert.erase(0, common);
                text_delete.erase(0, common);
              }
              // Shared trailing text moves into the equality after.
              common = common_suffix(text_insert, text_delete);
              if (common != 0) {
                diffs[pointer].text = text_insert.substr(text_insert.size() - common) + diffs[pointer].text;
                text_insert.resize(text_insert.size() - common);
                text_delete.resize(text_delete.size() - common);
              }
            }
            size_t at = pointer - count_delete - count_insert;
            diffs.erase(diffs.begin() + at, diffs.begin() + pointer);
            // Edits that the factoring emptied disappear.
            Diffs merged;
            if (!text_delete.empty()) merged.push_back({Op::Delete, text_delete});
            if (!text_insert.empty()) merged.push_back({Op::Insert, text_insert});
            diffs.insert(diffs.begin() + at, merged.begin(), merged.end());
            pointer = at + merged.size() + 1;
          } else if (pointer != 0 && diffs[pointer - 1].op == Op::Equal) {
            diffs[pointer - 1].text += diffs[pointer].text;
            diffs.erase(diffs.begin() + pointer);
          } else {
            pointer++;
          }
          count_insert = 0;
          count_delete = 0;
          text_delete.clear();
          text_insert.clear();
          break;
      }
    }
    if (!diffs.empty() && diffs.back().text.empty()) diffs.pop_back();

    // Slide single edits between equalities sideways when that removes one
    // of the equalities: "A<ins>BA</ins>C" becomes "<ins>AB</ins>AC".
    bool changes = false;
    pointer = 1;
    while (pointer + 1 < diffs.size()) {
      if (diffs[pointer - 1].op == Op::Equal && diffs[pointer + 1].op == Op::Equal) {
        Str& prev = diffs[pointer - 1].text;
        Str& cur = diffs[pointer].text;
        Str& next = diffs[pointer + 1].text;
        if (ends_with(cur, prev)) {
          cur = prev + cur.substr(0, cur.size() - prev.size());
          next = prev + next;
          diffs.erase(diffs.begin() + (pointer - 1));
          changes = true;
        } else if (starts_with(cur, next)) {
          prev += next;
          cur = cur.substr(next.size()) + next;
          diffs.erase(diffs.begin() + (pointer + 1));
          changes = true;
        }
      }
      pointer++;
    }
    if (!changes) break;
  }
}

void cleanup_semantic(Diffs& diffs) { cleanup_semantic_until(diffs, Clock::time_point::max()); }

namespace {
void cleanup_semantic_until(Diffs& diffs, Clock::time_point deadline) {
  bool changes = false;
  EqualityStack equalities;
  std::optional<Str> last_equality;
  Index pointer = 0;
  Index ins1 = 0, del1 = 0, ins2 = 0, del2 = 0;
  while (pointer < static_cast<Index>(diffs.size())) {
    if (diffs[pointer].op == Op::Equal) {
      equalities.push(pointer);
      ins1 = ins2;
      del1 = del2;
      ins2 = 0;
      del2 = 0;
      last_equality = diffs[pointer].text;
    } else {
      if (diffs[pointer].op == Op::Insert) ins2 += length_of(diffs[pointer].text);
      else del2 += length_of(diffs[pointer].text);
      // An equality no longer than the edits on both sides is absorbed.
      if (last_equality && !last_equality->empty() &&
          length_of(*last_equality) <= std::max(ins1, del1) &&
          length_of(*last_equality) <= std::max(ins2, del2)) {
        Index at = equalities.top();
        diffs.insert(diffs.begin() + at, {Op::Delete, *last_equality});
        diffs[at + 1].op = Op::Insert;
        equalities.pop();
        equalities.pop();
        pointer = equalities.resume_point();
        ins1 = del1 = ins2 = del2 = 0;
        last_equality.reset();
        changes = true;
      }
    }
    pointer++;
  }
  if (changes) cleanup_merge(diffs);
  cleanup_semantic_lossless(diffs);

  // A deletion and insertion that overlap by at least half of either one
  // become deletion, equality, insertion.
  pointer = 1;
  while (pointer < static_cast<Index>(diffs.size())) {
    if (diffs[pointer - 1].op == Op::Delete && diffs[pointer].op == Op::Insert) {
      Str deletion = diffs[pointer - 1].text;
      Str insertion = diffs[pointer].text;
      Index overlap1 = common_overlap_until(deletion, insertion, deadline);
      Index overlap2 = common_overlap_until(insertion, deletion, deadline);
      double dl = static_cast<double>(deletion.size()) / 2.0;
      double il = static_cast<double>(insertion.size()) / 2.0;
      if (overlap1 >= overlap2) {
        if (overlap1 >= dl || overlap1 >= il) {
          diffs.insert(diffs.begin() + pointer, {Op::Equal, insertion.substr(0, overlap1)});
          diffs[pointer - 1].text = deletion.substr(0, deletion.size() - overlap1);
          diffs[pointer + 1].text = insertion.substr(overlap1);
          pointer++;
        }
      } else {
        if (overlap2 >= dl || overlap2 >= il) {
          diffs.insert(diffs.begin() + pointer, {Op::Equal, deletion.substr(0, overlap2)});
          diffs[pointer - 1] = {Op::Insert, insertion.substr(0, insertion.size() - overlap2)};
          diffs[pointer + 1] = {Op::Delete, deletion.substr(overlap2)};
          pointer++;
        }
      }
      pointer++;
    }
    pointer++;
  }
}
}  // namespace

void cleanup_semantic_lossless(Diffs& diffs) {
  Index pointer = 1;
  while (pointer < static_cast<Index>(diffs.size()) - 1) {
    if (diffs[pointer - 1].op == Op::Equal && diffs[pointer + 1].op == Op::Equal) {
      Str equality1 = diffs[pointer - 1].text;
      Str edit = diffs[pointer].text;
      Str equality2 = diffs[pointer + 1].text;
      // Shift the edit as far left as it goes.
      Index common = common_suffix(equality1, edit);
      if (common) {
        Str common_string = edit.substr(edit.size() - common);
        equality1.resize(equality1.size() - common);
        edit = common_string + edit.substr(0, edit.size() - common);
        equality2 = common_string + equality2;
      }
      // Then step right, keeping the best-scoring boundary.
      Str best_equality1 = equality1, best_edit = edit, best_equality2 = equality2;
      int best_score = semantic_score(equality1, edit) + semantic_score(edit, equality2);
      while (!edit.empty() && !equality2.empty() && edit.front() == equality2.front()) {
        equality1 += edit.front();
        edit = edit.substr(1) + equality2.front();
        equality2.erase(0, 1);
        int score = semantic_score(equality1, edit) + semantic_score(edit, equality2);
        if (score >= best_score) {
          best_score = score;
          best_equality1 = equality1;
          best_edit = edit;
          best_equality2 = equality2;
        }
      }
      if (diffs[pointer - 1].text != best_equality1) {
        if (!best_equality1.empty()) {
          diffs[pointer - 1].text = best_equality1;
        } else {
          diffs.erase(diffs.begin() + (pointer - 1));
          pointer--;
        }
        diffs[pointer].text = best_edit;
        if (!best_equality2.empty()) {
          diffs[pointer + 1].text = best_equality2;
        } else {
          diffs.erase(diffs.begin() + (pointer + 1));
          pointer--;
        }
      }
    }
    pointer++;
  }
}

void cleanup_efficiency(Diffs& diffs) {
  bool changes = false;
  EqualityStack equalities;
  std::optional<Str> last_equality;
  Index pointer = 0;
  bool pre_ins = false, pre_del = false, post_ins = false, post_del = false;
  while (pointer < static_cast<Index>(diffs.size())) {
    if (diffs[pointer].op == Op::Equal) {
      if (length_of(diffs[pointer].text) < kDiffEditCost && (post_ins || post_del)) {
        // A short equality between edits: a candidate for absorption.
        equalities.push(pointer);
        pre_ins = post_ins;
        pre_del = post_del;
        last_equality = diffs[pointer].text;
      } else {
        equalities.clear();
        last_equality.reset();
      }
      post_ins = post_del = false;
    } else {
      if (diffs[pointer].op == Op::Delete) post_del = true;
      else post_ins = true;
      int sides = int(pre_ins) + int(pre_del) + int(post_ins) + int(post_del);
      if (last_equality && !last_equality->empty() &&
          ((pre_ins && pre_del && post_ins && post_del) ||
           (length_of(*last_equality) < kDiffEditCost / 2 && sides == 3))) {
        Index at = equalities.top();
        diffs.insert(diffs.begin() + at, {Op::Delete, *last_equality});
        diffs[at + 1].op = Op::Insert;
        equalities.pop();
        last_equality.reset();
        if (pre_ins && pre_del) {
          // No change can affect the equalities before this one.
          post_ins = post_del = true;
          equalities.clear();
        } else {
          equalities.pop();
          pointer = equalities.resume_point();
          post_ins = post_del = false;
        }
        changes = true;
      }
    }
    pointer++;
  }
  if (changes) cleanup_merge(diffs);
}

void mend_surrogates(Diffs& diffs) {
  bool split = false;
  for (const auto& d : diffs) {
    if (!d.text.empty() && (is_low_surrogate(d.text.front()) || is_high_surrogate(d.text.back()))) {
      split = true;
      break;
    }
  }
  if (!split) return;
  // Alternating runs of equal text and edit groups (deleted + inserted text).
  struct Run {
    bool edit;
    Str equal, del, ins;
  };
  std::vector<Run> runs;
  for (const auto& d : diffs) {
    if (d.op == Op::Equal) {
      if (!runs.empty() && !runs.back().edit) runs.back().equal += d.text;
      else runs.push_back({false, d.text, {}, {}});
    } else {
      if (runs.empty() || !runs.back().edit) runs.push_back({true, {}, {}, {}});
      (d.op == Op::Delete ? runs.back().del : runs.back().ins) += d.text;
    }
  }
  for (size_t i = 0; i < runs.size(); i++) {
    if (!runs[i].edit) continue;
    if (i > 0 && !runs[i - 1].edit && !runs[i - 1].equal.empty() &&
        is_high_surrogate(runs[i - 1].equal.back())) {
      char16_t high = runs[i - 1].equal.back();
      runs[i - 1].equal.pop_back();
      runs[i].del.insert(runs[i].del.begin(), high);
      runs[i].ins.insert(runs[i].ins.begin(), high);
    }
    if (i + 1 < runs.size() && !runs[i + 1].edit && !runs[i + 1].equal.empty() &&
        is_low_surrogate(runs[i + 1].equal.front())) {
      char16_t low = runs[i + 1].equal.front();
      runs[i + 1].equal.erase(0, 1);
      runs[i].del.push_back(low);
      runs[i].ins.push_back(low);
    }
  }
  Diffs out;
  Str del, ins;
  auto flush = [&] {
    if (!del.empty()) out.push_back({Op::Delete, del});
    if (!ins.empty()) out.push_back({Op::Insert, ins});
    del.clear();
    ins.clear();
  };
  for (auto& run : runs) {
    if (run.edit) {
      del += run.del;
      ins += run.ins;
    } else if (!run.equal.empty()) {
      flush();
      out.push_back({Op::Equal, std::move(run.equal)});
    }
  }
  flush();
  diffs = std::move(out);
}

Str diff_text1(const Diffs& diffs) {
  Str out;
  for (const auto& d : diffs) if (d.op != Op::Insert) out += d.text;
  return out;
}

Str diff_text1(const DiffViews& diffs) {
  Str out;
  for (const auto& d : diffs) if (d.op != Op::Insert) out += d.text;
  return out;
}

Str diff_text2(const Diffs& diffs) {
  Str out;
  for (const auto& d : diffs) if (d.op != Op::Delete) out += d.text;
  return out;
}

Index levenshtein(const Diffs& diffs) {
  Index total = 0, insertions = 0, deletions = 0;
  for (const auto& d : diffs) {
    switch (d.op) {
      case Op::Insert: insertions += length_of(d.text); break;
      case Op::Delete: deletions += length_of(d.text); break;
      case Op::Equal:
        total += std::max(insertions, deletions);
        insertions = deletions = 0;
        break;
    }
  }
  return total + std::max(insertions, deletions);
}

Index x_index(const Diffs& diffs, Index loc) {
  Index chars1 = 0, chars2 = 0, last_chars1 = 0, last_chars2 = 0;
  size_t x = 0;
  for (; x < diffs.size(); x++) {
    if (diffs[x].op != Op::Insert) chars1 += length_of(diffs[x].text);
    if (diffs[x].op != Op::Delete) chars2 += length_of(diffs[x].text);
    if (chars1 > loc) break;
    last_chars1 = chars1;
    last_chars2 = chars2;
  }
  // A location inside a deletion maps to the deletion's start.
  if (x != diffs.size() && diffs[x].op == Op::Delete) return last_chars2;
  return last_chars2 + (loc - last_chars1);
}

// ---- Public: delta ------------------------------------------------------

namespace {

// The tokens of a delta, split at its tabs; empty ones (a trailing tab
// leaves one) are skipped.
class DeltaTokens {
 public:
  explicit DeltaTokens(std::string_view delta) : delta_(delta) {}
  std::optional<std::string_view> next() {
    while (pos_ <= delta_.size()) {
      const void* found = pos_ < delta_.size() ? std::memchr(delta_.data() + pos_, '\t', delta_.size() - pos_) : nullptr;
      size_t tab = found ? static_cast<size_t>(static_cast<const char*>(found) - delta_.data()) : delta_.size();
      std::string_view token = delta_.substr(pos_, tab - pos_);
      pos_ = tab + 1;
      if (!token.empty()) return token;
    }
    return std::nullopt;
  }

 private:
  std::string_view delta_;
  size_t pos_ = 0;
};

}  // namespace

std::string to_delta(const Diffs& diffs) {
  std::string out;
  size_t estimate = 0;
  for (const auto& d : diffs) estimate += d.op == Op::Insert ? 2 + d.text.size() * 3 / 2 : 9;
  out.reserve(estimate);
  for (const auto& d : diffs) {
    if (&d != &diffs.front()) out.push_back('\t');
    switch (d.op) {
      case Op::Insert:
        out.push_back('+');
        append_uri_encoded(out, d.text);
        break;
      case Op::Delete:
      case Op::Equal: {
        out.push_back(d.op == Op::Equal ? '=' : '-');
        char digits[24];
        auto end = std::to_chars(std::begin(digits), std::end(digits), d.text.size()).ptr;
        out.append(digits, end);
        break;
      }
    }
  }
  return out;
}

DiffsResult from_delta(View text1, std::string_view delta) {
  DiffsResult result;
  DiffViews diffs;
  diffs.reserve(static_cast<size_t>(std::count(delta.begin(), delta.end(), '\t')) + 1);
  // Every inserted text decodes to at most one code unit per byte of its
  // token, so one buffer the size of the delta holds them all.
  result.inserted = std::make_unique_for_overwrite<char16_t[]>(delta.size());
  char16_t* inserted = result.inserted.get();
  std::string scratch;
  Index pointer = 0;
  const Index text_length = length_of(text1);
  auto fail = [](std::string error) { return DiffsResult{std::nullopt, std::move(error), nullptr}; };
  DeltaTokens tokens(delta);
  while (auto token = tokens.next()) {
    std::string_view param = token->substr(1);
    switch (token->front()) {
      case '+': {
        auto n = decode_inserted(param, inserted, scratch);
        if (!n) return fail("invalid percent-encoding in delta");
        diffs.push_back({Op::Insert, View(inserted, *n)});
        inserted += *n;
        break;
      }
      case '-':
      case '=': {
        auto n = parse_count(param);
        if (!n) return fail("invalid count in delta");
        if (*n > text_length - pointer) {
          return fail("delta is longer than the text (" + std::to_string(text_length) + " code units)");
        }
        diffs.push_back({token->front() == '=' ? Op::Equal : Op::Delete, text1.substr(pointer, *n)});
        pointer += *n;
        break;
      }
      default:
        return fail("unknown delta operation");
    }
  }
  if (pointer != text_length) {
    return fail("delta length (" + std::to_string(pointer) + ") does not match text length (" +
                std::to_string(text_length) + ")");
  }
  result.diffs = std::move(diffs);
  return result;
}

// ---- Public: match and patch --------------------------------------------

Index match_main(View text, View pattern, Index loc) {
  loc = std::max<Index>(0, std::min(loc, length_of(text)));
  if (same_text(text, pattern)) return 0;
  if (text.empty()) return -1;
  if (same_text(substring(text, loc, loc + length_of(pattern)), pattern)) return loc;
  return match_bitap(text, pattern, loc);
}

namespace {

template <typename D>
Patches make_patches(View text1, const std::vector<D>& diffs) {
  Patches patches;
  if (diffs.empty()) return patches;
  Patch patch;
  size_t patch_diff_count = 0;
  Index char_count1 = 0, char_count2 = 0;
  // Context comes from the text as it stands before each patch; the open
  // patch's edits are replayed onto it once the patch is closed.
  Str text(text1);
  struct Edit {
    Op op;
    Index at;
    View inserted;
    Index length;
  };
  std::vector<Edit> pending;
  auto replay = [&] {
    for (const Edit& e : pending) {
      size_t at = static_cast<size_t>(std::min(e.at, length_of(text)));
      if (e.op == Op::Insert) text.insert(at, e.inserted);
      else text.erase(at, static_cast<size_t>(e.length));
    }
    pending.clear();
  };
  for (size_t x = 0; x < diffs.size(); x++) {
    const D& d = diffs[x];
    const Index len = length_of(d.text);
    if (patch_diff_count == 0 && d.op != Op::Equal) {
      patch.start1 = char_count1;
      patch.start2 = char_count2;
    }
    switch (d.op) {
      case Op::Insert:
        patch.diffs.push_back({d.op, Str(d.text)});
        patch_diff_count++;
        patch.length2 += len;
        pending.push_back({Op::Insert, char_count2, d.text, len});
        break;
      case Op::Delete:
        patch.length1 += len;
        patch.diffs.push_back({d.op, Str(d.text)});
        patch_diff_count++;
        pending.push_back({Op::Delete, char_count2, {}, len});
        break;
      case Op::Equal:
        if (len <= 2 * kPatchMargin && patch_diff_count != 0 && x + 1 != diffs.size()) {
          // A short equality stays inside the patch.
          patch.diffs.push_back({d.op, Str(d.text)});
          patch_diff_count++;
          patch.length1 += len;
          patch.length2 += len;
        } else if (len >= 2 * kPatchMargin) {
          // A long equality ends the patch.
          if (patch_diff_count != 0) {
            patch_add_context(patch, text);
            patches.push_back(std::move(patch));
            patch = Patch();
            patch_diff_count = 0;
            replay();
            char_count1 = char_count2;
          }
        }
        break;
    }
    if (d.op != Op::Insert) char_count1 += len;
    if (d.op != Op::Delete) char_count2 += len;
  }
  if (patch_diff_count != 0) {
    patch_add_context(patch, text);
    patches.push_back(std::move(patch));
  }
  return patches;
}

}  // namespace

Patches patch_make(View text1, const Diffs& diffs) { return make_patches(text1, diffs); }
Patches patch_make(View text1, const DiffViews& diffs) { return make_patches(text1, diffs); }

namespace {

std::pair<Str, std::vector<bool>> apply_patches(Patches patches, View source) {
  if (patches.empty()) return {Str(source), {}};
  Str null_padding = patch_add_padding(patches);
  Str text;
  text.reserve(source.size() + 2 * null_padding.size());
  text.append(null_padding).append(source).append(null_padding);
  patch_split_max(patches);
  std::vector<bool> results(patches.size(), false);
  // Offset between where patches were expected and where they were found,
  // carried from one patch to the next.
  Index delta = 0;
  for (size_t x = 0; x < patches.size(); x++) {
    const Patch& patch = patches[x];
    Index expected_loc = patch.start2 + delta;
    Str text1 = diff_text1(patch.diffs);
    Index start_loc;
    Index end_loc = -1;
    if (length_of(text1) > kMatchMaxBits) {
      // Too long for bitap: match its two ends instead.
      start_loc = match_main(text, View(text1).substr(0, kMatchMaxBits), expected_loc);
      if (start_loc != -1) {
        end_loc = match_main(text, View(text1).substr(text1.size() - kMatchMaxBits),
                             expected_loc + length_of(text1) - kMatchMaxBits);
        if (end_loc == -1 || start_loc >= end_loc) start_loc = -1;
      }
    } else {
      start_loc = match_main(text, text1, expected_loc);
    }
    if (start_loc == -1) {
      results[x] = false;
      delta -= patch.length2 - patch.length1;
      continue;
    }
    results[x] = true;
    delta = start_loc - expected_loc;
    View text2 = end_loc == -1 ? substring(text, start_loc, start_loc + length_of(text1))
                               : substring(text, start_loc, end_loc + kMatchMaxBits);
    if (same_text(text1, text2)) {
      text.replace(static_cast<size_t>(start_loc), text1.size(), diff_text2(patch.diffs));
      continue;
    }
    // Imperfect match: map the patch's edits through a diff of what was
    // expected against what was found.
    Diffs diffs = diff_main(text1, text2, false);
    if (length_of(text1) > kMatchMaxBits &&
        static_cast<double>(levenshtein(diffs)) / static_cast<double>(text1.size()) >
            kPatchDeleteThreshold) {
      results[x] = false;
      continue;
    }
    cleanup_semantic_lossless(diffs);
    Index index1 = 0;
    Index index2 = 0;
    for (const Diff& mod : patch.diffs) {
      if (mod.op != Op::Equal) index2 = x_index(diffs, index1);
      if (mod.op == Op::Insert) {
        Index at = std::clamp<Index>(start_loc + index2, 0, length_of(text));
        text.insert(static_cast<size_t>(at), mod.text);
      } else if (mod.op == Op::Delete) {
        Index from = std::clamp<Index>(start_loc + index2, 0, length_of(text));
        Index to = std::clamp<Index>(start_loc + x_index(diffs, index1 + length_of(mod.text)), 0, length_of(text));
        text = Str(substring(text, 0, from)) + Str(substring(text, to));
      }
      if (mod.op != Op::Delete) index1 += length_of(mod.text);
    }
  }
  text = Str(substring(text, length_of(null_padding), length_of(text) - length_of(null_padding)));
  return {std::move(text), std::move(results)};
}

}  // namespace

std::pair<Str, std::vector<bool>> patch_apply(const Patches& patches, View source) {
  return apply_patches(patches, source);
}

// ---- Public: conveniences -----------------------------------------------

std::string make_delta(View from, View to) {
  Diffs diffs = diff_main(from, to);
  if (diffs.size() > 2) cleanup_efficiency(diffs);
  mend_surrogates(diffs);
  return to_delta(diffs);
}

TextResult apply_delta(View text, std::string_view delta) {
  return patch_delta(text, delta, text);
}

TextResult patch_delta(View source, std::string_view delta, View target) {
  DiffsResult parsed = from_delta(source, delta);
  if (!parsed.diffs) return {std::nullopt, std::move(parsed.error)};
  return {apply_patches(patch_make(source, *parsed.diffs), target).first, {}};
}

namespace {

// Moves `at` over `units` UTF-16 code units of the UTF-8 `text`; false when
// the text ends first, is not valid UTF-8, or the count ends inside a pair.
bool skip_units(std::string_view text, size_t& at, Index units) {
  while (units > 0) {
    // ASCII runs eight bytes at a time.
    while (units >= 8 && at + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      if (word & 0x8080808080808080ull) break;
      at += 8;
      units -= 8;
    }
    if (units == 0) break;
    if (at >= text.size()) return false;
    int b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      at++;
      units--;
      continue;
    }
    size_t i = at + 1;
    auto cp = decode_sequence(b, [&] { return i < text.size() ? static_cast<unsigned char>(text[i++]) : -1; });
    if (!cp) return false;
    Index width = *cp >= 0x10000 ? 2 : 1;
    if (width > units) return false;
    units -= width;
    at = i;
  }
  return true;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    int b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) continue;
    if (!decode_sequence(b, [&] { return i < s.size() ? static_cast<unsigned char>(s[i++]) : -1; })) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> apply_delta_utf8(std::string_view text, std::string_view delta) {
  // On the text it was made from, every patch of the delta lands where it was
  // made, so patching amounts to splicing the delta's pieces in order.
  std::string out;
  out.reserve(text.size() + delta.size());
  std::string scratch;
  size_t at = 0;
  DeltaTokens tokens(delta);
  while (auto token = tokens.next()) {
    std::string_view param = token->substr(1);
    switch (token->front()) {
      case '+':
        if (param.find('%') == std::string_view::npos) {
          if (!valid_utf8(param)) return std::nullopt;
          out.append(param);
        } else {
          if (!decode_uri(param, scratch) || !valid_utf8(scratch)) return std::nullopt;
          out.append(scratch);
        }
        break;
      case '=':
      case '-': {
        auto n = parse_count(param);
        size_t from = at;
        if (!n || !skip_units(text, at, *n)) return std::nullopt;
        if (token->front() == '=') out.append(text.substr(from, at - from));
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (at != text.size()) return std::nullopt;
  return out;
}

namespace {

// What one side did to the base: ranges of base positions it deleted and
// texts it inserted before a base position, both in base order.
struct Edits {
  struct Range {
    Index from, to;
  };
  struct Insertion {
    Index at;
    View text;
    char16_t before, after;  // the units beside the text in the side's own text; 0 for none
  };
  Diffs diffs;  // owns the texts
  std::vector<Range> deleted;
  std::vector<Insertion> inserted;
  std::vector<WordEdit> words;  // the edits one by one, with the words each changes
};

// A character diff of texts that differ in length costs at least about the
// shorter changed stretch times that difference; past this it can run out of
// time, and then cuts the changed stretch at a letter both texts share.
constexpr Index kCharacterDiffBudget = Index{1} << 22;
// Texts whose lengths differ by less are diffed letter by letter however long:
// many small edits of a long note are no paste, and cost little that way.
constexpr Index kLongStretch = 1024;

// Runs of white space and of other characters, one code unit a kind of run
// (0 unused), as the interface encodes them; no value past 65,535 kinds.
std::optional<LineEncoding> runs_to_chars(View text1, View text2) {
  LineEncoding enc;
  LineCodes codes;
  enc.lines.emplace_back();
  auto encode = [&](View text, Str& chars) {
    for (size_t i = 0; i < text.size();) {
      const bool blank = is_js_whitespace(text[i]);
      size_t j = i + 1;
      while (j < text.size() && is_js_whitespace(text[j]) == blank) j++;
      View run = text.substr(i, j - i);
      uint32_t h = hash_units(run);
      uint32_t code = codes.find(run, h, enc.lines);
      if (code == 0) {
        if (enc.lines.size() > 0xFFFF) return false;
        code = static_cast<uint32_t>(enc.lines.size());
        codes.add(h, code);
        enc.lines.push_back(run);
      }
      chars.push_back(static_cast<char16_t>(code));
      i = j;
    }
    return true;
  };
  if (!encode(text1, enc.chars1) || !encode(text2, enc.chars2)) return std::nullopt;
  return enc;
}

// The character diff from `base` to `other`, unless one holds a long stretch
// more than the other (a paste or a cut) beside other edits, which a
// character diff may run out of time on. Then the texts are first lined up
// by runs, which costs far less and does not depend on the time taken, and
// each changed stretch of runs is diffed letter by letter when that is
// cheap, else kept whole.
Diffs merge_diff(View base, View other) {
  const Index prefix = common_prefix(base, other);
  const Index suffix = common_suffix(base.substr(prefix), other.substr(prefix));
  View a = base.substr(prefix, base.size() - prefix - suffix);
  View b = other.substr(prefix, other.size() - prefix - suffix);
  const Index shorter = std::min(length_of(a), length_of(b));
  const Index gap = std::max(length_of(a), length_of(b)) - shorter;
  if (gap <= kLongStretch || shorter * gap <= kCharacterDiffBudget) return diff_main(base, other);
  auto runs = runs_to_chars(a, b);
  if (!runs) return diff_main(base, other);
  Diffs run_diffs = diff_main(runs->chars1, runs->chars2, false);
  chars_to_lines(run_diffs, runs->lines);

  Diffs diffs;
  if (prefix) diffs.push_back({Op::Equal, Str(base.substr(0, prefix))});
  Str del, ins;
  auto flush = [&] {
    if (!del.empty() && !ins.empty() && length_of(del) * length_of(ins) <= kCharacterDiffBudget) {
      Diffs sub = diff_main(del, ins);
      diffs.insert(diffs.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
    } else {
      if (!del.empty()) diffs.push_back({Op::Delete, del});
      if (!ins.empty()) diffs.push_back({Op::Insert, ins});
    }
    del.clear();
    ins.clear();
  };
  for (Diff& d : run_diffs) {
    switch (d.op) {
      case Op::Delete:
        del += d.text;
        break;
      case Op::Insert:
        ins += d.text;
        break;
      case Op::Equal:
        flush();
        diffs.push_back(std::move(d));
        break;
    }
  }
  flush();
  if (suffix) diffs.push_back({Op::Equal, Str(base.substr(base.size() - suffix))});
  cleanup_merge(diffs);
  return diffs;
}

Edits edits_from(View base, View other) {
  Edits edits;
  edits.diffs = merge_diff(base, other);
  // Word boundaries rather than shared letters, so that the other side's
  // edits do not land inside an inserted word.
  cleanup_semantic_lossless(edits.diffs);
  mend_surrogates(edits.diffs);
  Index pos = 0;
  size_t at = 0;  // in `other`
  // The edit under way: where it starts in the base and in `other`.
  Index from = -1;
  size_t from_at = 0;
  auto close = [&] {
    if (from < 0) return;
    edits.words.push_back(word_edit(base, from, pos, other.substr(from_at, at - from_at),
                                    from_at > 0 ? other[from_at - 1] : -1, at < other.size() ? other[at] : -1));
    from = -1;
  };
  for (const Diff& d : edits.diffs) {
    if (d.op == Op::Equal) {
      close();
    } else if (from < 0) {
      from = pos;
      from_at = at;
    }
    switch (d.op) {
      case Op::Equal:
        pos += length_of(d.text);
        at += d.text.size();
        break;
      case Op::Delete:
        if (!edits.deleted.empty() && edits.deleted.back().to == pos) edits.deleted.back().to += length_of(d.text);
        else edits.deleted.push_back({pos, pos + length_of(d.text)});
        pos += length_of(d.text);
        break;
      case Op::Insert: {
        char16_t before = at > 0 ? other[at - 1] : 0;
        at += d.text.size();
        edits.inserted.push_back({pos, d.text, before, at < other.size() ? other[at] : char16_t{0}});
        break;
      }
    }
  }
  close();
  return edits;
}

// Walks one side's edits along the base.
class EditCursor {
 public:
  explicit EditCursor(const Edits& e) : e_(e) {}
  // The text inserted before base position p (empty for none); p only grows.
  Str inserted_at(Index p) {
    while (ins_ < e_.inserted.size() && e_.inserted[ins_].at < p) ins_++;
    Str out;
    for (size_t k = ins_; k < e_.inserted.size() && e_.inserted[k].at == p; k++) out += e_.inserted[k].text;
    return out;
  }
  // The units beside the text inserted before base position p (see inserted_at).
  std::pair<char16_t, char16_t> beside(Index p) {
    std::pair<char16_t, char16_t> out{0, 0};
    bool first = true;
    for (size_t k = ins_; k < e_.inserted.size() && e_.inserted[k].at == p; k++) {
      if (first) out.first = e_.inserted[k].before;
      out.second = e_.inserted[k].after;
      first = false;
    }
    return out;
  }
  bool has_insertion_at(Index p) {
    while (ins_ < e_.inserted.size() && e_.inserted[ins_].at < p) ins_++;
    return ins_ < e_.inserted.size() && e_.inserted[ins_].at == p;
  }
  // First base position after p with an insertion, or `none`.
  Index next_insertion_after(Index p, Index none) const {
    for (size_t k = ins_; k < e_.inserted.size(); k++) {
      if (e_.inserted[k].at > p) return e_.inserted[k].at;
    }
    return none;
  }
  // Where the deletion covering p ends, or p when p is kept.
  Index deleted_until(Index p) {
    while (del_ < e_.deleted.size() && e_.deleted[del_].to <= p) del_++;
    return del_ < e_.deleted.size() && e_.deleted[del_].from <= p ? e_.deleted[del_].to : p;
  }
  // Start of the next deletion at or after p (p not deleted), or `none`.
  Index next_deletion(Index none) const { return del_ < e_.deleted.size() ? e_.deleted[del_].from : none; }

 private:
  const Edits& e_;
  size_t ins_ = 0, del_ = 0;
};

// Whether `text` put after `before` would go on with a word that `before` ends in.
bool continues_word(View before, View text) {
  return !before.empty() && !text.empty() && is_word_unit(before.back()) && is_word_unit(text.front());
}

}  // namespace

Str merge_texts(View base, View local, View remote) {
  Edits l = edits_from(base, local);
  Edits r = edits_from(base, remote);
  EditCursor lc(l), rc(r);
  const Index n = length_of(base);
  // Stretches where both sides changed one word, merged word by word; the
  // insertions of their edits are placed with them (positions, in order).
  struct Region {
    Index from, to;
    Str text;
  };
  std::vector<Region> regions;
  std::vector<Index> claimed[2];
  for (auto [from, to] : conflict_regions(base, l.words, r.words)) {
    auto text = merge_words(base.substr(from, to - from), region_text(base, l.words, from, to),
                            region_text(base, r.words, from, to));
    if (!text) continue;
    regions.push_back({from, to, std::move(*text)});
    for (int side = 0; side < 2; side++) {
      for (const WordEdit& e : side == 0 ? l.words : r.words) {
        if (!e.text.empty() && edit_in_region(e, from, to)) claimed[side].push_back(e.to);
      }
    }
  }
  size_t next_claimed[2] = {0, 0};
  auto is_claimed = [&](int side, Index p) {
    const std::vector<Index>& c = claimed[side];
    size_t& k = next_claimed[side];
    while (k < c.size() && c[k] < p) k++;
    return k < c.size() && c[k] == p;
  };
  Str out;
  out.reserve(std::max(local.size(), remote.size()));
  // White space an insertion had after it, owed should a word follow it.
  char16_t owed = 0;
  // An insertion stays apart from the words it was apart from in its own
  // text, though the other side deleted the space between.
  auto put = [&](View text, std::pair<char16_t, char16_t> beside) {
    if (text.empty()) return;
    char16_t gap = is_js_whitespace(beside.first) ? beside.first : owed;
    if (gap && continues_word(out, text)) out += gap;
    out += text;
    owed = is_js_whitespace(beside.second) && is_word_unit(text.back()) ? beside.second : 0;
  };
  Index p = 0;
  size_t k = 0;
  while (true) {
    Str li = lc.has_insertion_at(p) && !is_claimed(0, p) ? lc.inserted_at(p) : Str();
    Str ri = rc.has_insertion_at(p) && !is_claimed(1, p) ? rc.inserted_at(p) : Str();
    auto lb = lc.beside(p);
    auto rb = rc.beside(p);
    // Both sides typing the same thing at the same place (the same fix made
    // on two devices) is one edit, not two.
    if (ri == li) ri.clear();
    // The local insertion goes first, unless only the remote one goes on with
    // the word before it (the end of a word it rewrote), or only the local
    // one with the word after it: put between, the other would cut that word
    // apart. Two insertions never run into one word.
    View next = p < n && lc.deleted_until(p) == p && rc.deleted_until(p) == p ? base.substr(p, 1) : View();
    const bool remote_first =
        (continues_word(out, ri) && !continues_word(out, li)) || (continues_word(li, next) && !continues_word(ri, next));
    const Str& first = remote_first ? ri : li;
    const Str& second = remote_first ? li : ri;
    put(first, remote_first ? rb : lb);
    if (!first.empty() && !owed && continues_word(first, second)) owed = u' ';
    put(second, remote_first ? lb : rb);
    if (k < regions.size() && regions[k].from == p) {
      put(regions[k].text, {owed ? owed : u' ', u' '});
      p = regions[k].to;
      k++;
      continue;
    }
    if (p == n) break;
    // Base text up to the next insertion on either side or the next region,
    // less what either side deleted.
    Index stop_at = std::min(lc.next_insertion_after(p, n), rc.next_insertion_after(p, n));
    if (k < regions.size()) stop_at = std::min(stop_at, regions[k].from);
    while (p < stop_at) {
      Index skip = std::max(lc.deleted_until(p), rc.deleted_until(p));
      if (skip > p) {
        p = std::min(skip, stop_at);
        continue;
      }
      Index stop = std::min({stop_at, lc.next_deletion(stop_at), rc.next_deletion(stop_at)});
      put(base.substr(p, stop - p), {0, 0});
      p = stop;
    }
  }
  return out;
}

std::optional<Str> from_utf8(std::string_view in) {
  Str out(in.size(), u'\0');
  auto n = utf8_to_utf16(in, out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

bool has_lone_surrogate(View in) {
  for (size_t i = 0; i < in.size(); i++) {
    if (is_high_surrogate(in[i]) && i + 1 < in.size() && is_low_surrogate(in[i + 1])) {
      i++;
    } else if (in[i] >= 0xD800 && in[i] <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

std::string to_utf8(View in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); i++) {
    char32_t c = in[i];
    if (is_high_surrogate(in[i]) && i + 1 < in.size() && is_low_surrogate(in[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace quillet::diff::text
