import { describe, expect, it } from 'vitest';
import { defaultNote } from '../core/note-model';
import type { Collection, NoteRecord } from '../core/types';
import { parseSearch } from './parse';
import { PersistentMap } from '../core/persistent-map';
import { runQuery, type QueryOptions } from './query';
import { recordFromNote } from './record';
import { SearchIndex } from './search-index';
import { compareNotes, ORDER_NAMES } from './order';

type NoteFields = Partial<NoteRecord> & { pinned?: boolean };

function notes(fieldsById: Record<string, NoteFields>): Map<string, NoteRecord> {
  return new Map(
    Object.entries(fieldsById).map(([id, { pinned, ...fields }], i) => [
      id,
      { ...defaultNote(100 + i), ...fields, systemTags: pinned ? ['pinned'] : fields.systemTags ?? [] },
    ]),
  );
}

function query(all: Map<string, NoteRecord>, text: string, extra: Partial<QueryOptions> = {}, limit?: number) {
  const index = new SearchIndex();
  index.build(all, 0);
  const { searchTerms, searchTags } = parseSearch(text);
  const options: QueryOptions = {
    collection: { type: 'all' },
    excludeIDs: [],
    searchTerms,
    searchTags,
    titleOnly: false,
    sortType: 'modificationDate',
    sortReversed: false,
    ...extra,
  };
  return runQuery(index, all, options, limit);
}

const library = notes({
  a: { content: 'Groceries\nmilk, eggs', tags: ['Home'], modificationDate: 5 },
  b: { content: 'Work plan\nto-do list', tags: ['work'], modificationDate: 4 },
  c: { content: 'Ideas\n"to do" list and more', modificationDate: 3 },
  d: { content: 'Old groceries', deleted: true, tags: ['home'], modificationDate: 2 },
  e: { content: 'Meeting notes', tags: ['Work', 'ann@example.com'], modificationDate: 1 },
});

describe('collections and filters', () => {
  const tag = (tagName: string): Collection => ({ type: 'tag', tagName });
  it.each<[string, Collection, string, string[]]>([
    ['all notes leave out the trash', { type: 'all' }, '', ['a', 'b', 'c', 'e']],
    ['the trash lists only trashed notes', { type: 'trash' }, '', ['d']],
    ['a search in the trash stays in the trash', { type: 'trash' }, 'groceries', ['d']],
    ['a search outside the trash never finds it', { type: 'all' }, 'groceries', ['a']],
    ['a tag view lists the tag by hash', tag('WORK'), '', ['b', 'e']],
    ['a search in a tag view widens to every note', tag('work'), 'groceries', ['a']],
    ['the untagged view', { type: 'untagged' }, '', ['c']],
    ['untagged stays restricted while searching', { type: 'untagged' }, 'o', ['c']],
    ['tag:untagged', { type: 'all' }, 'tag:untagged', ['c']],
    ['tag:untagged with another tag finds nothing', { type: 'all' }, 'tag:untagged tag:work', []],
    ['tag filters ignore case', { type: 'all' }, 'tag:Work', ['b', 'e']],
    ['tag filters combine with AND', { type: 'all' }, 'tag:work tag:ann@example.com', ['e']],
    ['a filter with a term', { type: 'all' }, 'tag:work plan', ['b']],
    ['Tag: with a capital is a word', { type: 'all' }, 'Tag:work', []],
    ['terms combine with AND', { type: 'all' }, 'list ideas', ['c']],
    ['a phrase is literal', { type: 'all' }, '"to do" list', ['c']],
    ['terms are compared in lower case', { type: 'all' }, 'MILK', ['a']],
    ['a phrase may hold quotation marks', { type: 'all' }, '""to do""', ['c']],
  ])('%s', (_name, collection, text, ids) => {
    expect(query(library, text, { collection })).toEqual(ids);
  });

  it('skips excluded notes and notes that have left the state', () => {
    const index = new SearchIndex();
    index.build(library, 0);
    const fewer = new Map(library);
    fewer.delete('a');
    const options = { ...parseSearch(''), collection: { type: 'all' } as Collection, excludeIDs: ['b'], titleOnly: false, sortType: 'x', sortReversed: false };
    expect(runQuery(index, fewer, options)).toEqual(['c', 'e']);
  });

  it('searches titles only when asked', () => {
    expect(query(library, 'list')).toEqual(['b', 'c']);
    expect(query(library, 'list', { titleOnly: true })).toEqual([]);
    expect(query(library, 'PLAN', { titleOnly: true })).toEqual(['b']);
  });
});

describe('order', () => {
  const sorted = notes({
    n1: { content: 'beta', creationDate: 30, modificationDate: 1 },
    n2: { content: 'Alpha', creationDate: 10, modificationDate: 3 },
    n3: { content: 'gamma', creationDate: 20, modificationDate: 2, pinned: true },
    n5: { content: 'same', creationDate: 40, modificationDate: 0 },
    n4: { content: 'same', creationDate: 40, modificationDate: 0 },
    n6: { content: '\u00e1rbol', creationDate: 5, modificationDate: 5 },
  });

  it.each([
    ['alphabetical', false, ['n3', 'n2', 'n6', 'n1', 'n4', 'n5']],
    ['alphabetical', true, ['n3', 'n5', 'n4', 'n1', 'n6', 'n2']],
    ['creationDate', false, ['n3', 'n4', 'n5', 'n1', 'n2', 'n6']],
    ['creationDate', true, ['n3', 'n6', 'n2', 'n1', 'n5', 'n4']],
    ['modificationDate', false, ['n3', 'n6', 'n2', 'n1', 'n4', 'n5']],
    ['modificationDate', true, ['n3', 'n5', 'n4', 'n1', 'n2', 'n6']],
    ['something else', false, ['n3', 'n6', 'n2', 'n1', 'n4', 'n5']],
  ])('%s reversed=%s, pinned first', (sortType, sortReversed, ids) => {
    expect(query(sorted, '', { sortType, sortReversed })).toEqual(ids);
  });

  it.each([
    [false, 5, ['n3', 'n6', 'n2', 'n1', 'n4', 'n5']],
    [false, 2, ['n3', 'n6', 'n2']],
    [true, 1, ['n3', 'n5']],
    [true, 0, ['n3']],
  ])('reversed=%s with a limit of %i stops once past the limit', (sortReversed, limit, ids) => {
    expect(query(sorted, '', { sortReversed }, limit)).toEqual(ids);
  });

  it('keeps every order sorted through inserts, edits and removals', () => {
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const words = ['apple', 'Apple', 'banana', '\u00e9clair', 'eclair', 'zebra', ''];
    const make = () =>
      recordFromNote(
        {
          content: words[Math.floor(random() * words.length)],
          creationDate: Math.floor(random() * 5),
          modificationDate: Math.floor(random() * 5),
          systemTags: random() < 0.3 ? ['pinned'] : [],
        },
        0,
      );
    const index = new SearchIndex();
    index.build(new Map(), 0);
    const live = new Set<string>();
    for (let step = 0; step < 600; step++) {
      const id = `id-${Math.floor(random() * 40)}`;
      if (random() < 0.2) {
        index.remove(id);
        live.delete(id);
      } else {
        index.set(id, make());
        live.add(id);
      }
    }
    for (const order of ORDER_NAMES) {
      const expected = [...live].sort((a, b) => compareNotes(order, index.lookup, a, b));
      expect(index.order(order)).toEqual(expected);
    }
  });

  it('places a batch of records as setting them one by one would, between single edits and removals', () => {
    let seed = 11;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
    const make = () =>
      recordFromNote(
        {
          content: pick(['apple', 'Apple', 'banana', '\u00e9clair', 'eclair', '']),
          creationDate: Math.floor(random() * 4),
          modificationDate: Math.floor(random() * 4),
          systemTags: random() < 0.3 ? ['pinned'] : [],
          tags: random() < 0.5 ? [pick(['Home', 'work', 'home'])] : [],
        },
        0,
      );
    const batched = new SearchIndex();
    const single = new SearchIndex();
    batched.build(new Map(), 0);
    single.build(new Map(), 0);
    const id = () => `id-${Math.floor(random() * 30)}`;
    for (let step = 0; step < 400; step++) {
      const roll = random();
      if (roll < 0.5) {
        // ids may repeat within a batch and may be listed already
        const batch = Array.from({ length: 1 + Math.floor(random() * 8) }, () => [id(), make()] as const);
        batched.setMany(batch);
        for (const [key, record] of batch) single.set(key, record);
      } else if (roll < 0.8) {
        const [key, record] = [id(), make()];
        batched.set(key, record);
        single.set(key, record);
      } else {
        const key = id();
        batched.remove(key);
        single.remove(key);
      }
      // one order read at a time, so the others stay unplaced across later batches
      if (random() < 0.3) {
        const order = pick(ORDER_NAMES);
        expect(batched.order(order)).toEqual(single.order(order));
        for (const hash of ['home', 'work']) expect(batched.notesWithTag(hash)).toBe(single.notesWithTag(hash));
        expect(batched.size).toBe(single.size);
      }
    }
    for (const order of ORDER_NAMES) expect(batched.order(order)).toEqual(single.order(order));
  });

  // The index keeps its records in list order and the notes missing from the
  // state between queries; after any edit these must be what a fresh index
  // finds.
  it('answers through random edits, batches and notes leaving the state as an index built afresh does', () => {
    let seed = 23;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
    const make = () =>
      recordFromNote(
        {
          content: pick(['milk draft', 'Milk', 'lecture notes', '\u00e9clair', 'draft', '']),
          modificationDate: Math.floor(random() * 4),
          systemTags: random() < 0.3 ? ['pinned'] : [],
          tags: random() < 0.5 ? [pick(['home', 'work'])] : [],
          deleted: random() < 0.2,
        },
        0,
      );
    const id = () => `id-${Math.floor(random() * 30)}`;
    const kept = new SearchIndex();
    kept.build(new Map(), 0);
    let state = PersistentMap.empty<NoteRecord>();
    for (let step = 0; step < 600; step++) {
      const roll = random();
      if (roll < 0.25) {
        const key = id();
        kept.set(key, make());
        // Most notes reach the state too; the rest stay missing from it.
        if (random() < 0.8) state = state.set(key, defaultNote(0));
      } else if (roll < 0.35) {
        const batch = Array.from({ length: 1 + Math.floor(random() * 6) }, () => [id(), make()] as const);
        kept.setMany(batch);
        for (const [key] of batch) state = state.set(key, defaultNote(0));
      } else if (roll < 0.45) {
        kept.remove(id());
      } else if (roll < 0.55) {
        state = state.delete(id());
      }
      // The rest leaves index and state as they were, as keystrokes in the search field do.
      const { searchTerms, searchTags } = parseSearch(pick(['', 'milk', 'dr', 'tag:work', 'tag:untagged e']));
      const options: QueryOptions = {
        collection: pick<Collection>([{ type: 'all' }, { type: 'trash' }, { type: 'tag', tagName: 'home' }]),
        excludeIDs: random() < 0.2 ? [id()] : [],
        searchTerms,
        searchTags,
        titleOnly: false,
        sortType: pick(['alphabetical', 'creationDate', 'modificationDate']),
        sortReversed: random() < 0.5,
      };
      const fresh = new SearchIndex();
      fresh.setMany([...kept.order('name')].map((key) => [key, kept.get(key)!] as const));
      expect(runQuery(kept, state, options)).toEqual(runQuery(fresh, state, options));
    }
  });
});
