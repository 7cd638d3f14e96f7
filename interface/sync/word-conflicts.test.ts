import { describe, expect, it } from 'vitest';
import { mergeTexts } from './json-diff';

// Words made of a few shared syllables, so that a character diff lines one
// up with another at shared letters, and a unique tail, so that every typed
// word can be told apart.
function wordMaker(rnd: (n: number) => number) {
  const syllables = ['ba', 'ko', 'ri', 'mu', 'te', 'sa', 'lo', 'vi', 'ne', 'du', 'fa', 'gi'];
  let fresh = 0;
  const tail = () => {
    let t = '';
    for (let n = fresh++; ; n = Math.floor(n / 12) - 1) {
      t += 'x' + syllables[n % 12];
      if (n < 12) return t;
    }
  };
  const syllable = () => syllables[rnd(syllables.length)];
  return {
    word: () => `q${syllable()}${syllable()}${rnd(2) ? syllable() : ''}${tail()}`,
    // Most letters of `w`: one syllable changed, or letters added at an end.
    rewrite: (w: string) => {
      const head = w.slice(0, w.indexOf('x'));
      switch (rnd(3)) {
        case 0: {
          const at = 1 + 2 * rnd((head.length - 1) / 2);
          return head.slice(0, at) + syllable() + head.slice(at + 2) + tail();
        }
        case 1:
          return w + syllable() + tail();
        default:
          return syllable() + w + tail();
      }
    },
  };
}

type Case = { base: string[]; sides: string[][][]; typed: string[]; touched: Set<string> };

// Both sides edit the words around one place of the base: words put
// before or after a word, deleted, rewritten or moved elsewhere.
function randomCase(rnd: (n: number) => number): Case {
  const { word, rewrite } = wordMaker(rnd);
  const base = Array.from({ length: rnd(9) }, word);
  // Per side, each base word's slot (the last one for the end) as the words there.
  const sides = [0, 1].map(() => [...base.map((w) => [w]), []]);
  const typed: string[] = [];
  const touched = new Set<string>();
  const at = rnd(base.length + 1);
  for (const side of sides) {
    for (let k = 1 + rnd(3); k > 0; k--) {
      const i = Math.max(0, Math.min(base.length, at + rnd(5) - 2));
      const slot = side[i];
      const own = slot.indexOf(base[i]);
      const op = own < 0 ? rnd(2) : rnd(5);
      if (op < 2) {
        const w = word();
        typed.push(w);
        if (op === 0) slot.unshift(w);
        else slot.push(w);
        continue;
      }
      touched.add(base[i]);
      if (op === 2) slot.splice(own, 1);
      else if (op === 3) typed.push((slot[own] = rewrite(base[i])));
      else side[rnd(side.length)].push(...slot.splice(own, 1));
    }
  }
  return { base, sides, typed, touched };
}

const seeded = (seed: number) => (n: number) => ((seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff), (seed >>> 16) % n);

describe('merging word edits of both sides at one place', () => {
  it.each([1, 2, 3, 4, 5, 6])('keeps words whole: every typed word once, no word nobody typed (seed %i)', (seed) => {
    const rnd = seeded(seed);
    for (let run = 0; run < 500; run++) {
      const c = randomCase(rnd);
      const [local, remote] = c.sides.map((side) => side.flat());
      const merged = mergeTexts(c.base.join(' '), local.join(' '), remote.join(' '));
      const words = merged.split(/\s+/).filter(Boolean);
      const known = new Set([...c.base, ...local, ...remote]);
      const count = (w: string) => words.filter((x) => x === w).length;
      const inputs = JSON.stringify([c.base.join(' '), local.join(' '), remote.join(' ')]);
      expect(words.filter((w) => !known.has(w)), `words nobody typed, run ${run}: ${inputs} -> ${merged}`).toEqual([]);
      for (const w of c.typed) expect(count(w), `typed ${w}, run ${run}: ${inputs} -> ${merged}`).toBe(1);
      for (const w of c.base) if (!c.touched.has(w)) expect(count(w), `kept ${w}, run ${run}: ${inputs} -> ${merged}`).toBeGreaterThan(0);
    }
  });
});
