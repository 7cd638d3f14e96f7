import { describe, expect, it } from 'vitest';
import { JSONDiff, jsonDiff, textDelta, applyTextDelta, keepingMergeTexts, mergeTexts, type ObjectDiff } from './json-diff';

describe('value and object diffs', () => {
  const cases: Array<[string, unknown, unknown, unknown]> = [
    ['equal objects', { a: 1, b: [1, { c: 'x' }] }, { b: [1, { c: 'x' }], a: 1 }, {}],
    ['boolean and its number', true, 1, {}],
    ['number and its boolean', 0, false, {}],
    ['string to number', 'a', 1, { o: 'r', v: 1 }],
    ['list to other list', [1, 2], [1, 3], { o: 'r', v: [1, 3] }],
    ['number to number', 1, 2, { o: 'r', v: 2 }],
    ['null to object', null, { a: 1 }, { o: 'r', v: { a: 1 } }],
    ['empty to text', '', 'abc', { o: 'd', v: '+abc' }],
    ['text to empty', 'abc', '', { o: 'd', v: '-3' }],
    ['space stays plain, tab and newline are encoded', 'ab', 'a \t\nb', { o: 'd', v: '=1\t+ %09%0A\t=1' }],
    ['astral characters count as two', '🌍x', '🌍xy', { o: 'd', v: '=3\t+y' }],
    ['astral characters sharing a half stay whole', 'x🌍y', 'x🌎y', { o: 'd', v: '=1\t-2\t+%F0%9F%8C%8E\t=1' }],
    ['nested object', { a: { b: 1, c: 2 } }, { a: { b: 1, c: 3 } }, { o: 'O', v: { a: { o: 'O', v: { c: { o: 'r', v: 3 } } } } }],
  ];
  it.each(cases)('%s', (_name, a, b, expected) => {
    expect(jsonDiff.diff(a, b)).toEqual(expected);
  });

  it.each([
    ['adds every member of a new object, in order', {}, { a: 1, b: 'x' }, { a: { o: '+', v: 1 }, b: { o: '+', v: 'x' } }],
    ['removes a missing member', { a: 1 }, {}, { a: { o: '-' } }],
    ['is empty for equal objects', { a: [1], b: null }, { b: null, a: [1] }, {}],
    ['is empty against null', null, { a: 1 }, {}],
  ])('object diff %s', (_name, a, b, expected) => {
    const d = jsonDiff.object_diff(a, b);
    expect(d).toEqual(expected);
    expect(Object.keys(d)).toEqual(Object.keys(expected));
  });

  it('makes list diffs only when asked to', () => {
    const withLists = new JSONDiff();
    const a = [1, 2, 3];
    const b = [1, 5];
    const op = withLists.diff(a, b);
    expect(op.o).toBe('L');
    expect(withLists.apply_list_diff(a, op.v as ObjectDiff)).toEqual(b);
    expect(withLists.apply_list_diff(b, withLists.list_diff(b, [0, 1, 5, 7]))).toEqual([0, 1, 5, 7]);
  });
});

describe('applying diffs', () => {
  it('round-trips a diff and leaves the input alone', () => {
    const a = { content: 'hello world', tags: ['a'], deleted: false, gone: 1, nothing: null, nested: { x: 'y' } };
    const b = { content: 'hello brave world', tags: ['a', 'b'], deleted: true, added: { k: [1] }, nothing: null, nested: { x: 'z' } };
    const snapshot = JSON.parse(JSON.stringify(a));
    const d = jsonDiff.object_diff(a, b);
    const applied = jsonDiff.apply_object_diff(a, d);
    expect(applied).toEqual(b);
    expect(a).toEqual(snapshot);
    // the copy keeps nulls
    expect(jsonDiff.apply_object_diff(a, {})).toHaveProperty('nothing', null);
    expect(JSON.parse(JSON.stringify(d))).toEqual(d);
  });

  it.each([
    ['integer add', { n: 2 }, { n: { o: 'I', v: 3 } }, { n: 5 }],
    ['integer add to a missing member', {}, { n: { o: 'I', v: 3 } }, { n: 3 }],
    ['unknown code is ignored', { n: 2 }, { n: { o: '?', v: 3 } }, { n: 2 }],
    ['list diff inside an object', { l: [1, 2] }, { l: { o: 'L', v: { '0': { o: '-' }, '1': { o: 'r', v: 9 } } } }, { l: [9] }],
    ['null object counts as empty', null, { a: { o: '+', v: 1 } }, { a: 1 }],
  ])('%s', (_name, object, diff, expected) => {
    expect(jsonDiff.apply_object_diff(object, diff as ObjectDiff)).toEqual(expected);
  });

  it('removes list positions counted in the list before the change', () => {
    const list = [0, 1, 2, 3, 4, 5, 6, 7, 8];
    expect(jsonDiff.apply_list_diff(list, { '5': { o: '-' }, '6': { o: '-' }, '7': { o: '-' } })).toEqual([0, 1, 2, 3, 4, 8]);
    expect(jsonDiff.apply_list_diff(['a', 'c'], { '1': { o: '+', v: 'b' }, '3': { o: '+', v: 'd' } })).toEqual(['a', 'b', 'c', 'd']);
  });

  it.each([
    ['a count beyond the text', { t: 'abc' }, { t: { o: 'd', v: '=5' } }],
    ['counts short of the text', { t: 'abc' }, { t: { o: 'd', v: '=1' } }],
    ['an unknown token', { t: 'abc' }, { t: { o: 'd', v: '=3\t*x' } }],
    ['a negative count', { t: 'abc' }, { t: { o: 'd', v: '=-1\t=4' } }],
    ['undecodable inserted text', { t: 'abc' }, { t: { o: 'd', v: '=3\t+%E0%A4%A' } }],
    ['a delta for a number', { t: 3 }, { t: { o: 'd', v: '+x' } }],
  ])('rejects %s', (_name, object, diff) => {
    expect(() => jsonDiff.apply_object_diff(object, diff as ObjectDiff)).toThrow();
  });

  it('keeps astral characters whole across many random edits', () => {
    // xorshift: a fixed sequence so a failure is repeatable
    let seed = 12345;
    const rnd = () => {
      seed ^= seed << 13;
      seed >>>= 0;
      seed ^= seed >>> 17;
      seed ^= seed << 5;
      seed >>>= 0;
      return seed / 4294967296;
    };
    const alphabet = ['🌍', '🌎', '🌏', '😀', '😁', 'a', 'b', ' ', '\n', 'é'];
    const word = () => Array.from({ length: Math.floor(rnd() * 8) }, () => alphabet[Math.floor(rnd() * alphabet.length)]).join('');
    for (let i = 0; i < 300; i++) {
      const a = word();
      const b = word();
      const delta = textDelta(a, b);
      expect(applyTextDelta(a, delta), JSON.stringify([a, b, delta])).toBe(b);
    }
  });
});

describe('rebasing a local diff over a remote one', () => {
  const base = { content: 'the quick fox', tags: ['a'], title: 'x' };
  const rebaseAndApply = (local: unknown, remote: unknown) => {
    const l = jsonDiff.object_diff(base, local);
    const r = jsonDiff.object_diff(base, remote);
    const t = jsonDiff.transform_object_diff(l, r, base);
    return { t, result: jsonDiff.apply_object_diff(jsonDiff.apply_object_diff(base, r), t) };
  };

  it('keeps both words when both sides insert into the same text', () => {
    const { result } = rebaseAndApply({ ...base, content: 'the quick brown fox' }, { ...base, content: 'the quick fox jumps' });
    expect(result.content).toBe('the quick brown fox jumps');
  });

  it('leaves a content edit alone over a tags edit, and keeps both', () => {
    const local = { ...base, content: 'the slow fox' };
    const { t, result } = rebaseAndApply(local, { ...base, tags: ['a', 'b'] });
    expect(t).toEqual(jsonDiff.object_diff(base, local));
    expect(result).toEqual({ ...base, content: 'the slow fox', tags: ['a', 'b'] });
  });

  it.each([
    ['same added value is dropped', { n: { o: '+', v: 'same' } }, { n: { o: '+', v: 'same' } }, {}, {}],
    ['different added strings become a delta', { n: { o: '+', v: 'abcd' } }, { n: { o: '+', v: 'abc' } }, {}, { n: { o: 'd', v: '=3\t+d' } }],
    ['both removing is dropped', { n: { o: '-' } }, { n: { o: '-' } }, { n: 1 }, {}],
    ['a text edit re-adds a removed member', { t: { o: 'd', v: '=2\t+X' } }, { t: { o: '-' } }, { t: 'ab' }, { t: { o: '+', v: 'abX' } }],
    ['an object edit re-adds a removed member', { t: { o: 'O', v: { y: { o: '+', v: 2 } } } }, { t: { o: '-' } }, { t: { x: 1 } }, { t: { o: '+', v: { x: 1, y: 2 } } }],
    ['an integer add re-adds a removed member', { n: { o: 'I', v: 2 } }, { n: { o: '-' } }, { n: 1 }, { n: { o: '+', v: 3 } }],
    ['replace over replace stays', { n: { o: 'r', v: 2 } }, { n: { o: 'r', v: 3 } }, { n: 1 }, { n: { o: 'r', v: 2 } }],
    ['nested objects recurse', { o: { o: 'O', v: { a: { o: '+', v: 1 } } } }, { o: { o: 'O', v: { a: { o: '+', v: 1 }, b: { o: '+', v: 2 } } } }, { o: {} }, { o: { o: 'O', v: {} } }],
    ['an empty local diff stays empty', {}, { n: { o: '-' } }, { n: 1 }, {}],
  ])('%s', (_name, local, remote, b, expected) => {
    expect(jsonDiff.transform_object_diff(local as ObjectDiff, remote as ObjectDiff, b)).toEqual(expected);
  });

  it('does not change its inputs', () => {
    const local: ObjectDiff = { t: { o: 'd', v: '=2\t+ X' } };
    const remote: ObjectDiff = { t: { o: 'd', v: '+Y \t=2' } };
    const copy = JSON.parse(JSON.stringify([local, remote]));
    expect(jsonDiff.transform_object_diff(local, remote, { t: 'ab' })).toEqual({ t: { o: 'd', v: '=4\t+ X' } });
    expect([local, remote]).toEqual(copy);
  });
});

describe('merging two edits of one text', () => {
  it.each([
    ['insertions at one place keep both words, local first', 'alpha omega', 'alpha beta omega', 'alpha gamma omega', 'alpha beta gamma omega'],
    [
      'similar words do not pull an insertion into the wrong word',
      'qmumutexh qnekoduxc qvibarixk',
      'qkofamuxtf qmumutexh qtegixxe qnekoduxc qvibarixk',
      'qmumutexh qgitexld qnekoduxc qvibarixk',
      'qkofamuxtf qmumutexh qtegixxe qgitexld qnekoduxc qvibarixk',
    ],
    ['a deletion and an insertion elsewhere', 'one two three four', 'one three four', 'one two three four five', 'one three four five'],
    ['both deleting the same word', 'one two three', 'one three', 'one three', 'one three'],
    ['both making the same replacement', 'The cat sat', 'The dog sat', 'The dog sat', 'The dog sat'],
    ['both inserting the same text', 'ab', 'aXb', 'aXb', 'aXb'],
    ['different insertions into one word keep each side\'s word whole', 'ab', 'aXb', 'aYb', 'aXb aYb'],
    // Small edits apart in one word make the word both meant.
    ['letters added at both ends of one word by each side', 'abc', 'Xabc', 'abcY', 'XabcY'],
    ['a letter deleted and a suffix added in one word', 'colour', 'color', 'colours', 'colors'],
    ['a letter deleted and a suffix added in one word among others', 'the colour red', 'the color red', 'the colours red', 'the colors red'],
    ['a typo fixed and a suffix added in one word', 'recieve it', 'receive it', 'recieved it', 'received it'],
    ['one word rewritten on one side and given a suffix on the other keeps both', 'qbatetexvb', 'qnevixic', 'qbatetexvbs', 'qnevixic qbatetexvbs'],
    ['a word one side rewrote stays whole though the other deleted it', 'qa qbatetexvb qc', 'qa qc', 'qa qnevixic qc', 'qa qnevixic qc'],
    // Both lined up the rewritten word with the old one at other letters.
    ['one word rewritten alike on both sides, one with a word before it, is held once and whole', 'qbatetexvb', 'qnevixic', 'qviduvixpc qnevixic', 'qviduvixpc qnevixic'],
    [
      'a word added does not cut a word the other side made of letters of two',
      'qsavivixba qteribaxko qkosaloxri',
      'qsavivixba qteribaxko qkorivixsa qkosaloxri',
      'qsavivixba riqkosaloxrixlo',
      'qsavivixba qkorivixsa riqkosaloxrixlo',
    ],
    ['letters put before a word stay on it beside a word the other side put there', 'qa qword', 'qa xqword', 'qa qnew qword', 'qa qnew xqword'],
    ['two words typed at one place do not run together', '', 'hello', 'world', 'hello world'],
    ['astral characters stay whole', 'a🌍 b', 'a🌎 b', 'a🌍 bc', 'a🌎 bc'],
    [
      'a word added after a word the other side rewrote stays out of it',
      'qnevirixfc qsadutexic qteteduxvb',
      'qdukobaxfe qnevirixfc qsadutexic qteteduxvb qvisaduxyc',
      'qnevirixfc qteteduxvb qsadutexic qnedukoxtd',
      'qdukobaxfe qnevirixfc qteteduxvb qsadutexic qnedukoxtd qvisaduxyc',
    ],
    [
      'a word rewritten here is not cut by a word the other side added after it',
      'qnevirixfc qsadutexic qteteduxvb',
      'qnevirixfc qteteduxvb qsadutexic qnedukoxtd',
      'qdukobaxfe qnevirixfc qsadutexic qteteduxvb qvisaduxyc',
      'qdukobaxfe qnevirixfc qteteduxvb qsadutexic qnedukoxtd qvisaduxyc',
    ],
    ['a word added between words the other side deleted stays apart from the word left', 'qa qb qc qd', 'qa qb qnew qc qd', 'qb', 'qb qnew '],
    ['a word added between two words the other side joined stays apart from both', 'qa qb qc', 'qa qb qnew qc', 'qa qbqc', 'qa qnew qbqc'],
  ])('%s', (_name, base, local, remote, merged) => {
    expect(mergeTexts(base, local, remote)).toBe(merged);
  });

  // Words made of a few shared syllables, so that a diff can cut one at a
  // letter it shares with another, around a paste long enough for a
  // character diff of the text beside it to run out of time.
  it('keeps every word whole and once when both sides edit around a long paste, over random edits', () => {
    let seed = 11;
    const rnd = (n: number) => ((seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff), (seed >>> 16) % n);
    const syllables = ['ba', 'ko', 'ri', 'mu', 'te', 'sa', 'lo', 'vi', 'ne', 'du', 'fa', 'gi'];
    let fresh = 0;
    const word = () => {
      let w = 'q';
      for (let k = 2 + rnd(2); k > 0; k--) w += syllables[rnd(syllables.length)];
      for (let n = fresh++; ; n = Math.floor(n / 12) - 1) {
        w += 'x' + syllables[n % 12];
        if (n < 12) return w;
      }
    };
    const paste = 'Z' + 'z'.repeat(65_536);
    type Slot = { before: string[]; drop: boolean };
    for (let run = 0; run < 40; run++) {
      const base = Array.from({ length: 500 + rnd(500) }, word);
      const at = rnd(base.length);
      const typed: string[] = [];
      const gone = new Set<string>();
      // Per side, base word index -> the words put before it and whether it goes.
      const sides = [new Map<number, Slot>([[at, { before: [paste], drop: false }]]), new Map<number, Slot>()];
      for (const [s, side] of sides.entries()) {
        const other = sides[1 - s];
        for (let k = 1 + rnd(4); k > 0; k--) {
          const i = rnd(3) === 0 ? rnd(base.length) : Math.max(0, Math.min(base.length - 1, at + rnd(9) - 4));
          // A word apart from the other side's edits: where both change one
          // word, the letters of any character merge mix.
          if (other.has(i - 1) || other.has(i) || other.has(i + 1)) continue;
          const slot = side.get(i) ?? { before: [], drop: false };
          side.set(i, slot);
          if (rnd(3) < 2) {
            const w = word();
            typed.push(w);
            slot.before.push(w);
          } else {
            slot.drop = true;
            gone.add(base[i]);
          }
        }
      }
      const text = (side: Map<number, Slot>) => base.flatMap((w, i) => [...(side.get(i)?.before ?? []), ...(side.get(i)?.drop ? [] : [w])]).join(' ');
      const merged = mergeTexts(base.join(' '), text(sides[0]), text(sides[1])).split(/ +/);
      const wanted = [...base.filter((w) => !gone.has(w)), ...typed, paste];
      expect(merged.sort(), `run ${run}`).toEqual(wanted.sort());
    }
  });
});

describe('merging a restored copy into the local text, keeping every word', () => {
  it.each([
    ['the local text keeps what the other copy lost', 'one two three', 'one two three four', 'one three zero', 'one two three four zero'],
    ['a local deletion holds', 'a b c', 'a c', 'a b c d', 'a c d'],
    ['added words do not run together', 'a', 'a x', 'a y', 'a x y'],
    ['a word both added, beside another the other copy added, is held once', 'one two', 'one two qfox', 'one two qfox qbar', 'one two qfox qbar'],
    ['a word both added, before punctuation the other copy added, is held once', 'the end', 'the qa end', 'the qa, end', 'the qa, end'],
    ['words both added in another order are held once each', 'one', 'one qa qb', 'one qb qa', 'one qa qb'],
    ['from an empty base', '', 'qf', 'qe qf', 'qe qf'],
  ])('%s', (_name, base, local, remote, merged) => {
    expect(keepingMergeTexts(base, local, remote)).toBe(merged);
  });

  it('keeps every word of the local text and every word the other copy added, each once, over random edits', () => {
    let seed = 7;
    const rnd = (n: number) => ((seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff), (seed >>> 16) % n);
    let fresh = 0;
    const edit = (words: string[]) => {
      const out = [...words];
      for (let k = rnd(4); k > 0; k--) {
        if (rnd(3) < 2) out.splice(rnd(out.length + 1), 0, `w${fresh++}`);
        else if (out.length > 0) out.splice(rnd(out.length), 1);
      }
      return out;
    };
    for (let run = 0; run < 300; run++) {
      const base = edit([]);
      const common = edit(base);
      const [local, remote] = [edit(common), edit(common)];
      const text = keepingMergeTexts(base.join(' '), local.join(' '), remote.join(' '));
      const merged = text === '' ? [] : text.split(' ');
      const wanted = [...local, ...remote.filter((w) => !base.includes(w))];
      expect(new Set(merged), `${base} | ${local} | ${remote}`).toEqual(new Set(wanted));
      expect(merged.length, `${base} | ${local} | ${remote}`).toBe(new Set(wanted).size);
    }
  });
});
