import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UnknownAction } from 'redux';
import { buildStore, defaultNote, type NoteRecord } from '../core';
import type { Collection } from '../core/types';
import { narrows } from './live-results';
import { createSearchMiddleware, queryNotes } from './middleware';
import { parseSearch } from './parse';
import { compileQuery } from './query';

const compiled = (text: string, collection: Collection = { type: 'all' }, sortType = 'modificationDate', sortReversed = false) =>
  compileQuery({ ...parseSearch(text), collection, excludeIDs: [], titleOnly: false, sortType, sortReversed });

describe('a query narrowing another', () => {
  const work: Collection = { type: 'tag', tagName: 'Work' };
  it.each<[string, ReturnType<typeof compiled>, ReturnType<typeof compiled>, boolean]>([
    ['a longer word', compiled('mil'), compiled('milk'), true],
    ['a shorter word', compiled('milk'), compiled('mil'), false],
    ['a second word', compiled('milk'), compiled('milk d'), true],
    ['a word dropped', compiled('milk d'), compiled('milk'), false],
    ['one word holding both', compiled('a b'), compiled('ab'), true],
    ['case does not matter', compiled('Mil'), compiled('milk'), true],
    ['a phrase holding the word', compiled('to'), compiled('"to do"'), true],
    ['a first word from nothing', compiled(''), compiled('m'), true],
    ['a filter added', compiled('milk'), compiled('milk tag:x'), true],
    ['a filter growing', compiled('tag:x'), compiled('tag:xy'), false],
    ['untagged added', compiled(''), compiled('tag:untagged'), true],
    ['the same tag view', compiled('', work), compiled('', work), true],
    ['a search in a tag view widens it', compiled('', work), compiled('m', work), false],
    ['another collection', compiled(''), compiled('', { type: 'trash' }), false],
    ['another order', compiled(''), compiled('', { type: 'all' }, 'alphabetical'), false],
    ['the order reversed', compiled(''), compiled('', { type: 'all' }, 'modificationDate', true), false],
  ])('%s', (_name, wider, narrower, expected) => {
    expect(narrows(wider, narrower)).toBe(expected);
  });
});

describe('the kept result', () => {
  let clock = 1000;
  beforeEach(() => {
    vi.useFakeTimers();
    clock = 1000;
  });
  afterEach(() => vi.useRealTimers());

  it('is made afresh when one note leaves the state and another comes back between two looks', () => {
    const searchMiddleware = createSearchMiddleware({ now: () => clock });
    const notes = new Map(['A', 'B', 'C'].map((id, i) => [id, { ...defaultNote(i), content: id, modificationDate: 10 - i }]));
    const store = buildStore({ data: { notes } }, { searchMiddleware, exposeGlobals: false, storeSettings: false });
    vi.advanceTimersByTime(30);
    store.dispatch({ type: 'NOTE_BUCKET_REMOVE', noteId: 'B' });
    store.dispatch({ type: 'SEARCH', searchQuery: '' });
    expect(store.getState().ui.filteredNotes).toEqual(['A', 'C']);
    store.dispatch({ type: 'NOTE_BUCKET_REMOVE', noteId: 'A' });
    store.dispatch({ type: 'NOTE_BUCKET_UPDATE', noteId: 'B', note: notes.get('B')! });
    store.dispatch({ type: 'SEARCH', searchQuery: ' ' });
    expect(store.getState().ui.filteredNotes).toEqual(['B', 'C']);
  });

  // Random searches and edits through the real store; after each, the list
  // must equal a full query over the same notes.
  it.each([1, 2, 3, 4, 5, 6])('equals a full query through random edits and keystrokes (seed %i)', (seed) => {
    let state = seed * 7919;
    const random = () => ((state = (state * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const pick = <T,>(items: readonly T[]): T => items[Math.floor(random() * items.length)];
    const words = ['milk', 'mild', 'draft', 'Draft', 'lecture', 'lect', 'éclair', 'a b', 'ab'];
    const tags = ['work', 'home', 'x'];
    const ids = Array.from({ length: 40 }, (_, i) => `n${i}`);
    const text = () => Array.from({ length: 1 + Math.floor(random() * 3) }, () => pick(words)).join(' ');
    const note = (i: number): NoteRecord => ({
      ...defaultNote(Math.floor(random() * 20)),
      content: text(),
      modificationDate: Math.floor(random() * 20),
      tags: random() < 0.5 ? [pick(tags)] : [],
      systemTags: random() < 0.2 ? ['pinned'] : [],
      deleted: random() < 0.15 && i > 0,
    });
    const searchMiddleware = createSearchMiddleware({ now: () => clock });
    const store = buildStore(
      { data: { notes: new Map(ids.map((id, i) => [id, note(i)])) } },
      { searchMiddleware, exposeGlobals: false, storeSettings: false },
    );
    const dispatch = (action: UnknownAction) => store.dispatch(action);
    vi.advanceTimersByTime(30);

    // Keystrokes mostly extend the search text, so most searches narrow the last.
    const targets = ['milk draft', 'lecture', 'tag:work mil', 'tag:untagged a', '"a b" mi', 'éclair tag:x'];
    let target = pick(targets);
    let typed = '';
    const steps: Array<() => UnknownAction> = [
      () => {
        if (typed.length >= target.length || random() < 0.1) [target, typed] = [pick(targets), ''];
        // Now and then a character is erased, so the search widens again.
        typed = target.slice(0, typed.length + (typed !== '' && random() < 0.2 ? -1 : 1));
        // or pasted whole
        if (random() < 0.1) typed = target;
        return { type: 'SEARCH', searchQuery: typed };
      },
      () => ({ type: 'EDIT_NOTE', noteId: pick(ids), changes: { content: text() } }),
      () => ({ type: 'EDIT_NOTE', noteId: pick(ids), changes: { content: text(), modificationDate: Math.floor(random() * 20) } }),
      () => ({ type: 'PIN_NOTE', noteId: pick(ids), shouldPin: random() < 0.5 }),
      () => ({ type: random() < 0.5 ? 'ADD_NOTE_TAG' : 'REMOVE_NOTE_TAG', noteId: pick(ids), tagName: pick(tags) }),
      () => ({ type: random() < 0.5 ? 'TRASH_NOTE' : 'RESTORE_NOTE', noteId: pick(ids) }),
      () => pick<UnknownAction>([{ type: 'SHOW_ALL_NOTES' }, { type: 'SELECT_TRASH' }, { type: 'SHOW_UNTAGGED_NOTES' }, { type: 'OPEN_TAG', tagName: pick(tags) }]),
      () => ({ type: 'setSortType', sortType: pick(['alphabetical', 'creationDate', 'modificationDate']), sortReversed: random() < 0.5 }),
      // The note leaves the state without the index hearing of it, then comes back.
      () => ({ type: 'NOTE_BUCKET_REMOVE', noteId: pick(ids) }),
      () => ({ type: 'NOTE_BUCKET_UPDATE', noteId: pick(ids), note: note(1) }),
      () => ({ type: 'DELETE_NOTE_FOREVER', noteId: pick(ids) }),
      () => ({ type: 'REMOTE_NOTE_UPDATE', noteId: pick(ids), note: note(1) }),
      // A page of an index: notes new to this device, now and then one it holds.
      () => {
        const arriving = Array.from({ length: 1 + Math.floor(random() * 8) }, () => {
          const id = random() < 0.8 ? `m${ids.length}` : pick(ids);
          if (!ids.includes(id)) ids.push(id);
          return id;
        });
        const actions = arriving.flatMap((noteId) => {
          const arrived = note(1);
          return [{ type: 'NOTE_BUCKET_UPDATE', noteId, note: arrived }, { type: 'REMOTE_NOTE_UPDATE', noteId, note: arrived }];
        });
        return { type: 'SYNC_BATCH', actions, indexing: random() < 0.7 };
      },
    ];
    const weights = [8, 6, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 3];
    const total = weights.reduce((a, b) => a + b);
    for (let step = 0; step < 600; step++) {
      let roll = random() * total;
      const at = weights.findIndex((w) => (roll -= w) < 0);
      clock += 1;
      dispatch(steps[at]());
      vi.advanceTimersByTime(random() < 0.5 ? 30 : 0);
      // Some steps pile up unseen, so a note can leave and another come back between two looks.
      if (random() < 0.5) continue;
      // Sorting by what is already set re-lists without changing the query.
      const { sortType, sortReversed } = store.getState().settings;
      dispatch({ type: 'setSortType', sortType, sortReversed });
      expect(store.getState().ui.filteredNotes).toEqual(queryNotes().map((m) => m.noteId));
    }
  });
});
