import { describe, expect, test } from 'vitest';
import { changedKeys, hashOf, PersistentMap, withEntry, withoutEntry, type MapDraft } from './persistent-map';

/** A small seeded generator, so a failure can be replayed. */
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

/** Keys whose hashes are equal, found by a birthday search. */
function collidingKeys(): [string, string] {
  const seen = new Map<number, string>();
  for (let i = 0; ; i++) {
    const key = `c${i}`;
    const other = seen.get(hashOf(key));
    if (other !== undefined) return [other, key];
    seen.set(hashOf(key), key);
  }
}

function expectSame<V>(map: PersistentMap<V>, model: Map<string, V>) {
  expect(map.size).toBe(model.size);
  expect([...map]).toEqual([...model]);
  expect([...map.keys()]).toEqual([...model.keys()]);
  expect([...map.values()]).toEqual([...model.values()]);
  const visited: Array<[string, V]> = [];
  map.forEach((v, k) => visited.push([k, v]));
  expect(visited).toEqual([...model]);
}

describe('PersistentMap against a plain Map', () => {
  const [c1, c2] = collidingKeys();
  test.each([
    { seed: 1, keys: 40, ops: 2000 },
    { seed: 2, keys: 1500, ops: 4000 },
    { seed: 3, keys: 8, ops: 1000 },
  ])('random sets and deletes (seed $seed, $keys keys)', ({ seed, keys, ops }) => {
    const next = random(seed);
    const pool = Array.from({ length: keys }, (_, i) => `note-${i}`).concat([c1, c2, '', 'x'.repeat(300)]);
    let map = PersistentMap.empty<number>();
    const model = new Map<string, number>();
    const history: Array<[PersistentMap<number>, Array<[string, number]>]> = [];
    for (let i = 0; i < ops; i++) {
      const key = pool[Math.floor(next() * pool.length)];
      const before = map;
      const roll = next();
      if (roll < 0.55) {
        const value = Math.floor(next() * 4);
        map = map.set(key, value);
        model.set(key, value);
      } else if (roll < 0.95) {
        map = map.delete(key);
        model.delete(key);
      } else {
        // Clear the whole map now and then, so it empties and grows again.
        for (const k of [...map.keys()]) map = map.delete(k);
        model.clear();
      }
      expect(map.get(key)).toBe(model.get(key));
      expect(map.has(key)).toBe(model.has(key));
      expect(map.size).toBe(model.size);
      if (i % 7 === 0) {
        const brute = [...map].filter(([k, v]) => !before.has(k) || before.get(k) !== v).map(([k]) => k);
        expect(new Set(changedKeys(before, map))).toEqual(new Set(brute));
      }
      if (i % 97 === 0) {
        expectSame(map, model);
        history.push([map, [...model]]);
      }
    }
    expectSame(map, model);
    // Older versions are untouched by everything done after them.
    for (const [old, contents] of history) expect([...old]).toEqual(contents);
  });

  test('colliding keys are told apart and removed one at a time', () => {
    let map = PersistentMap.from([[c1, 'one'], [c2, 'two'], ['other', 'three']]);
    expect([map.get(c1), map.get(c2)]).toEqual(['one', 'two']);
    map = map.set(c1, 'uno');
    expect([...map]).toEqual([[c1, 'uno'], [c2, 'two'], ['other', 'three']]);
    map = map.delete(c2);
    expect([map.has(c1), map.has(c2), map.size]).toEqual([true, false, 2]);
    expect(map.delete(c2)).toBe(map);
  });
});

describe('edits of many changes against a plain Map', () => {
  const [c1, c2] = collidingKeys();
  test.each([
    { seed: 11, keys: 60, batches: 300, batch: 12 },
    { seed: 12, keys: 3000, batches: 60, batch: 400 },
    { seed: 13, keys: 6, batches: 400, batch: 5 },
  ])('random batches of sets and deletes (seed $seed, $keys keys, up to $batch a batch)', ({ seed, keys, batches, batch }) => {
    const next = random(seed);
    const pool = Array.from({ length: keys }, (_, i) => `note-${i}`).concat([c1, c2, '']);
    let map = PersistentMap.empty<number>();
    const model = new Map<string, number>();
    const history: Array<[PersistentMap<number>, Array<[string, number]>]> = [];
    for (let b = 0; b < batches; b++) {
      const before = map;
      const contents = [...model];
      // Now and then a batch of no-ops: sets of held values, deletes of missing keys.
      const idle = next() < 0.1;
      let live = true;
      map = map.edit((draft) => {
        const count = 1 + Math.floor(next() * batch);
        for (let i = 0; i < count; i++) {
          const key = pool[Math.floor(next() * pool.length)];
          if (idle) {
            if (model.has(key)) draft.set(key, model.get(key)!);
            else draft.delete(key);
          } else if (next() < 0.6) {
            const value = Math.floor(next() * 4);
            draft.set(key, value);
            model.set(key, value);
          } else {
            draft.delete(key);
            model.delete(key);
          }
          // The draft reads its own writes.
          live &&= draft.get(key) === model.get(key) && draft.has(key) === model.has(key) && draft.size === model.size;
        }
      });
      expect(live).toBe(true);
      if (idle) expect(map).toBe(before);
      expect([...before]).toEqual(contents);
      const brute = [...map].filter(([k, v]) => !before.has(k) || before.get(k) !== v).map(([k]) => k);
      expect(new Set(changedKeys(before, map))).toEqual(new Set(brute));
      if (b % 10 === 0) {
        expectSame(map, model);
        history.push([map, [...model]]);
        // Single changes after an edit leave the edited map alone.
        const probe = pool[Math.floor(next() * pool.length)];
        const changed = map.set(probe, -1).delete(pool[0]);
        expect(changed.get(probe)).toBe(probe === pool[0] ? undefined : -1);
      }
    }
    expectSame(map, model);
    for (const [old, contents] of history) expect([...old]).toEqual(contents);
  });

  test('a draft cannot change anything once its edit is over', () => {
    let kept: MapDraft<number> | undefined;
    const map = PersistentMap.from([['a', 1]]).edit((draft) => {
      draft.set('b', 2);
      kept = draft;
    });
    expect(() => kept!.set('c', 3)).toThrow();
    expect(() => kept!.delete('a')).toThrow();
    expect([...map]).toEqual([['a', 1], ['b', 2]]);
  });
});

describe('identity', () => {
  const record = { content: 'a' };
  const map = PersistentMap.from([['a', record], ['b', { content: 'b' }]]);

  test.each([
    ['set of the same value', (m: PersistentMap<object>) => m.set('a', record)],
    ['delete of a missing key', (m: PersistentMap<object>) => m.delete('zzz')],
    ['withEntry of the same value', (m: PersistentMap<object>) => withEntry(m, 'a', record)],
    ['withoutEntry of a missing key', (m: PersistentMap<object>) => withoutEntry(m, 'zzz')],
  ])('%s returns the very same map', (_name, change) => {
    expect(change(map)).toBe(map);
  });

  test('a plain map stays itself for a no-op and becomes persistent on a change', () => {
    const plain: ReadonlyMap<string, object> = new Map([['a', record]]);
    expect(withEntry(plain, 'a', record)).toBe(plain);
    expect(withoutEntry(plain, 'b')).toBe(plain);
    const changed = withEntry(plain, 'b', record);
    expect(changed).toBeInstanceOf(PersistentMap);
    expect([...changed.keys()]).toEqual(['a', 'b']);
    expect([...plain.keys()]).toEqual(['a']);
  });

  test('setting an existing key keeps its place; deleting and setting again moves it last', () => {
    let m = PersistentMap.from([['a', 1], ['b', 2], ['c', 3]]);
    m = m.set('a', 10);
    expect([...m.keys()]).toEqual(['a', 'b', 'c']);
    m = m.delete('a').set('a', 11);
    expect([...m]).toEqual([['b', 2], ['c', 3], ['a', 11]]);
  });
});
