// The server's C++ diff engine beside the JavaScript engine the interface
// runs, on the same notes of 1 KB, 10 KB and 1 MB, in the same run.
//
//   npx tsx bench/diff-engine.bench.ts [path/to/bench_diff] [--baseline path/to/other/bench_diff]
//
// Writes the notes to a temporary folder and times one operation at a time,
// C++ (bench_diff on those files, filtered to that one benchmark) and then
// JavaScript (diff-match-patch), so that load from other processes falls on
// both sides alike; timing all of one engine first swung ratios by up to 2x.
// On the 1 KB and 10 KB notes the rotation runs three times, fastest kept.
// Prints wall times, their ratio C++/JS (below 1: C++ is faster) and the same
// ratio in CPU time, which a busy machine disturbs less. With --baseline,
// another build of bench_diff (say, main's) is timed in the same rotation.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import DiffMatchPatch from 'diff-match-patch';
import { jsonDiff } from '../interface/sync/json-diff';

type Diff = [number, string];

const args = process.argv.slice(2);
const flag = args.indexOf('--baseline');
const baseline = flag >= 0 ? args.splice(flag, 2)[1] : process.env.QUILLET_BENCH_DIFF_BASELINE;
const binary = args[0] ?? process.env.QUILLET_BENCH_DIFF ?? 'build/bin/bench_diff';
for (const b of [binary, baseline]) {
  if (b !== undefined && !existsSync(b)) {
    console.log(`${b} not built; nothing to compare`);
    process.exit(0);
  }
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
// QUILLET_DIFF_BENCH_INPUTS=DIR keeps the notes in DIR, for profiling bench_diff on them.
const keep = process.env.QUILLET_DIFF_BENCH_INPUTS;
if (keep) mkdirSync(keep, { recursive: true });
const dir = keep ?? mkdtempSync(join(tmpdir(), 'quillet-diff-bench-'));
const notes = sizes.map(([label, units, edits]) => {
  const base = makeNote(units);
  const note = { label, base, local: edit(base, edits), remote: edit(base, edits) };
  for (const part of ['base', 'local', 'remote'] as const) {
    writeFileSync(join(dir, `note-${label}-${part}.txt`), note[part]);
  }
  return note;
});

// ---- Timing --------------------------------------------------------------------

interface Timing {
  wall: number; // ms per call
  cpu: number; // ms per call
}

// One benchmark of a bench_diff build, or undefined when it has none by that name.
function timeCpp(bin: string, name: string): Timing | undefined {
  const run = spawnSync(bin, [`--benchmark_filter=^${name}$`, '--benchmark_format=json'], {
    env: { ...process.env, QUILLET_DIFF_BENCH_INPUTS: dir },
    encoding: 'utf8',
    maxBuffer: 1 << 26,
  });
  if (run.status !== 0) {
    console.log(`${bin} failed on ${name} (${run.status}): ${run.stderr}`);
    return undefined;
  }
  const b = (JSON.parse(run.stdout).benchmarks as Array<{ real_time: number; cpu_time: number; time_unit: string }>)[0];
  if (!b) return undefined;
  const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit] ?? NaN;
  return { wall: b.real_time * scale, cpu: b.cpu_time * scale };
}

// Mean per call: repeats until 0.5 s have passed (at least 3 calls), after
// 0.2 s (at least one call) of warming up, so that the optimising compiler
// has seen the code before it is timed.
function timeJs(fn: () => unknown): Timing {
  for (const warm = performance.now(); performance.now() - warm < 200; ) fn();
  let calls = 0;
  const start = performance.now();
  const cpuStart = process.cpuUsage();
  let elapsed = 0;
  while (calls < 3 || elapsed < 500) {
    fn();
    calls++;
    elapsed = performance.now() - start;
  }
  const cpu = process.cpuUsage(cpuStart);
  return { wall: elapsed / calls, cpu: (cpu.user + cpu.system) / 1000 / calls };
}

function fastest(a: Timing | undefined, b: Timing | undefined): Timing | undefined {
  if (!a || !b) return a ?? b;
  return { wall: Math.min(a.wall, b.wall), cpu: Math.min(a.cpu, b.cpu) };
}

function contentDiffs(a: string, b: string): Diff[] {
  const diffs = dmp.diff_main(a, b) as Diff[];
  if (diffs.length > 2) dmp.diff_cleanupEfficiency(diffs);
  return diffs;
}

interface Row {
  name: string;
  cpp?: Timing;
  js: Timing;
  base?: Timing;
}

const rows: Row[] = [];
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
  // Operations on the small notes take well under a second a side, so their
  // rotation runs three times and each side keeps its fastest round: a burst
  // of load from elsewhere then spoils at most one round of one side.
  const rounds = n.label === '1MB' ? 1 : 3;
  for (const [op, fn] of Object.entries(js)) {
    const name = `${op}/${n.label}`;
    const row: Row = { name, js: { wall: Infinity, cpu: Infinity } };
    for (let r = 0; r < rounds; r++) {
      row.cpp = fastest(row.cpp, timeCpp(binary, name));
      row.js = fastest(row.js, timeJs(fn))!;
      if (baseline) row.base = fastest(row.base, timeCpp(baseline, name));
    }
    rows.push(row);
  }
}
if (!keep) rmSync(dir, { recursive: true, force: true });

const fmt = (ms: number | undefined) => (ms === undefined ? 'n/a' : ms < 1 ? `${(ms * 1000).toFixed(1)} us` : `${ms.toFixed(2)} ms`);
const ratio = (a: number | undefined, b: number | undefined) =>
  a === undefined || b === undefined ? 'n/a' : (a / b).toFixed(2);
const header = ['operation/size'.padEnd(22), 'C++'.padStart(11), 'JavaScript'.padStart(11), 'C++/JS', 'CPU C++/JS'];
if (baseline) header.push('baseline'.padStart(11), 'C++/base');
console.log(header.join('  '));
for (const r of rows) {
  const cells = [
    r.name.padEnd(22),
    fmt(r.cpp?.wall).padStart(11),
    fmt(r.js.wall).padStart(11),
    ratio(r.cpp?.wall, r.js.wall).padStart(6),
    ratio(r.cpp?.cpu, r.js.cpu).padStart(10),
  ];
  if (baseline) cells.push(fmt(r.base?.wall).padStart(11), ratio(r.cpp?.wall, r.base?.wall).padStart(8));
  console.log(cells.join('  '));
}
