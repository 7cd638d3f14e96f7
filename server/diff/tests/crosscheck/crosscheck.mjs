// Cross-check of the C++ diff engine against the JavaScript one that the
// interface runs (diff-match-patch and the interface's JSONDiff).
//
//   npx tsx crosscheck.mjs path/to/quillet_diff_tool
//
// Generates a fixed corpus of text and object pairs, asks the C++ engine for
// its answers in one batch and compares them with the JavaScript answers.
// Exits non-zero and lists the cases that disagree.
import { spawnSync } from 'node:child_process';
import { isDeepStrictEqual } from 'node:util';
import DiffMatchPatch from 'diff-match-patch';
import { jsonDiff, textDelta, applyTextDelta, mergeTexts } from '../../../../interface/sync/json-diff.ts';

const tool = process.argv[2];
if (!tool) {
  console.error('usage: crosscheck.mjs QUILLET_DIFF_TOOL');
  process.exit(2);
}

const dmp = new DiffMatchPatch();

// ---- Deterministic corpus ------------------------------------------------

function mulberry32(seed) {
  return () => {
    seed |= 0;
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
// QUILLET_CROSSCHECK_SEED and QUILLET_CROSSCHECK_SCALE widen the search by hand.
const rand = mulberry32(Number(process.env.QUILLET_CROSSCHECK_SEED ?? 20261214));
const scale = Number(process.env.QUILLET_CROSSCHECK_SCALE ?? 1);
const int = (n) => Math.floor(rand() * n);
const pick = (list) => list[int(list.length)];

const alphabets = {
  ascii: [...'abcdefghijklmnopqrstuvwxyz     ,.;:!?-()[]#*0123456789\n'],
  accented: [...'aeiouéèêëàâäôöûüçñßøåæœłśźżąęÉÀÇ  ,.\n'],
  astral: [...'ab 😀😁😂🙂🎉🎊👍🏽👩‍💻𝄞𝕏🀄\u{1F600}\u{1F601}\u{20000}\u{20001}\n'],
  crlf: [...'lorem ipsum dolor sit amet', '\r\n', '\r\n', ' '],
  tabs: [...'ab\tcd \t%+#&=?/ ~\'"<>{}|\\^`\u0001\u007f'],
  // Code units with a line feed or a space as one of their bytes.
  lookalike: [...'ab \n\u0a0a\u0a20\u010a\u0a41\u200a\u0120\u2020'],
};

function word(alpha, max = 8) {
  let s = '';
  const n = 1 + int(max);
  for (let i = 0; i < n; i++) s += pick(alpha);
  return s;
}

function text(alpha, words) {
  let s = '';
  for (let i = 0; i < words; i++) s += word(alpha) + ' ';
  return s;
}

// Character-level mutations: insertions, deletions and replacements of runs.
function mutate(s, alpha, edits, maxLen = 6) {
  const chars = [...s]; // code points, so that no pair is cut in the source
  for (let e = 0; e < edits; e++) {
    const at = int(chars.length + 1);
    const kind = int(3);
    const len = 1 + int(maxLen);
    if (kind === 0) chars.splice(at, 0, ...word(alpha, len));
    else if (kind === 1) chars.splice(at, len);
    else chars.splice(at, len, ...word(alpha, len));
  }
  return chars.join('');
}

const textPairs = [];
const add = (name, a, b) => textPairs.push({ name, a, b });

add('empty to empty', '', '');
add('empty to text', '', 'abc');
add('text to empty', 'abc', '');
add('space and tab', 'ab', 'a b\tc');
add('shared high surrogate', 'a\u{1F600}b', 'a\u{1F601}b');
add('shared low surrogate', 'x\u{1F600}', 'y\u{1F300}');
add('astral only', '\u{1F600}\u{1F600}\u{1F600}', '\u{1F600}\u{1F601}\u{1F600}');
add('crlf lines', 'one\r\ntwo\r\nthree\r\n', 'one\r\n2\r\nthree\r\nfour');
add('reserved characters', 'q', 'q;/?:@&=+$,#%20%');
for (const [alphaName, alpha] of Object.entries(alphabets)) {
  for (let i = 0; i < 14 * scale; i++) {
    const a = text(alpha, 2 + int(i % 14 < 7 ? 20 : 200));
    add(`${alphaName} ${i}`, a, mutate(a, alpha, 1 + int(12), i % 3 === 0 ? 120 : 6));
  }
}
{
  // Long repetitive texts, line-mode sized texts and unrelated texts.
  const line = 'The quick brown fox jumps over the lazy dog.\n';
  const rep = line.repeat(300);
  add('repetitive line edit', rep, rep.replace(line + line, line + 'A new line\n' + line));
  add('repetitive run', 'ab'.repeat(2000), 'ab'.repeat(999) + 'abc' + 'ab'.repeat(1000));
  const lines = Array.from({ length: 400 }, (_, i) => `line ${i} ${word(alphabets.ascii)}\n`);
  const moved = lines.slice();
  moved.splice(100, 20);
  moved.splice(250, 0, 'inserted paragraph\n', 'and another\n');
  moved[300] = 'changed ' + moved[300];
  add('line mode', lines.join(''), moved.join(''));
  add('unrelated', text(alphabets.ascii, 60), text(alphabets.accented, 60));
  add('many unique lines', Array.from({ length: 42000 }, (_, i) => `${i}\n`).join(''),
    Array.from({ length: 42000 }, (_, i) => (i % 5000 === 7 ? `x${i}\n` : `${i}\n`)).join(''));
}

// Large deletions and replacements: split patches and the delete threshold.
const heavy = [];
for (let i = 0; i < 20 * scale; i++) {
  const alpha = i % 2 ? alphabets.ascii : alphabets.astral;
  const a = text(alpha, 150 + int(300));
  heavy.push(textPairs.length);
  add(`heavy ${i}`, a, mutate(a, alpha, 2 + int(6), 200));
}

// A text that has moved on since the delta's source: unrelated edits
// elsewhere, a shifted start, or a nearby typo.
function movedText(a, alpha) {
  switch (int(5)) {
    case 0: return word(alpha, 40) + a;
    case 1: return [...a].slice(int(30)).join('') + word(alpha, 10);
    case 2: return mutate(a, alpha, 1 + int(4));
    case 3: return text(alpha, 3) + mutate(a, alpha, 2);
    default: return mutate(a, alpha, 3, 60);
  }
}

// ---- Object corpus ---------------------------------------------------------

function baseNote(i) {
  return {
    content: text(pick(Object.values(alphabets)), 5 + int(60)),
    tags: ['work', 'home'].slice(0, int(3)),
    deleted: false,
    systemTags: i % 3 === 0 ? ['pinned'] : [],
    creationDate: 1700000000.25 + i,
    modificationDate: 1700000100.5 + i,
    shareURL: '',
    publishURL: '',
    meta: { views: i, flags: { a: true, b: 'x' } },
    count: i,
  };
}

function editNote(note, alpha) {
  const out = structuredClone(note);
  const edits = 1 + int(3);
  for (let e = 0; e < edits; e++) {
    switch (int(10)) {
      case 0: case 1: case 2: out.content = mutate(out.content ?? '', alpha, 1 + int(3)); break;
      case 3: out.tags = [...out.tags, word(alphabets.ascii, 5)]; break;
      case 4: out.deleted = !out.deleted; break;
      case 5: delete out.shareURL; break;
      case 6: out.extra = pick(['same', word(alpha, 4), 7, { x: 1 }]); break;
      case 7: out.meta = { ...out.meta, views: out.meta.views + 1 + int(3) }; break;
      case 8: out.meta = { ...out.meta, flags: { ...out.meta.flags, b: mutate(out.meta.flags.b, alpha, 1) } }; break;
      default: delete out.content; break;
    }
  }
  return out;
}

const objectCases = [];
for (let i = 0; i < 120 * scale; i++) {
  const alpha = pick(Object.values(alphabets));
  const base = baseNote(i);
  objectCases.push({ name: `notes ${i}`, base, local: editNote(base, alpha), remote: editNote(base, alpha) });
}
objectCases.push({
  name: 'both insert words into the same text',
  base: { content: 'The cat sat on the mat.' },
  local: { content: 'The black cat sat on the mat.' },
  remote: { content: 'The cat sat on the red mat.' },
});
objectCases.push({
  name: 'both add the same member',
  base: {},
  local: { title: 'same' },
  remote: { title: 'same' },
});
objectCases.push({
  name: 'both add different strings',
  base: {},
  local: { title: 'local title' },
  remote: { title: 'remote title' },
});
objectCases.push({
  name: 'remote removes what local edits',
  base: { content: 'hello world', tags: [] },
  local: { content: 'hello brave world', tags: [] },
  remote: { tags: [] },
});

// Three-way text merges of long texts. Where they differ in a long stretch (a
// paste, with edits beside it on both sides) the merge lines them up by runs
// of white space and of other characters first, and where they differ in
// little it diffs them as ever: both engines must choose alike and merge
// alike. Compared as merged texts, since a delta of such texts is a
// character diff that either engine may cut short when out of time.
const mergeCases = [];
for (let i = 0; i < 12 * scale; i++) {
  const alpha = pick(Object.values(alphabets));
  const base = [...text(alpha, 300 + int(400))];
  const at = int(base.length + 1);
  const before = base.slice(0, at).join('');
  const after = base.slice(at).join('');
  const paste = i % 3 === 0 ? 'Z' + 'z'.repeat(65_536) : i % 3 === 1 ? text(alpha, 300 + int(500)) : '';
  const local = paste
    ? `${mutate(before, alpha, int(4))} ${paste} ${mutate(after, alpha, int(4))}`
    : mutate(base.join(''), alpha, 1 + int(3));
  mergeCases.push({ name: `long text ${i}`, base: base.join(''), local, remote: mutate(base.join(''), alpha, 1 + int(6)) });
}
// Words of a few shared syllables, where ways of diffing differ most in the letters they line up.
const syllables = ['ba', 'ko', 'ri', 'mu', 'te', 'sa', 'lo', 'vi', 'ne', 'du', 'fa', 'gi'];
const syllableWord = () => 'q' + Array.from({ length: 2 + int(3) }, () => pick(syllables)).join('');
const wordEdits = (words, near) => {
  const out = [...words];
  for (let k = 1 + int(5); k > 0; k--) {
    const i = int(3) ? Math.max(0, Math.min(out.length, near + int(11) - 5)) : int(out.length + 1);
    if (int(3) < 2) out.splice(i, 0, syllableWord());
    else out.splice(i, 1 + int(2));
  }
  return out;
};
for (let i = 0; i < 12 * scale; i++) {
  const base = Array.from({ length: 300 + int(500) }, syllableWord);
  const at = int(base.length);
  const space = pick([' ', '\n', ' \t', '\u00a0', '\u2003']);
  const paste = i % 2 ? 'Z' + 'z'.repeat(65_536) : Array.from({ length: 2000 + int(2000) }, syllableWord).join(space);
  const local = wordEdits([...base.slice(0, at), paste, ...base.slice(at)], at).join(space);
  mergeCases.push({ name: `paste among words ${i}`, base: base.join(space), local, remote: wordEdits(base, at).join(space) });
}
// Both sides rewriting, deleting, moving, joining and splitting the same few
// words, with letters and separators of several kinds: where the merge goes
// word by word.
const pieces = [...syllables, 'é', 'ñø', '\u{1F600}', '\u{1D54F}', '_', '7'];
const pieceWord = () => 'q' + Array.from({ length: 1 + int(3) }, () => pick(pieces)).join('');
const rewrite = (w) => {
  const units = [...w];
  const at = int(units.length + 1);
  switch (int(4)) {
    case 0: return [...units.slice(0, at), pick(pieces), ...units.slice(at + int(2))].join('');
    case 1: return pick(pieces) + w;
    case 2: return w + pick(pieces);
    default: return pieceWord();
  }
};
const conflictEdits = (words, near) => {
  const out = [...words];
  for (let k = 1 + int(4); k > 0 && out.length > 0; k--) {
    const i = Math.max(0, Math.min(out.length - 1, near + int(5) - 2));
    switch (int(6)) {
      case 0: out.splice(i + int(2), 0, pieceWord()); break;
      case 1: out.splice(i, 1); break;
      case 2: out[i] = rewrite(out[i]); break;
      case 3: out.splice(int(out.length), 0, ...out.splice(i, 1)); break;
      case 4: out.splice(i, 2, out.slice(i, i + 2).join('')); break;
      default: {
        const units = [...out[i]];
        const at = 1 + int(Math.max(1, units.length - 1));
        out.splice(i, 1, units.slice(0, at).join(''), units.slice(at).join(''));
      }
    }
  }
  return out.filter((w) => w);
};
for (let i = 0; i < 300 * scale; i++) {
  const base = Array.from({ length: int(12) }, pieceWord);
  const near = int(base.length + 1);
  const space = pick([' ', ' ', '\n', ', ', ' - ', '\u3000', '\u00a0']);
  const edit = () => (base.length === 0 ? [pieceWord()] : conflictEdits(base, near)).join(space);
  mergeCases.push({ name: `word conflict ${i}`, base: base.join(space), local: edit(), remote: edit() });
}
// Small edits of the same word on both sides, a letter or a few put in,
// taken out or changed, apart or meeting: where the merge may stay with
// letters or go word by word.
const smallEdit = (w) => {
  const units = [...w];
  const at = int(units.length + 1);
  const piece = () => (int(3) ? pick([...'abcdefghijklmnopqrstuvwxyzé']) : pick(pieces));
  switch (int(3)) {
    case 0: return [...units.slice(0, at), piece(), ...units.slice(at)].join('');
    case 1: return [...units.slice(0, at), ...units.slice(at + 1 + int(2))].join('');
    default: return [...units.slice(0, at), piece(), ...units.slice(at + 1)].join('');
  }
};
for (let i = 0; i < 300 * scale; i++) {
  const base = Array.from({ length: 1 + int(6) }, () => pick([pieceWord, syllableWord])() + pick(['', 'tion', 'our', 'ieve']));
  const at = int(base.length);
  const space = pick([' ', ' ', '\n', ', ', '\u3000']);
  const edit = () => base.map((w, k) => (k === at || (k === at + 1 && int(4) === 0) ? smallEdit(int(2) ? w : smallEdit(w)) : w)).join(space);
  mergeCases.push({ name: `small edits of one word ${i}`, base: base.join(space), local: edit(), remote: edit() });
}

// ---- Run both engines ------------------------------------------------------

function jsPatch(source, delta, target) {
  const patches = dmp.patch_make(source, dmp.diff_fromDelta(source, delta));
  return dmp.patch_apply(patches, target)[0];
}

function jsTry(fn) {
  try {
    return { value: fn() };
  } catch (e) {
    return { error: String(e && e.message) };
  }
}

const requests = [];
const checks = [];
const ask = (req, check) => {
  requests.push(req);
  checks.push(check);
};

for (const pair of textPairs) {
  const { a, b } = pair;
  const jsDelta = textDelta(a, b);
  const alpha = pick(Object.values(alphabets));
  const target = heavy.includes(textPairs.indexOf(pair)) ? mutate(a, alpha, 3 + int(6), 150) : movedText(a, alpha);
  ask({ op: 'delta', a, b }, (r) => {
    const applied = jsTry(() => applyTextDelta(a, r.delta));
    if (applied.value !== b) return `C++ delta ${JSON.stringify(r.delta)} applied in JS gives ${JSON.stringify(applied)}`;
    if (r.delta !== jsDelta) return `deltas differ: C++ ${JSON.stringify(r.delta)} JS ${JSON.stringify(jsDelta)}`;
    return null;
  });
  ask({ op: 'apply_delta', text: a, delta: jsDelta }, (r) =>
    r.text === b ? null : `JS delta applied in C++ gives ${JSON.stringify(r)}`);
  // Fuzzy placement can cut a surrogate pair in both engines; the C++ side
  // writes the stray half as U+FFFD when it leaves UTF-16.
  const jsMoved = jsPatch(a, jsDelta, target).toWellFormed();
  ask({ op: 'patch_delta', source: a, delta: jsDelta, target }, (r) =>
    r.text === jsMoved ? null : `fuzzy patch differs: C++ ${JSON.stringify(r.text)} JS ${JSON.stringify(jsMoved)}`);
}

// Deltas that do not fit their text: both engines must refuse them.
for (const [textValue, delta] of [
  ['abc', '=4'],
  ['abc', '=2'],
  ['abc', '=1\t*2'],
  ['abc', '=3\t+%E0%A4%A'],
  ['abc', '=3\t+%C0%80'],
  ['abc', '=3\t+%ED%A0%80'],
  ['abc', '=x'],
]) {
  const js = jsTry(() => dmp.diff_fromDelta(textValue, delta));
  ask({ op: 'apply_delta', text: textValue, delta }, (r) =>
    js.error && r.error ? null : `bad delta ${JSON.stringify(delta)}: C++ ${JSON.stringify(r)} JS ${JSON.stringify(js)}`);
}

for (const { name, base, local, remote } of objectCases) {
  const dl = jsonDiff.object_diff(base, local);
  const dr = jsonDiff.object_diff(base, remote);
  ask({ op: 'object_diff', a: base, b: local }, (r) => {
    if (!isDeepStrictEqual(r.diff, dl)) return `object diffs differ: C++ ${JSON.stringify(r.diff)} JS ${JSON.stringify(dl)}`;
    return null;
  });
  ask({ op: 'apply', object: base, diff: dl }, (r) =>
    isDeepStrictEqual(r.value, local) ? null : `JS diff applied in C++ gives ${JSON.stringify(r)}`);
  const remoteObject = jsonDiff.apply_object_diff(base, dr);
  const jsRebased = jsTry(() => jsonDiff.transform_object_diff(dl, dr, base));
  const js = jsTry(() => jsonDiff.apply_object_diff(remoteObject, jsRebased.value));
  ask({ op: 'transform', diff: dl, over: dr, base, name }, (r) => {
    if (r.error || jsRebased.error || js.error) {
      return r.error && (jsRebased.error || js.error) ? null : `transform: C++ ${JSON.stringify(r)} JS ${JSON.stringify(js)}`;
    }
    if (!isDeepStrictEqual(r.value, jsRebased.value)) {
      return `rebased diffs differ: C++ ${JSON.stringify(r.value)} JS ${JSON.stringify(jsRebased.value)}`;
    }
    // The C++ rebased diff, applied by the JavaScript engine to the remote result.
    const merged = jsTry(() => jsonDiff.apply_object_diff(remoteObject, r.value));
    return isDeepStrictEqual(merged.value, js.value)
      ? null
      : `merged objects differ: C++ ${JSON.stringify(merged)} JS ${JSON.stringify(js.value)}`;
  });
}

for (const { name, base, local, remote } of mergeCases) {
  const merged = mergeTexts(base, local, remote);
  ask({ op: 'merge', base, local, remote, name }, (r) =>
    r.text === merged ? null : `merges differ: C++ ${JSON.stringify(r.text)} JS ${JSON.stringify(merged)}`);
}

const run = spawnSync(tool, [], { input: JSON.stringify(requests), maxBuffer: 1 << 30, encoding: 'utf8' });
if (run.status !== 0) {
  console.error(`diff tool failed (${run.status}): ${run.stderr}`);
  process.exit(1);
}
const answers = JSON.parse(run.stdout);
let failures = 0;
answers.forEach((answer, i) => {
  const problem = checks[i](answer);
  if (problem) {
    failures++;
    const req = requests[i];
    const label = req.name ?? textPairs.find((p) => p.a === req.a || p.a === req.text || p.a === req.source)?.name ?? '';
    console.error(`FAIL ${req.op} ${label}: ${problem.slice(0, 600)}`);
  }
});
console.log(`${requests.length} cross-checks (${textPairs.length} text pairs, ${objectCases.length} object pairs, ${mergeCases.length} text merges), ${failures} failed`);
process.exit(failures ? 1 : 0);
