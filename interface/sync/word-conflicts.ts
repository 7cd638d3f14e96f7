import DiffMatchPatch from 'diff-match-patch';

/**
 * Where both sides of a three-way text merge changed one word, a merge of
 * their letters keeps some of each and makes a word neither typed. Such
 * stretches are found here and merged word by word instead: each side's
 * words stay whole, and a word one side rewrote stays though the other
 * deleted it, since losing typed text is worse than keeping a word.
 */

const dmp = new DiffMatchPatch();

/** A letter or digit, roughly, judged by one UTF-16 unit as the server's merge judges it. */
export function isWordUnit(c: number): boolean {
  if (c < 0x80) return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
  return c >= 0xc0 && !isBlankUnit(c) && !(c >= 0x2000 && c <= 0x2bff) && !(c >= 0x3000 && c <= 0x303f);
}

const isBlankUnit = (c: number) => /\s/.test(String.fromCharCode(c));
const isWordAt = (text: string, i: number) => i >= 0 && i < text.length && isWordUnit(text.charCodeAt(i));

/**
 * One side's edit: base[from, to) replaced by `text`. base[a, b) holds the
 * words it changes: the words it cuts into, deletes, or joins letters to;
 * empty for an edit between words. `joinsLeft` when the side's text runs
 * on in one word from the unit before the edit into the edit's first unit
 * (or the unit after it, for a deletion), `joinsRight` from its last unit
 * (or the unit before it) into the unit after it.
 */
export interface WordEdit {
  from: number;
  to: number;
  text: string;
  a: number;
  b: number;
  joinsLeft: boolean;
  joinsRight: boolean;
}

/** The edit of base[from, to) into `text`, with the side's own units beside it (-1 for none). */
export function wordEdit(base: string, from: number, to: number, text: string, before: number, after: number): WordEdit {
  const first = text ? text.charCodeAt(0) : after;
  const last = text ? text.charCodeAt(text.length - 1) : before;
  const joinsLeft = before >= 0 && first >= 0 && isWordUnit(before) && isWordUnit(first);
  const joinsRight = after >= 0 && last >= 0 && isWordUnit(after) && isWordUnit(last);
  let a = from;
  let b = to;
  if (isWordAt(base, from - 1) && (isWordAt(base, from) || joinsLeft)) {
    while (isWordAt(base, a - 1)) a--;
  }
  if (isWordAt(base, to) && (isWordAt(base, to - 1) || joinsRight)) {
    while (isWordAt(base, b)) b++;
  }
  return { from, to, text, a, b, joinsLeft, joinsRight };
}

// Whether an insertion of one side at base position p, between words, lands
// inside a word that the other side's edit `o` makes: before the edit's own
// text, or at its end when that text is joined on both sides.
const cutsWordOf = (o: WordEdit | undefined, p: number) =>
  !!o && o.joinsLeft && o.from <= p && p <= o.to && (p < o.to || !o.text || o.joinsRight);

/**
 * Stretches of the base, sorted, where an edit of one side changes a word
 * that an edit of the other side changes too, or lands between letters the
 * other side's edit joins into one word; each grown to hold every edit that
 * changes a word in it.
 */
export function conflictRegions(base: string, local: WordEdit[], remote: WordEdit[]): [number, number][] {
  // [from, to, side]; an edit between words as the point where it is.
  const spans: [number, number, number][] = [];
  for (const [side, edits, others] of [[1, local, remote], [2, remote, local]] as const) {
    let k = 0;
    for (const e of edits) {
      if (e.a < e.b) {
        spans.push([e.a, e.b, side]);
        continue;
      }
      while (k < others.length && others[k].to < e.from) k++;
      if (cutsWordOf(others[k], e.from)) spans.push([e.from, e.from, side]);
    }
  }
  spans.sort((x, y) => x[0] - y[0] || x[1] - y[1]);
  const regions: [number, number][] = [];
  const cursor = [0, 0];
  for (let i = 0; i < spans.length; ) {
    let [from, to, sides] = spans[i++];
    if (from === to) continue;
    while (i < spans.length && spans[i][0] < to) {
      to = Math.max(to, spans[i][1]);
      sides |= spans[i++][2];
    }
    if (sides === 3 && !smallEditsApart(base, local, remote, cursor, from, to)) regions.push([from, to]);
  }
  return regions;
}

function allWordUnits(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (!isWordUnit(text.charCodeAt(i))) return false;
  return true;
}

/**
 * Whether both sides' edits of the region are small and apart, as a typo
 * fixed on one device and a suffix added on another: the letter merge then
 * makes the word both meant. Edits that meet (one insertion point, or one
 * at the edge of or inside the other's deletion) leave the letter merge to
 * guess an order; an edit of a separator changes words, not a word; and a
 * side that keeps fewer than three times the letters it deletes and types
 * has rewritten the word: spliced into the other side's, it makes a word
 * nobody typed.
 */
function smallEditsApart(base: string, local: WordEdit[], remote: WordEdit[], cursor: number[], from: number, to: number): boolean {
  const [l, r] = [local, remote].map((edits, side) => {
    let k = cursor[side];
    while (k < edits.length && !editInRegion(edits[k], from, to) && edits[k].from <= from) k++;
    cursor[side] = k;
    const inside: WordEdit[] = [];
    for (; k < edits.length && edits[k].from <= to; k++) if (editInRegion(edits[k], from, to)) inside.push(edits[k]);
    return inside;
  });
  for (const edits of [l, r]) {
    if (edits.some((e) => !allWordUnits(e.text) || !allWordUnits(base.slice(e.from, e.to)))) return false;
    let cut = 0;
    let typed = 0;
    for (const e of edits) {
      cut += e.to - e.from;
      typed += e.text.length;
    }
    if (to - from - cut < 3 * (cut + typed)) return false;
  }
  for (let i = 0, j = 0; i < l.length && j < r.length; ) {
    if (l[i].to < r[j].from) i++;
    else if (r[j].to < l[i].from) j++;
    else return false;
  }
  return true;
}

/** Whether an edit belongs to the region [from, to): it changes a word there, or lies inside. */
export function editInRegion(e: WordEdit, from: number, to: number): boolean {
  return e.a < e.b ? e.a < to && e.b > from : from < e.from && e.from < to;
}

/** One side's text for the base region [from, to): the base there with the side's edits of it. */
export function regionText(base: string, edits: WordEdit[], from: number, to: number): string {
  let out = '';
  let p = from;
  for (const e of edits) {
    if (!editInRegion(e, from, to)) continue;
    out += base.slice(p, e.from) + e.text;
    p = e.to;
  }
  return out + base.slice(p, to);
}

// Token codes skip the surrogate range, so that the encoded texts stay whole characters.
const tokenCode = (i: number) => (i < 0xd800 ? i : i + 0x800);
const MAX_TOKENS = 0x10000 - 0x800;

/** Words, runs of white space and other units one by one, each as one character; undefined past the codes there are. */
function tokenize(texts: string[]): { encoded: string[]; tokens: string[] } | undefined {
  const tokens: string[] = [];
  const codes = new Map<string, number>();
  const encoded: string[] = [];
  for (const text of texts) {
    let out = '';
    for (let i = 0; i < text.length; ) {
      const c = text.charCodeAt(i);
      let j = i + 1;
      if (isWordUnit(c)) while (isWordAt(text, j)) j++;
      else if (isBlankUnit(c)) while (j < text.length && isBlankUnit(text.charCodeAt(j))) j++;
      const token = text.slice(i, j);
      let code = codes.get(token);
      if (code === undefined) {
        if (tokens.length >= MAX_TOKENS) return undefined;
        code = tokenCode(tokens.length);
        tokens.push(token);
        codes.set(token, code);
      }
      out += String.fromCharCode(code);
      i = j;
    }
    encoded.push(out);
  }
  return { encoded, tokens };
}

// Each base token's fate in one side's edit, as for the letter merge; an
// insertion that replaces the tokens just before it is marked.
function tokenEdits(base: string, other: string) {
  const deleted = new Uint8Array(base.length);
  const inserted = new Map<number, string>();
  const replaces = new Set<number>();
  let pos = 0;
  let deletedTo = -1;
  for (const [op, text] of dmp.diff_main(base, other, false) as [number, string][]) {
    if (op === 0) pos += text.length;
    else if (op < 0) {
      deleted.fill(1, pos, pos + text.length);
      pos += text.length;
      deletedTo = pos;
    } else {
      inserted.set(pos, (inserted.get(pos) ?? '') + text);
      if (deletedTo === pos) replaces.add(pos);
    }
  }
  return { deleted, inserted, replaces };
}

/**
 * Three-way merge of one region word by word; undefined when it holds more
 * kinds of token than can be encoded. Words never run together: one goes
 * between two words that would.
 */
export function mergeWords(base: string, local: string, remote: string): string | undefined {
  const t = tokenize([base, local, remote]);
  if (!t) return undefined;
  const [b, l, r] = t.encoded;
  const le = tokenEdits(b, l);
  const re = tokenEdits(b, r);
  let out = '';
  const put = (encoded: string) => {
    for (let i = 0; i < encoded.length; i++) {
      const c = encoded.charCodeAt(i);
      const token = t.tokens[c < 0xd800 ? c : c - 0x800];
      if (isWordAt(out, out.length - 1) && isWordUnit(token.charCodeAt(0))) out += ' ';
      out += token;
    }
  };
  for (let q = 0; q <= b.length; q++) {
    let li = le.inserted.get(q) ?? '';
    let ri = re.inserted.get(q) ?? '';
    // What both put here at the start or the end (the same word typed on
    // both sides, one with another word beside it) goes in once.
    let head = 0;
    while (head < li.length && head < ri.length && li[head] === ri[head]) head++;
    let tail = 0;
    while (tail < li.length - head && tail < ri.length - head && li[li.length - 1 - tail] === ri[ri.length - 1 - tail]) tail++;
    put(li.slice(0, head));
    const end = li.slice(li.length - tail);
    li = li.slice(head, li.length - tail);
    ri = ri.slice(head, ri.length - tail);
    // A word that takes the place of the words before it stands where they stood.
    if (re.replaces.has(q) && !le.replaces.has(q)) {
      put(ri);
      put(li);
    } else {
      put(li);
      put(ri);
    }
    put(end);
    if (q < b.length && !le.deleted[q] && !re.deleted[q]) put(b[q]);
  }
  return out;
}
