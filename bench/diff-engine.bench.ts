// The server's C++ diff engine beside the JavaScript engine the interface
// runs, on the same notes of 1 KB, 10 KB and 1 MB, in the same run.
//
//   npx tsx bench/diff-engine.bench.ts [path/to/bench_diff]
//
// Writes the notes to a temporary folder, runs bench_diff on them (JSON
// output), times the same operations with diff-match-patch, and prints each
// pair with the ratio C++ time / JavaScript time (below 1: C++ is faster).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import DiffMatchPatch from 'diff-match-patch';
import { jsonDiff } from '../interface/sync/json-diff';

type Diff = [number, string];

const binary = process.argv[2] ?? process.env.QUILLET_BENCH_DIFF ?? 'build/bin/bench_diff';
if (!existsSync(binary)) {
  console.log(`${binary} not built; nothing to compare`);
  process.exit(0);
}

const dmp = new DiffMatchPatch();

// ---- Notes -------------------------------------------------------------------

let seed = 12345;
const next = () => {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return seed >>> 8;
};
const below = (n: number) => next() % n;

const words = ['the', 'note', 'sync', 'server', 'meeting', 'agenda', 'résumé', 'café', 'todo', 'review',
  'draft', 'list', 'tomorrow', 'and', 'with', 'for', 'project', '🎉', 'idea', 'Straße', 'quick', 'brown',
  'fox', 'notes', 'plan'];

function makeNote(units: number): string {
  let out = '';
  while (out.length < units) {
    out += ['\n## ', '\n- [ ] ', '\n\n', ' ', ' ', ' ', ' ', ' '][below(8)];
    const n = 3 + below(9);
    for (let i = 0; i < n; i++) out += words[below(words.length)] + ' ';
  }
  out = out.slice(0, units);
  if (/[\ud800-\udbff]$/.test(out)) out = out.slice(0, -1) + '.';
  return out;
}

const isLow = (s: string, i: number) => i < s.length && s.charCodeAt(i) >= 0xdc00 && s.charCodeAt(i) <= 0xdfff;

function edit(text: string, edits: number): string {
  let out = text;
  for (let e = 0; e < edits; e++) {
    let at = below(out.length + 1);
    while (isLow(out, at)) at++;
    switch (below(3)) {
      case 0: out = out.slice(0, at) + ' inserted words here ' + out.slice(at); break;
      case 1: {
        let len = Math.min(1 + below(12), out.length - at);
        while (isLow(out, at + len)) len++;
        out = out.slice(0, at) + out.slice(at + len);
        break;
      }
      default: out = out.slice(0, at) + 'x' + out.slice(at);
    }
  }
  return out;
}

const sizes: Array<[string, number, number]> = [['1KB', 1024, 3], ['10KB', 10 * 1024, 10], ['1MB', 1024 * 1024, 60]];
const dir = mkdtempSync(join(tmpdir(), 'quillet-diff-bench-'));
const notes = sizes.map(([label, units, edits]) => {
  const base = makeNote(units);
  const note = { label, base, local: edit(base, edits), remote: edit(base, edits) };
  for (const part of ['base', 'local', 'remote'] as const) {
    writeFileSync(join(dir, `note-${label}-${part}.txt`), note[part]);
  }
  return note;
});

// ---- C++ -----------------------------------------------------------------------

const run = spawnSync(binary, ['--benchmark_format=json'], {
  env: { ...process.env, QUILLET_DIFF_BENCH_INPUTS: dir },
  encoding: 'utf8',
  maxBuffer: 1 << 26,
});
rmSync(dir, { recursive: true, force: true });
if (run.status !== 0) {
  console.log(`bench_diff failed (${run.status}): ${run.stderr}`);
  process.exit(0);
}
const cpp = new Map<string, number>();
for (const b of JSON.parse(run.stdout).benchmarks as Array<{ name: string; real_time: number; time_unit: string }>) {
  const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit] ?? NaN;
  cpp.set(b.name, b.real_time * scale);
}

// ---- JavaScript ------------------------------------------------------------------

// Mean milliseconds per call: repeats until 0.5 s have passed (at least 3 calls).
function time(fn: () => unknown): number {
  fn();
  let calls = 0;
  const start = performance.now();
  let elapsed = 0;
  while (calls < 3 || elapsed < 500) {
    fn();
    calls++;
    elapsed = performance.now() - start;
  }
  return elapsed / calls;
}

function contentDiffs(a: string, b: string): Diff[] {
  const diffs = dmp.diff_main(a, b) as Diff[];
  if (diffs.length > 2) dmp.diff_cleanupEfficiency(diffs);
  return diffs;
}

const rows: Array<[string, number | undefined, number]> = [];
for (const n of notes) {
  const diffs = contentDiffs(n.base, n.local);
  const delta = dmp.diff_toDelta(diffs);
  const base = { content: n.base, tags: [] as string[] };
  const local = jsonDiff.object_diff(base, { content: n.local, tags: [] });
  const remote = jsonDiff.object_diff(base, { content: n.remote, tags: ['x'] });
  const js: Record<string, () => unknown> = {
    diff: () => contentDiffs(n.base, n.local),
    delta_encode: () => dmp.diff_toDelta(diffs),
    delta_decode: () => dmp.diff_fromDelta(n.base, delta),
    patch_apply: () => dmp.patch_apply(dmp.patch_make(n.base, dmp.diff_fromDelta(n.base, delta)), n.base),
    patch_apply_moved: () => dmp.patch_apply(dmp.patch_make(n.base, dmp.diff_fromDelta(n.base, delta)), n.remote),
    transform: () => jsonDiff.transform_object_diff(local, remote, base),
  };
  for (const [op, fn] of Object.entries(js)) {
    const name = `${op}/${n.label}`;
    rows.push([name, cpp.get(name), time(fn)]);
  }
}

const fmt = (ms: number | undefined) => (ms === undefined ? 'n/a' : ms < 1 ? `${(ms * 1000).toFixed(1)} us` : `${ms.toFixed(2)} ms`);
console.log('operation/size            C++          JavaScript   C++/JS');
for (const [name, c, j] of rows) {
  const ratio = c === undefined ? 'n/a' : (c / j).toFixed(2);
  console.log(`${name.padEnd(24)}  ${fmt(c).padStart(11)}  ${fmt(j).padStart(11)}  ${ratio.padStart(6)}`);
}
