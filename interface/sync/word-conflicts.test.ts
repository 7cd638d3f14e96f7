import { describe, expect, it } from 'vitest';
import { mergeTexts } from './json-diff';

// Words made of a few shared syllables, so that a character diff lines one
// up with another at shared letters, and a unique tail, doubled so that no
// two words are a letter or two apart, which a merge rightly takes for
// small edits of one word.
function wordMaker(rnd: (n: number) => number) {
  const syllables = ['ba', 'ko', 'ri', 'mu', 'te', 'sa', 'lo', 'vi', 'ne', 'du', 'fa', 'gi'];
  let fresh = 0;
  const tail = () => {
    let t = '';
    for (let n = fresh++; ; n = Math.floor(n / 12) - 1) {
      t += 'x' + syllables[n % 12] + syllables[n % 12];
      if (n < 12) return t;
    }
  };
  const syllable = () => syllables[rnd(syllables.length)];
  return {
    word: () => `q${syllable()}${syllable()}${rnd(2) ? syllable() : ''}${tail()}`,
    // Most letters of `w`: one syllable and the tail changed, or letters added at its ends.
    rewrite: (w: string): [string, Affix | undefined] => {
      switch (rnd(3)) {
        case 0: {
          const head = w.slice(0, w.indexOf('x'));
          const at = 1 + 2 * rnd((head.length - 1) / 2);
          return [head.slice(0, at) + syllable() + head.slice(at + 2) + tail(), undefined];
        }
        case 1: {
          const suffix = syllable() + tail();
          return [w + suffix, { prefix: '', suffix }];
        }
        default: {
          const [prefix, suffix] = [syllable(), tail()];
          return [prefix + w + suffix, { prefix, suffix }];
        }
      }
    },
    // A letter none of the words has, put between two letters of `w`'s syllables.
    smallEdit: (w: string, letter: string): [string, number] => {
      const at = 1 + rnd(w.indexOf('x') - 1);
      return [w.slice(0, at) + letter + w.slice(at), at];
    },
  };
}

type Affix = { prefix: string; suffix: string };
/** What one side made of a base word it kept in place: a new word, an affix, or one letter put in. */
type WordChange = { word: string; affix?: Affix; letter?: [string, number] };
/**
 * `combined`: where both sides changed one base word by a letter put in and
 * by another letter elsewhere or an affix, the word with both changes, which
 * the merge may make instead of keeping both sides' words.
 */
type Case = { base: string[]; sides: string[][][]; typed: string[]; touched: Set<string>; combined: [string, string, string][] };

function combine(word: string, a: WordChange, b: WordChange): string | undefined {
  if (!a.letter) [a, b] = [b, a];
  if (!a.letter) return undefined;
  if (b.affix) return b.affix.prefix + a.word + b.affix.suffix;
  if (!b.letter || b.letter[1] === a.letter[1]) return undefined;
  const [[x, i], [y, j]] = a.letter[1] < b.letter[1] ? [a.letter, b.letter] : [b.letter, a.letter];
  return word.slice(0, i) + x + word.slice(i, j) + y + word.slice(j);
}

// Both sides edit the words around one place of the base: words put
// before or after a word, deleted, rewritten, given a letter or moved elsewhere.
function randomCase(rnd: (n: number) => number): Case {
  const { word, rewrite, smallEdit } = wordMaker(rnd);
  const base = Array.from({ length: rnd(9) }, word);
  // Per side, each base word's slot (the last one for the end) as the words there.
  const sides = [0, 1].map(() => [...base.map((w) => [w]), []]);
  const typed: string[] = [];
  const touched = new Set<string>();
  const changes = [new Map<number, WordChange>(), new Map<number, WordChange>()];
  const at = rnd(base.length + 1);
  for (const [s, side] of sides.entries()) {
    for (let k = 1 + rnd(3); k > 0; k--) {
      const i = Math.max(0, Math.min(base.length, at + rnd(5) - 2));
      const slot = side[i];
      const own = slot.indexOf(base[i]);
      const op = own < 0 ? rnd(2) : rnd(6);
      if (op < 2) {
        const w = word();
        typed.push(w);
        if (op === 0) slot.unshift(w);
        else slot.push(w);
        continue;
      }
      touched.add(base[i]);
      if (op === 2) slot.splice(own, 1);
      else if (op === 3) {
        const [w, affix] = rewrite(base[i]);
        typed.push((slot[own] = w));
        changes[s].set(i, { word: w, affix });
      } else if (op === 4) {
        // Each side its own letter: the same letter put in on both would be one edit typed twice.
        const letter = 'yw'[s];
        const [w, at] = smallEdit(base[i], letter);
        typed.push((slot[own] = w));
        changes[s].set(i, { word: w, letter: [letter, at] });
      } else side[rnd(side.length)].push(...slot.splice(own, 1));
    }
  }
  const combined: [string, string, string][] = [];
  for (const [i, a] of changes[0]) {
    const b = changes[1].get(i);
    const word = b && combine(base[i], a, b);
    if (word) combined.push([word, a.word, b.word]);
  }
  return { base, sides, typed, touched, combined };
}

const seeded = (seed: number) => (n: number) => ((seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff), (seed >>> 16) % n);

// SEEDS widens the search by hand.
describe('merging word edits of both sides at one place', () => {
  it.each(Array.from({ length: Number(process.env.SEEDS ?? 6) }, (_, i) => i + 1))('keeps words whole: every typed word once, no word nobody typed (seed %i)', (seed) => {
    const rnd = seeded(seed);
    for (let run = 0; run < 500; run++) {
      const c = randomCase(rnd);
      const [local, remote] = c.sides.map((side) => side.flat());
      const merged = mergeTexts(c.base.join(' '), local.join(' '), remote.join(' '));
      const words = merged.split(/\s+/).filter(Boolean);
      const count = (w: string) => words.filter((x) => x === w).length;
      const inputs = JSON.stringify([c.base.join(' '), local.join(' '), remote.join(' ')]);
      // A word both sides changed a little may come out with both changes, in place of the two words.
      const combinedFrom = new Set<string>();
      const intended = new Set<string>();
      for (const [word, a, b] of c.combined) {
        if (!words.includes(word)) continue;
        expect(count(word), `combined ${word}, run ${run}: ${inputs} -> ${merged}`).toBe(1);
        combinedFrom.add(a).add(b);
        intended.add(word);
      }
      const known = new Set([...c.base, ...local, ...remote, ...intended]);
      expect(words.filter((w) => !known.has(w)), `words nobody typed, run ${run}: ${inputs} -> ${merged}`).toEqual([]);
      for (const w of c.typed) expect(count(w), `typed ${w}, run ${run}: ${inputs} -> ${merged}`).toBe(combinedFrom.has(w) ? 0 : 1);
      for (const w of c.base) if (!c.touched.has(w)) expect(count(w), `kept ${w}, run ${run}: ${inputs} -> ${merged}`).toBeGreaterThan(0);
    }
  });
});
