// Diff engine figures on notes of 1 KB, 10 KB and 1 MB: character diff,
// delta encode and decode, applying a delta (exactly and to a moved text) and
// rebasing one content edit over another.
//
// With QUILLET_DIFF_BENCH_INPUTS=DIR the texts come from DIR/note-<size>-
// {base,local,remote}.txt (written by bench/diff-engine.bench.ts, which times
// the JavaScript engine on the same files); otherwise they are generated here.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillet/diff/object_diff.h"
#include "quillet/diff/text_diff.h"

namespace text = quillet::diff::text;
using nlohmann::json;

namespace {

struct Note {
  std::string label;
  std::u16string base, local, remote;
};

// Small deterministic generator; realistic enough: words, lines, a checklist,
// accented words and an emoji now and then.
struct Rng {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  size_t below(size_t n) { return next() % n; }
};

// Builds a text of exactly `bytes` UTF-16 code units, not bytes: each round appends a heading,
// checklist, blank-line or space separator and then 3 to 11 random words each followed by a space,
// and the loop overshoots before the resize cuts it back.
std::u16string make_note(size_t bytes, Rng& rng) {
  static const std::vector<std::u16string> words = {
      u"the", u"note", u"sync", u"server", u"meeting", u"agenda", u"résumé", u"café", u"todo",
      u"review", u"draft", u"list", u"tomorrow", u"and", u"with", u"for", u"project", u"🎉",
      u"idea", u"Straße", u"quick", u"brown", u"fox", u"notes", u"plan"};
  std::u16string out;
  while (out.size() < bytes) {
    switch (rng.below(8)) {
      case 0: out += u"\n## "; break;
      case 1: out += u"\n- [ ] "; break;
      case 2: out += u"\n\n"; break;
      default: out += u" "; break;
    }
    size_t n = 3 + rng.below(9);
    for (size_t i = 0; i < n; i++) out += words[rng.below(words.size())] + u" ";
  }
  out.resize(bytes);
  // Never end inside a surrogate pair.
  if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.back() = u'.';
  return out;
}

std::u16string edit(const std::u16string& text, size_t edits, Rng& rng) {
  std::u16string out = text;
  for (size_t e = 0; e < edits; e++) {
    // The position ranges over 0..size inclusive, so an edit may land at the very end; stepping
    // past low surrogates keeps the edit from splitting a pair.
    size_t at = rng.below(out.size() + 1);
    while (at < out.size() && out[at] >= 0xDC00 && out[at] <= 0xDFFF) at++;
    switch (rng.below(3)) {
      case 0: out.insert(at, u" inserted words here "); break;
      case 1: {
        // The length is 1 to 12 units, capped at what remains, so at == size gives 0 and erases
        // nothing; the loop below stretches the cut so it never ends just before a low surrogate.
        size_t len = std::min<size_t>(1 + rng.below(12), out.size() - at);
        while (at + len < out.size() && out[at + len] >= 0xDC00 && out[at + len] <= 0xDFFF) len++;
        out.erase(at, len);
        break;
      }
      default: out.insert(at, u"x"); break;
    }
  }
  return out;
}

// Any open or read failure, or text that from_utf8 rejects, ends the whole run with exit status 2
// rather than timing a partial note.
std::u16string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto text = text::from_utf8(ss.str());
  if (!in || !text) {
    std::cerr << "cannot read " << path << '\n';
    std::exit(2);
  }
  return *text;
}

std::vector<Note> load_notes() {
  const std::vector<std::pair<std::string, size_t>> sizes = {
      {"1KB", 1024}, {"10KB", 10 * 1024}, {"1MB", 1024 * 1024}};
  std::vector<Note> notes;
  const char* dir = std::getenv("QUILLET_DIFF_BENCH_INPUTS");
  // A fixed seed and one generator shared across all three sizes, in this order, make the
  // generated notes the same on every run.
  Rng rng{12345};
  for (const auto& [label, bytes] : sizes) {
    Note n{label, {}, {}, {}};
    if (dir) {
      std::string prefix = std::string(dir) + "/note-" + label + "-";
      n.base = read_file(prefix + "base.txt");
      n.local = read_file(prefix + "local.txt");
      n.remote = read_file(prefix + "remote.txt");
    } else {
      // Bigger notes get more edits: 3 for 1KB, 10 for 10KB and 60 for 1MB; local and remote draw
      // from the same generator in turn, so they get different edits of one base.
      size_t edits = bytes < 4096 ? 3 : bytes < 65536 ? 10 : 60;
      n.base = make_note(bytes, rng);
      n.local = edit(n.base, edits, rng);
      n.remote = edit(n.base, edits, rng);
    }
    notes.push_back(std::move(n));
  }
  return notes;
}

// Every benchmark gets its diffs from this one path, so delta sizes and patch inputs match what
// the diff benchmark times.
text::Diffs content_diffs(const Note& n) {
  text::Diffs diffs = text::diff_main(n.base, n.local);
  if (diffs.size() > 2) text::cleanup_efficiency(diffs);
  text::mend_surrogates(diffs);
  return diffs;
}

void register_all(const std::vector<Note>& notes) {
  for (const Note& note : notes) {
    // Only a pointer is captured, so `notes` must outlive the benchmarks; main keeps it alive
    // until RunSpecifiedBenchmarks returns.
    const Note* n = &note;
    benchmark::RegisterBenchmark(("diff/" + n->label).c_str(), [n](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(content_diffs(*n));
    })->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark(("delta_encode/" + n->label).c_str(), [n](benchmark::State& state) {
      // The diff is computed once before the timed loop, so only to_delta is measured.
      text::Diffs diffs = content_diffs(*n);
      for (auto _ : state) benchmark::DoNotOptimize(text::to_delta(diffs));
    })->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark(("delta_decode/" + n->label).c_str(), [n](benchmark::State& state) {
      std::string delta = text::to_delta(content_diffs(*n));
      for (auto _ : state) benchmark::DoNotOptimize(text::from_delta(n->base, delta));
    })->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark(("patch_apply/" + n->label).c_str(), [n](benchmark::State& state) {
      std::string delta = text::to_delta(content_diffs(*n));
      for (auto _ : state) benchmark::DoNotOptimize(text::apply_delta(n->base, delta));
    })->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark(("patch_apply_moved/" + n->label).c_str(), [n](benchmark::State& state) {
      std::string delta = text::to_delta(content_diffs(*n));
      // The delta made against base is applied to the remote text, which holds its own edits, so
      // the patch cannot apply to the exact text it was made from.
      for (auto _ : state) benchmark::DoNotOptimize(text::patch_delta(n->base, delta, n->remote));
    })->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark(("transform/" + n->label).c_str(), [n](benchmark::State& state) {
      json base = {{"content", text::to_utf8(n->base)}, {"tags", json::array()}};
      json local = quillet::diff::object_diff(base, {{"content", text::to_utf8(n->local)}, {"tags", json::array()}});
      // Remote also sets tags to ["x"], so the two object diffs differ in tags as well as content.
      json remote = quillet::diff::object_diff(base, {{"content", text::to_utf8(n->remote)}, {"tags", {"x"}}});
      for (auto _ : state) {
        auto r = quillet::diff::transform_object_diff(local, remote, base);
        // A failed transform marks the benchmark as errored with its message instead of reporting
        // a time.
        if (!r) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r);
      }
    })->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Note> notes = load_notes();
  // Registration comes before Initialize so that filter flags parsed there can select among these
  // names.
  register_all(notes);
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it recognises; anything left is reported and ends the run with
  // status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
