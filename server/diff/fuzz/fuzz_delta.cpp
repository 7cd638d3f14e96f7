// Delta parsing and fuzzy patching on arbitrary input. Input: a source text,
// a NUL byte, then a delta (or any second text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillet/diff/text_diff.h"

namespace text = quillet::diff::text;

namespace {

// Arbitrary bytes as UTF-16: valid UTF-8 is decoded, anything else is taken
// byte by byte, so lone surrogates and odd code units still reach the engine.
std::u16string as_text(std::string_view bytes) {
  if (auto decoded = text::from_utf8(bytes)) return *decoded;
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) << 8 |
                                        static_cast<unsigned char>(bytes[i + 1])));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string_view first = input.substr(0, split);
  std::string_view second = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  std::u16string source = as_text(first);

  // Whatever the delta holds: a clean error or diffs that rebuild the source.
  auto parsed = text::from_delta(source, second);
  if (parsed.diffs && text::diff_text1(*parsed.diffs) != source) abort();
  if (parsed.diffs == std::nullopt && parsed.error.empty()) abort();
  auto moved = std::u16string(u"moved ") + source.substr(source.size() / 3);
  (void)text::patch_delta(source, second, moved);

  // Merging two edits of the source keeps whatever neither side touched.
  std::u16string merged = text::merge_texts(source, moved, as_text(second));
  if (source.empty() && merged != moved + as_text(second)) abort();

  // Any two texts: the delta between them applies back exactly.
  std::u16string target = as_text(second);
  std::string delta = text::make_delta(source, target);
  auto applied = text::apply_delta(source, delta);
  if (!applied.text) abort();
  // Lone surrogates leave UTF-16 as U+FFFD, so exactness holds for
  // well-formed texts only.
  auto well_formed = [](const std::u16string& s) {
    auto round_trip = text::from_utf8(text::to_utf8(s));
    return round_trip && *round_trip == s;
  };
  if (well_formed(source) && well_formed(target) && *applied.text != target) abort();
  return 0;
}
