import DiffMatchPatch from 'diff-match-patch';
import { conflictRegions, editInRegion, isWordUnit, mergeWords, regionText, wordEdit, type WordEdit } from './word-conflicts';

/**
 * Structural differences between JSON values: computing, applying and
 * rebasing them. Text members travel as diff-match-patch deltas; every
 * operation returns new values and leaves its inputs alone.
 */

export type JSONValue = null | boolean | number | string | JSONValue[] | { [key: string]: JSONValue };
export type JSONObject = { [key: string]: JSONValue };

export type Kind = 'object' | 'array' | 'string' | 'number' | 'boolean' | 'null' | 'undefined';

export type OpCode = '+' | '-' | 'r' | 'I' | 'L' | 'O' | 'd';

/** One operation; the empty record `{}` means no change. */
export interface Operation {
  o?: OpCode | string;
  v?: unknown;
}

/** Member name → operation. */
export type ObjectDiff = Record<string, Operation>;
/** List position (decimal text) → operation. */
export type ListDiff = Record<string, Operation>;

export interface JSONDiffOptions {
  list_diff?: boolean;
}

type Diff = [number, string];

const DIFF_DELETE = -1;
const DIFF_INSERT = 1;
const DIFF_EQUAL = 0;

// One instance with the library's default settings, shared by every JSONDiff.
const dmp = new DiffMatchPatch();

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/**
 * The character diff can cut between the two halves of a surrogate pair when
 * two astral characters share a half; such a token cannot be percent-encoded.
 * Moving a half that an equality shares with its neighbouring edits into
 * those edits (on both sides) keeps every astral character inside one token.
 */
function mendSurrogates(diffs: Diff[]): Diff[] {
  // Alternating runs: equal text, or an edit group of deleted and inserted text.
  type Run = { equal: string } | { del: string; ins: string };
  const runs: Run[] = [];
  for (const [op, text] of diffs) {
    const last = runs[runs.length - 1];
    if (op === DIFF_EQUAL) {
      if (last && 'equal' in last) last.equal += text;
      else runs.push({ equal: text });
    } else {
      const group = last && 'del' in last ? last : (runs[runs.push({ del: '', ins: '' }) - 1] as { del: string; ins: string });
      if (op === DIFF_DELETE) group.del += text;
      else group.ins += text;
    }
  }
  for (let i = 0; i < runs.length; i++) {
    const group = runs[i];
    if (!('del' in group)) continue;
    const prev = runs[i - 1];
    const next = runs[i + 1];
    if (prev && 'equal' in prev && prev.equal && isHighSurrogate(prev.equal.charCodeAt(prev.equal.length - 1))) {
      const high = prev.equal[prev.equal.length - 1];
      prev.equal = prev.equal.slice(0, -1);
      group.del = high + group.del;
      group.ins = high + group.ins;
    }
    if (next && 'equal' in next && next.equal && isLowSurrogate(next.equal.charCodeAt(0))) {
      const low = next.equal[0];
      next.equal = next.equal.slice(1);
      group.del += low;
      group.ins += low;
    }
  }
  const out: Diff[] = [];
  let del = '';
  let ins = '';
  const flush = () => {
    if (del) out.push([DIFF_DELETE, del]);
    if (ins) out.push([DIFF_INSERT, ins]);
    del = '';
    ins = '';
  };
  for (const run of runs) {
    if ('del' in run) {
      del += run.del;
      ins += run.ins;
    } else if (run.equal) {
      flush();
      out.push([DIFF_EQUAL, run.equal]);
    }
  }
  flush();
  return out;
}

function hasSplitSurrogate(diffs: Diff[]): boolean {
  for (const [, text] of diffs) {
    if (text.length === 0) continue;
    if (isLowSurrogate(text.charCodeAt(0)) || isHighSurrogate(text.charCodeAt(text.length - 1))) return true;
  }
  return false;
}

/** The delta from text `a` to text `b`, cleaned up for a short wire form. */
export function textDelta(a: string, b: string): string {
  let diffs = dmp.diff_main(a, b) as Diff[];
  if (diffs.length > 2) dmp.diff_cleanupEfficiency(diffs);
  if (hasSplitSurrogate(diffs)) diffs = mendSurrogates(diffs);
  return dmp.diff_toDelta(diffs);
}

/** Applies a delta to the text it was made from; throws when it does not fit. */
export function applyTextDelta(text: string, delta: string): string {
  const diffs = dmp.diff_fromDelta(text, delta);
  const patches = dmp.patch_make(text, diffs);
  return dmp.patch_apply(patches, text)[0];
}

// A character diff of texts that differ in length costs at least about the
// shorter changed stretch times that difference; past this it can run out of
// time, and then cuts the changed stretch at a letter both texts share.
const CHARACTER_DIFF_BUDGET = 1 << 22;
// Texts whose lengths differ by less are diffed letter by letter however long:
// many small edits of a long note are no paste, and cost little that way.
const LONG_STRETCH = 1024;

/**
 * The character diff from `base` to `other`, unless one holds a long stretch
 * more than the other (a paste or a cut) beside other edits, which a
 * character diff may run out of time on. Then the texts are first lined up
 * by runs of white space and of other characters, which costs far less and
 * does not depend on the time taken, and each changed stretch of runs is
 * diffed letter by letter when that is cheap, else kept whole.
 */
function mergeDiff(base: string, other: string): Diff[] {
  const prefix = dmp.diff_commonPrefix(base, other);
  const suffix = dmp.diff_commonSuffix(base.slice(prefix), other.slice(prefix));
  const a = base.slice(prefix, base.length - suffix);
  const b = other.slice(prefix, other.length - suffix);
  const gap = Math.abs(a.length - b.length);
  if (gap <= LONG_STRETCH || Math.min(a.length, b.length) * gap <= CHARACTER_DIFF_BUDGET) return dmp.diff_main(base, other) as Diff[];
  const runs = runsAsCharacters(a, b);
  if (!runs) return dmp.diff_main(base, other) as Diff[];
  const runDiffs = (dmp.diff_main(runs.a, runs.b, false) as Diff[]).map(([op, chars]): Diff => {
    let text = '';
    for (let i = 0; i < chars.length; i++) text += runs.runs[chars.charCodeAt(i)];
    return [op, text];
  });

  const diffs: Diff[] = [];
  if (prefix) diffs.push([DIFF_EQUAL, base.slice(0, prefix)]);
  let del = '';
  let ins = '';
  const flush = () => {
    if (del && ins && del.length * ins.length <= CHARACTER_DIFF_BUDGET) {
      for (const d of dmp.diff_main(del, ins) as Diff[]) diffs.push(d);
    } else {
      if (del) diffs.push([DIFF_DELETE, del]);
      if (ins) diffs.push([DIFF_INSERT, ins]);
    }
    del = '';
    ins = '';
  };
  for (const [op, text] of runDiffs) {
    if (op === DIFF_DELETE) del += text;
    else if (op === DIFF_INSERT) ins += text;
    else {
      flush();
      diffs.push([DIFF_EQUAL, text]);
    }
  }
  flush();
  if (suffix) diffs.push([DIFF_EQUAL, base.slice(base.length - suffix)]);
  dmp.diff_cleanupMerge(diffs as DiffMatchPatch.Diff[]);
  return diffs;
}

const RUN = /\s+|\S+/g;

/** Each run of white space or of other characters as one character (none as 0); undefined when there are too many kinds to encode. */
function runsAsCharacters(a: string, b: string): { a: string; b: string; runs: string[] } | undefined {
  const runs: string[] = [''];
  const codes = new Map<string, number>();
  const encode = (text: string) => {
    let out = '';
    for (const run of text.match(RUN) ?? []) {
      let code = codes.get(run);
      if (code === undefined) {
        code = runs.length;
        if (code > 0xffff) return undefined;
        runs.push(run);
        codes.set(run, code);
      }
      out += String.fromCharCode(code);
    }
    return out;
  };
  const encodedA = encode(a);
  const encodedB = encodedA === undefined ? undefined : encode(b);
  if (encodedA === undefined || encodedB === undefined) return undefined;
  return { a: encodedA, b: encodedB, runs };
}

// Each base position's fate in one side's edit: deleted, and text inserted
// before it, with the units beside that text in the side's own text; and the
// edits one by one, with the words each changes.
function editsFrom(base: string, other: string) {
  let diffs = mergeDiff(base, other);
  // A minimal character diff may cut an inserted word at letters it shares
  // with its neighbours; shifting edits to word boundaries keeps the other
  // side's edits from landing inside it.
  dmp.diff_cleanupSemanticLossless(diffs);
  if (hasSplitSurrogate(diffs)) diffs = mendSurrogates(diffs);
  const deleted = new Uint8Array(base.length);
  const inserted = new Map<number, string>();
  const beside = new Map<number, [string, string]>();
  const edits: WordEdit[] = [];
  let pos = 0;
  let at = 0;
  // The edit under way: where it starts in the base and in `other`.
  let from = -1;
  let fromAt = 0;
  const close = () => {
    if (from < 0) return;
    edits.push(wordEdit(base, from, pos, other.slice(fromAt, at), fromAt > 0 ? other.charCodeAt(fromAt - 1) : -1, at < other.length ? other.charCodeAt(at) : -1));
    from = -1;
  };
  for (const [op, text] of diffs) {
    if (op === DIFF_EQUAL) close();
    else if (from < 0) {
      from = pos;
      fromAt = at;
    }
    if (op === DIFF_EQUAL) pos += text.length;
    else if (op === DIFF_DELETE) {
      deleted.fill(1, pos, pos + text.length);
      pos += text.length;
    } else {
      inserted.set(pos, (inserted.get(pos) ?? '') + text);
      beside.set(pos, [beside.get(pos)?.[0] ?? other.charAt(at - 1), other.charAt(at + text.length)]);
    }
    if (op !== DIFF_DELETE) at += text.length;
  }
  close();
  return { deleted, inserted, beside, edits };
}

/**
 * Three-way merge of two edits of one text. Both sides are exact edits of the
 * same base, so their insertions and deletions are placed by base position
 * rather than found again by fuzzy matching, which in text of many similar
 * words can land an insertion in the wrong word.
 */
export function mergeTexts(base: string, local: string, remote: string): string {
  const l = editsFrom(base, local);
  const r = editsFrom(base, remote);
  // Stretches where both sides changed one word, merged word by word; the
  // insertions of their edits are placed with them.
  const regions: { from: number; to: number; text: string }[] = [];
  const claimed = [new Set<number>(), new Set<number>()];
  for (const [from, to] of conflictRegions(base, l.edits, r.edits)) {
    const text = mergeWords(base.slice(from, to), regionText(base, l.edits, from, to), regionText(base, r.edits, from, to));
    if (text === undefined) continue;
    regions.push({ from, to, text });
    [l.edits, r.edits].forEach((edits, side) => {
      for (const e of edits) if (e.text && editInRegion(e, from, to)) claimed[side].add(e.to);
    });
  }
  let out = '';
  // White space an insertion had after it, owed should a word follow it.
  let owed = '';
  // An insertion stays apart from the words it was apart from in its own
  // text, though the other side deleted the space between.
  const put = (text: string, beside?: [string, string]) => {
    if (!text) return;
    const gap = beside && /\s/.test(beside[0]) ? beside[0] : owed;
    if (gap && continuesWord(out, text)) out += gap;
    out += text;
    owed = beside && /\s/.test(beside[1]) && isWordUnit(text.charCodeAt(text.length - 1)) ? beside[1] : '';
  };
  let k = 0;
  for (let p = 0; p <= base.length; ) {
    const li = claimed[0].has(p) ? '' : (l.inserted.get(p) ?? '');
    // Both sides typing the same thing at the same place (the same fix made
    // on two devices) is one edit, not two.
    const ri = claimed[1].has(p) || r.inserted.get(p) === li ? '' : (r.inserted.get(p) ?? '');
    // At one position the local insertion goes first, as the server's own
    // merge usually places it, unless only the remote one goes on with the
    // word before it (the end of a word it rewrote), or only the local one
    // with the word after it: put between, the other would cut that word
    // apart. Two insertions never run into one word.
    const next = p < base.length && !l.deleted[p] && !r.deleted[p] ? base.slice(p, p + 1) : '';
    const [first, second] =
      (continuesWord(out, ri) && !continuesWord(out, li)) || (continuesWord(li, next) && !continuesWord(ri, next))
        ? [[ri, r.beside.get(p)], [li, l.beside.get(p)]] as const
        : [[li, l.beside.get(p)], [ri, r.beside.get(p)]] as const;
    put(first[0], first[1]);
    if (first[0] && !owed && continuesWord(first[0], second[0])) owed = ' ';
    put(second[0], second[1]);
    const region = regions[k];
    if (region?.from === p) {
      put(region.text, [owed || ' ', ' ']);
      p = region.to;
      k++;
      continue;
    }
    if (p < base.length && !r.deleted[p] && !l.deleted[p]) put(base[p]);
    p++;
  }
  return out;
}

// Whether `text` put after `before` would go on with a word that `before` ends in.
const continuesWord = (before: string, text: string) =>
  before.length > 0 && text.length > 0 && isWordUnit(before.charCodeAt(before.length - 1)) && isWordUnit(text.charCodeAt(0));

/**
 * Like `mergeTexts`, but text that `remote` removed from the base stays: for
 * merging with a copy that may have lost text rather than deleted it.
 */
export function keepingMergeTexts(base: string, local: string, remote: string): string {
  // Merged word by word: copies that went apart (a server restored from a
  // backup) differ in whole words, and a character merge would splice the
  // letters of one into another.
  const words = wordsAsCharacters([base, local, remote]);
  if (!words) return keepingMerge(base, local, remote, { isWord: () => false, isBlank: () => false, space: '' });
  const { encoded, tokens } = words;
  const token = (c: string) => tokens[fromTokenCode(c.charCodeAt(0))];
  const merged = keepingMerge(encoded[0], encoded[1], encoded[2], {
    isWord: (c) => /^[\p{L}\p{N}_]/u.test(token(c)),
    isBlank: (c) => /^\s/u.test(token(c)),
    space: String.fromCharCode(tokenCode(words.space)),
  });
  let out = '';
  for (const c of merged) out += tokens[fromTokenCode(c.charCodeAt(0))];
  return out;
}

/**
 * The local text with what the remote side added to the base. The remote
 * additions are placed by lining the two texts up with each other, so text
 * both sides added (a change the server applied and never acknowledged) is
 * held once; a remote word that the local side added elsewhere is not added
 * twice. `isWord` and `space` keep an added word from running into a
 * neighbouring one; added white space (`isBlank`) goes in only before
 * something else added or kept, not beside other white space.
 */
function keepingMerge(base: string, local: string, remote: string, tokens: { isWord: (c: string) => boolean; isBlank: (c: string) => boolean; space: string }): string {
  const { isWord, isBlank, space } = tokens;
  const addedByLocal = addedPositions(base, local, isWord);
  const addedByRemote = addedPositions(base, remote, isWord);
  const diffs = dmp.diff_main(local, remote) as Diff[];
  dmp.diff_cleanupSemanticLossless(diffs);
  // Words the local side added that the remote text does not hold in line.
  const elsewhere = new Map<string, number>();
  let at = 0;
  for (const [op, text] of diffs) {
    if (op === DIFF_INSERT) continue;
    for (let i = 0; i < text.length; i++, at++) {
      if (op === DIFF_DELETE && addedByLocal[at] && isWord(text[i])) elsewhere.set(text[i], (elsewhere.get(text[i]) ?? 0) + 1);
    }
  }
  let out = '';
  let blank = '';
  const put = (c: string) => {
    if (blank && !isBlank(c) && out && !isBlank(out[out.length - 1])) out += blank;
    blank = '';
    if (out && isWord(out[out.length - 1]) && isWord(c)) out += space;
    out += c;
  };
  at = 0;
  for (const [op, text] of diffs) {
    if (op !== DIFF_INSERT) {
      for (let i = 0; i < text.length; i++) put(text[i]);
      if (op === DIFF_EQUAL) at += text.length;
      continue;
    }
    for (let i = 0; i < text.length; i++, at++) {
      const c = text[i];
      // Not added by the remote side: base text the local side deleted.
      if (!addedByRemote[at]) continue;
      const held = elsewhere.get(c) ?? 0;
      if (held > 0 && isWord(c)) elsewhere.set(c, held - 1);
      else if (isBlank(c)) blank ||= c;
      else put(c);
    }
  }
  return out;
}

/**
 * For each position of `other`, whether it was added to `base` rather than
 * kept from it. A word the diff deleted in one place and inserted in another
 * (white space lined up in its stead) was kept.
 */
function addedPositions(base: string, other: string, isWord: (c: string) => boolean): Uint8Array {
  const diffs = dmp.diff_main(base, other) as Diff[];
  dmp.diff_cleanupSemanticLossless(diffs);
  const deletedWords = new Map<string, number>();
  for (const [op, text] of diffs) {
    if (op !== DIFF_DELETE) continue;
    for (let i = 0; i < text.length; i++) if (isWord(text[i])) deletedWords.set(text[i], (deletedWords.get(text[i]) ?? 0) + 1);
  }
  const added = new Uint8Array(other.length);
  let pos = 0;
  for (const [op, text] of diffs) {
    if (op === DIFF_DELETE) continue;
    for (let i = 0; i < text.length; i++, pos++) {
      if (op !== DIFF_INSERT) continue;
      const moved = deletedWords.get(text[i]) ?? 0;
      if (moved > 0) deletedWords.set(text[i], moved - 1);
      else added[pos] = 1;
    }
  }
  return added;
}

// Token codes skip the surrogate range, so that the encoded texts stay whole characters.
const SURROGATES = 0xd800;
const tokenCode = (i: number) => (i < SURROGATES ? i : i + 0x800);
const fromTokenCode = (c: number) => (c < SURROGATES ? c : c - 0x800);
const MAX_TOKENS = 0x10000 - 0x800;
const TOKEN = /[\p{L}\p{N}_]+|\s+|[^\p{L}\p{N}_\s]/gu;

/** Each word, run of white space or other character as one character; undefined when there are too many to encode. */
function wordsAsCharacters(texts: string[]): { encoded: string[]; tokens: string[]; space: number } | undefined {
  const tokens: string[] = [];
  const codes = new Map<string, number>();
  const code = (token: string) => {
    let i = codes.get(token);
    if (i === undefined) {
      i = tokens.length;
      tokens.push(token);
      codes.set(token, i);
    }
    return i;
  };
  const space = code(' ');
  const encoded: string[] = [];
  for (const text of texts) {
    let out = '';
    for (const token of text.match(TOKEN) ?? []) {
      const i = code(token);
      if (i >= MAX_TOKENS) return undefined;
      out += String.fromCharCode(tokenCode(i));
    }
    encoded.push(out);
  }
  return { encoded, tokens, space };
}

const hasOwn = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export class JSONDiff {
  readonly options: Required<JSONDiffOptions>;

  constructor(options: JSONDiffOptions = {}) {
    this.options = { list_diff: options.list_diff ?? true };
  }

  typeOf(value: unknown): Kind {
    if (value === undefined) return 'undefined';
    if (value === null) return 'null';
    if (Array.isArray(value)) return 'array';
    const t = typeof value;
    if (t === 'object') return 'object';
    if (t === 'string' || t === 'number' || t === 'boolean') return t;
    return 'undefined';
  }

  equals(a: unknown, b: unknown): boolean {
    const ta = this.typeOf(a);
    const tb = this.typeOf(b);
    if (ta === 'boolean' && tb === 'number') return Number(a) === b;
    if (ta === 'number' && tb === 'boolean') return a === Number(b);
    if (ta !== tb) return false;
    if (ta === 'array') return this.list_equals(a as unknown[], b as unknown[]);
    if (ta === 'object') return this.object_equals(a as Record<string, unknown>, b as Record<string, unknown>);
    return a === b;
  }

  list_equals(a: unknown[], b: unknown[]): boolean {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!this.equals(a[i], b[i])) return false;
    return true;
  }

  object_equals(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
    for (const k of Object.keys(a)) if (!hasOwn(b, k) || !this.equals(a[k], b[k])) return false;
    for (const k of Object.keys(b)) if (!hasOwn(a, k)) return false;
    return true;
  }

  deepCopy<T>(value: T): T {
    if (Array.isArray(value)) return value.map((v) => this.deepCopy(v)) as T;
    if (isPlainObject(value)) {
      const out: Record<string, unknown> = {};
      for (const k of Object.keys(value)) out[k] = this.deepCopy(value[k]);
      return out as T;
    }
    return value;
  }

  diff(a: unknown, b: unknown): Operation {
    if (this.equals(a, b)) return {};
    const ta = this.typeOf(a);
    const tb = this.typeOf(b);
    if (ta !== tb) return { o: 'r', v: this.deepCopy(b) };
    switch (ta) {
      case 'array':
        if (this.options.list_diff) return { o: 'L', v: this.list_diff(a as unknown[], b as unknown[]) };
        return { o: 'r', v: this.deepCopy(b) };
      case 'object':
        return { o: 'O', v: this.object_diff(a as Record<string, unknown>, b as Record<string, unknown>) };
      case 'string':
        return { o: 'd', v: textDelta(a as string, b as string) };
      default:
        return { o: 'r', v: this.deepCopy(b) };
    }
  }

  /** Position-wise list diff (only made when `list_diff` is on). */
  list_diff(a: unknown[], b: unknown[]): ListDiff {
    const out: ListDiff = {};
    const common = Math.min(a.length, b.length);
    for (let i = 0; i < common; i++) {
      const op = this.diff(a[i], b[i]);
      if (op.o !== undefined) out[String(i)] = op;
    }
    for (let i = common; i < a.length; i++) out[String(i)] = { o: '-' };
    for (let i = common; i < b.length; i++) out[String(i)] = { o: '+', v: this.deepCopy(b[i]) };
    return out;
  }

  object_diff(a: unknown, b: unknown): ObjectDiff {
    const out: ObjectDiff = {};
    if (!isPlainObject(a) || !isPlainObject(b)) return out;
    for (const k of Object.keys(a)) {
      if (hasOwn(b, k)) {
        const op = this.diff(a[k], b[k]);
        if (op.o !== undefined) out[k] = op;
      } else {
        out[k] = { o: '-' };
      }
    }
    for (const k of Object.keys(b)) if (!hasOwn(a, k)) out[k] = { o: '+', v: this.deepCopy(b[k]) };
    return out;
  }

  /** Throws when a text delta does not fit its member. */
  apply_object_diff<T = Record<string, unknown>>(object: unknown, diff: ObjectDiff): T {
    const out: Record<string, unknown> = isPlainObject(object) ? this.deepCopy(object) : {};
    if (!isPlainObject(diff)) return out as T;
    for (const k of Object.keys(diff)) {
      const op = diff[k];
      if (!isPlainObject(op)) continue;
      switch (op.o) {
        case '+':
        case 'r':
          out[k] = this.deepCopy(op.v);
          break;
        case '-':
          delete out[k];
          break;
        default:
          if (op.o === 'I' || op.o === 'L' || op.o === 'O' || op.o === 'd') out[k] = this.applyOperation(out[k], op, k);
      }
    }
    return out as T;
  }

  apply_list_diff(list: unknown, diff: ListDiff): unknown[] {
    const out: unknown[] = Array.isArray(list) ? this.deepCopy(list) : [];
    const positions = Object.keys(diff)
      .map((k) => ({ k, n: Number(k) }))
      .filter(({ n }) => Number.isInteger(n) && n >= 0)
      .sort((x, y) => x.n - y.n);
    const removed: number[] = [];
    for (const { k, n } of positions) {
      const op = diff[k];
      if (!isPlainObject(op)) continue;
      const p = n - removed.filter((r) => r <= n).length;
      switch (op.o) {
        case '+':
          out.splice(Math.min(p, out.length), 0, this.deepCopy(op.v));
          break;
        case '-':
          if (p < out.length) {
            out.splice(p, 1);
            removed.push(p);
          }
          break;
        case 'r':
          out[p] = this.deepCopy(op.v);
          break;
        case 'I':
        case 'L':
        case 'O':
        case 'd':
          out[p] = this.applyOperation(out[p], op, k);
          break;
      }
    }
    return out;
  }

  // The value that an "I", "L", "O" or "d" operation makes of `current`.
  private applyOperation(current: unknown, op: Operation, where: string): unknown {
    switch (op.o) {
      case 'I': {
        // A member that is not a number counts as 0 (a boolean as its numeric value).
        const base = typeof current === 'number' ? current : typeof current === 'boolean' ? Number(current) : 0;
        return base + (typeof op.v === 'number' ? op.v : 0);
      }
      case 'L':
        return this.apply_list_diff(current, (op.v ?? {}) as ListDiff);
      case 'O':
        return this.apply_object_diff(current, (op.v ?? {}) as ObjectDiff);
      case 'd':
        if (typeof current !== 'string') throw new Error(`text delta for "${where}", which is not a string`);
        if (typeof op.v !== 'string') throw new Error(`text delta for "${where}" is not a string`);
        return applyTextDelta(current, op.v);
      default:
        return current;
    }
  }

  /**
   * Rebases `local` (made from `base`) so that it applies after `remote`
   * (also made from `base`) and still carries the local intent.
   */
  transform_object_diff(local: ObjectDiff, remote: ObjectDiff, base: unknown): ObjectDiff {
    const out: ObjectDiff = isPlainObject(local) ? this.deepCopy(local) : {};
    if (!isPlainObject(remote)) return out;
    const baseObject = isPlainObject(base) ? base : {};
    for (const k of Object.keys(out)) {
      if (!hasOwn(remote, k)) continue;
      const L = out[k];
      const R = remote[k];
      if (!isPlainObject(L) || !isPlainObject(R)) continue;
      const b = baseObject[k];
      if (L.o === '+' && R.o === '+') {
        const op = this.diff(R.v, L.v);
        if (op.o === undefined) delete out[k];
        else out[k] = op;
      } else if (L.o === '-' && R.o === '-') {
        delete out[k];
      } else if (R.o === '-' && (L.o === 'O' || L.o === 'L' || L.o === 'I' || L.o === 'd')) {
        out[k] = { o: '+', v: this.applyOperation(b, L, k) };
      } else if (L.o === 'O' && R.o === 'O') {
        out[k] = { o: 'O', v: this.transform_object_diff(L.v as ObjectDiff, R.v as ObjectDiff, b) };
      } else if (L.o === 'd' && R.o === 'd') {
        if (typeof b !== 'string' || typeof L.v !== 'string' || typeof R.v !== 'string') {
          throw new Error(`text delta for "${k}", which is not a string`);
        }
        const remoteText = applyTextDelta(b, R.v);
        const merged = mergeTexts(b, applyTextDelta(b, L.v), remoteText);
        if (merged === remoteText) delete out[k];
        else out[k] = { o: 'd', v: textDelta(remoteText, merged) };
      }
    }
    return out;
  }
}

/** The instance the sync engine uses: lists are replaced whole. */
export const jsonDiff = new JSONDiff({ list_diff: false });
