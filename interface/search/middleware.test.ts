import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UnknownAction } from 'redux';
import { buildStore, defaultNote, type NoteRecord, type PreloadedAppState } from '../core';
import { createSearchMiddleware, queryNotes } from './middleware';

type NoteFields = Partial<NoteRecord> & { pinned?: boolean };

function notes(fieldsById: Record<string, NoteFields>) {
  return new Map(
    Object.entries(fieldsById).map(([id, { pinned, ...fields }]) => [
      id,
      { ...defaultNote(1), ...fields, systemTags: pinned ? ['pinned'] : [] } as NoteRecord,
    ]),
  );
}

// Real reducers and core middleware; a recorder at the end of the chain.
function setup(preloaded: PreloadedAppState = {}) {
  const seen: UnknownAction[] = [];
  const searchMiddleware = createSearchMiddleware({ now: () => clock });
  const store = buildStore(preloaded, {
    searchMiddleware,
    exposeGlobals: false,
    storeSettings: false,
    syncMiddleware: () => (next) => (action) => {
      seen.push(action as UnknownAction);
      return next(action);
    },
  });
  const ui = () => store.getState().ui;
  const dispatch = (action: UnknownAction) => store.dispatch(action);
  const filters = () => seen.filter((a) => a.type === 'FILTER_NOTES').length;
  return { store, ui, dispatch, seen, filters, searchMiddleware };
}

let clock = 1000;
beforeEach(() => {
  vi.useFakeTimers();
  clock = 1000;
});
afterEach(() => vi.useRealTimers());

const abc = () => notes({ A: { content: 'alpha', modificationDate: 30 }, B: { content: 'beta', modificationDate: 20 }, C: { content: 'gamma', modificationDate: 10 } });

describe('search middleware', () => {
  it('lists the loaded notes 30 ms after start and opens the first', () => {
    const { ui, filters } = setup({ data: { notes: abc() } });
    vi.advanceTimersByTime(29);
    expect([filters(), ui().hasLoadedNotes]).toEqual([0, false]);
    vi.advanceTimersByTime(1);
    expect(ui().filteredNotes).toEqual(['A', 'B', 'C']);
    expect([filters(), ui().hasLoadedNotes, ui().openedNote]).toEqual([1, true, 'A']);
  });

  it('opens the first result only once per start', () => {
    const { ui, dispatch } = setup({ data: { notes: abc() } });
    dispatch({ type: 'SEARCH', searchQuery: 'gamma' });
    expect(ui().openedNote).toBe('C');
    dispatch({ type: 'SEARCH', searchQuery: 'beta' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([['B'], 'C']);
    vi.advanceTimersByTime(30);
    expect(ui().openedNote).toBe('C');
  });

  it('coalesces a burst of imports into one refilter after the last', () => {
    const { ui, dispatch, filters } = setup();
    vi.advanceTimersByTime(30);
    const before = filters();
    for (let i = 0; i < 200; i++) {
      dispatch({ type: 'IMPORT_NOTE', note: { ...defaultNote(i), content: `note ${i}` } });
      vi.advanceTimersByTime(1);
    }
    expect(filters()).toBe(before);
    vi.advanceTimersByTime(29);
    expect(filters()).toBe(before + 1);
    expect(ui().filteredNotes).toHaveLength(200);
  });

  it.each([
    ['B', ['A', 'C'], 'C'],
    ['C', ['A', 'B'], 'B'],
    ['A', ['B', 'C'], 'B'],
  ])('trashing the opened %s opens the next note', (opened, left, next) => {
    const { ui, dispatch } = setup({ data: { notes: abc() } });
    vi.advanceTimersByTime(30);
    dispatch({ type: 'SELECT_NOTE', noteId: opened });
    dispatch({ type: 'TRASH_OPEN_NOTE' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([left, next]);
  });

  it('trashing the only note opens nothing; deleting forever in the trash opens the neighbour', () => {
    const { ui, dispatch } = setup({ data: { notes: notes({ A: { content: 'only' } }) } });
    vi.advanceTimersByTime(30);
    dispatch({ type: 'TRASH_NOTE', noteId: 'A' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([[], null]);
    dispatch({ type: 'SELECT_TRASH' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([['A'], 'A']);
    dispatch({ type: 'EMPTY_TRASH' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([[], null]);
  });

  it('trashing a note that is not open leaves the opened note', () => {
    const { ui, dispatch } = setup({ data: { notes: abc() } });
    vi.advanceTimersByTime(30);
    dispatch({ type: 'TRASH_NOTE', noteId: 'C' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([['A', 'B'], 'A']);
  });

  it('moves an edited note to the top and a pinned note above it', () => {
    const { ui, dispatch } = setup({ data: { notes: abc() } });
    vi.advanceTimersByTime(30);
    clock = 2000;
    dispatch({ type: 'EDIT_NOTE', noteId: 'C', changes: { content: 'gamma!' } });
    expect(ui().filteredNotes).toEqual(['C', 'A', 'B']);
    dispatch({ type: 'PIN_NOTE', noteId: 'B', shouldPin: true });
    expect(ui().filteredNotes).toEqual(['B', 'C', 'A']);
    dispatch({ type: 'setSortType', sortType: 'alphabetical', sortReversed: true });
    expect(ui().filteredNotes).toEqual(['B', 'C', 'A']);
    dispatch({ type: 'setSortType', sortType: 'alphabetical' });
    expect(ui().filteredNotes).toEqual(['B', 'C', 'A']);
    dispatch({ type: 'setSortType', sortType: 'alphabetical', sortReversed: false });
    expect(ui().filteredNotes).toEqual(['B', 'A', 'C']);
  });

  it('leaves the opened note in place on a search or a tag view, picks the first on a view change', () => {
    const { ui, dispatch } = setup({
      data: { notes: notes({ A: { content: 'alpha', tags: ['x'], modificationDate: 3 }, B: { content: 'beta', modificationDate: 2 } }) },
    });
    vi.advanceTimersByTime(30);
    dispatch({ type: 'SELECT_NOTE', noteId: 'B' });
    dispatch({ type: 'OPEN_TAG', tagName: 'X' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([['A'], 'B']);
    dispatch({ type: 'SEARCH', searchQuery: 'beta' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([['B'], 'B']);
    dispatch({ type: 'SEARCH', searchQuery: '' });
    expect(ui().filteredNotes).toEqual(['A']);
    dispatch({ type: 'SHOW_UNTAGGED_NOTES' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([['B'], 'B']);
    dispatch({ type: 'SELECT_TRASH' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([[], null]);
  });

  it('follows tag renames and trashing, and suggests tags', () => {
    const { ui, dispatch, store } = setup({
      data: {
        notes: notes({ A: { content: 'a', tags: ['home'] }, B: { content: 'b', tags: ['work'] } }),
        tags: new Map([['home', { name: 'home' }], ['work', { name: 'work' }]]),
      },
    });
    vi.advanceTimersByTime(30);
    dispatch({ type: 'SEARCH', searchQuery: 'tag:ho' });
    expect([ui().filteredNotes, ui().tagSuggestions]).toEqual([[], ['home']]);
    dispatch({ type: 'RENAME_TAG', oldTagName: 'home', newTagName: 'House' });
    dispatch({ type: 'SEARCH', searchQuery: 'tag:house' });
    expect(ui().filteredNotes).toEqual(['A']);
    dispatch({ type: 'SEARCH', searchQuery: '' });
    dispatch({ type: 'OPEN_TAG', tagName: 'work' });
    const listed = ui().filteredNotes;
    dispatch({ type: 'TRASH_TAG', tagName: 'House' });
    // another tag's view stays as it was
    expect(ui().filteredNotes).toBe(listed);
    dispatch({ type: 'SHOW_UNTAGGED_NOTES' });
    expect(ui().filteredNotes).toEqual(['A']);
    dispatch({ type: 'TRASH_TAG', tagName: 'work' });
    expect(store.getState().ui.collection).toEqual({ type: 'all' });
    expect(ui().filteredNotes.length).toBe(2);
  });

  it('lists remote notes and forgets notes deleted elsewhere', () => {
    const { ui, dispatch } = setup();
    vi.advanceTimersByTime(30);
    dispatch({ type: 'REMOTE_NOTE_UPDATE', noteId: 'R', note: { ...defaultNote(5), content: 'remote' } });
    expect(ui().filteredNotes).toEqual([]);
    vi.advanceTimersByTime(30);
    expect([ui().filteredNotes, ui().openedNote]).toEqual([['R'], 'R']);
    dispatch({ type: 'REMOTE_NOTE_DELETE_FOREVER', noteId: 'R' });
    expect([ui().filteredNotes, ui().openedNote]).toEqual([[], null]);
  });

  it('passes actions for notes it does not hold unchanged', () => {
    const { dispatch, seen } = setup({ data: { notes: abc() } });
    vi.advanceTimersByTime(30);
    dispatch({ type: 'PIN_NOTE', noteId: 'nope', shouldPin: true });
    expect(seen.at(-1)).toEqual({ type: 'PIN_NOTE', noteId: 'nope', shouldPin: true });
  });

  it('lists a note that an edit brings back after it was deleted', () => {
    const { ui, dispatch } = setup({ data: { notes: abc() } });
    vi.advanceTimersByTime(30);
    dispatch({ type: 'REMOTE_NOTE_DELETE_FOREVER', noteId: 'A' });
    dispatch({ type: 'EDIT_NOTE', noteId: 'A', changes: { content: 'still typing' } });
    vi.advanceTimersByTime(30);
    expect(ui().filteredNotes).toContain('A');
  });

  it('answers queries from other callers with overrides and a limit', () => {
    const many = notes(Object.fromEntries(Array.from({ length: 9 }, (_, i) => [`n${i}`, { content: `Note ${i}\nbody`, modificationDate: i }])));
    many.get('n2')!.systemTags = ['pinned'];
    setup({ data: { notes: many }, ui: { collection: { type: 'trash' } } });
    const ids = (matches: { noteId: string }[]) => matches.map((m) => m.noteId);
    expect(queryNotes({})).toEqual([]);
    expect(ids(queryNotes({ collection: { type: 'all' }, excludeIDs: ['n8'] }, 3))).toEqual(['n2', 'n7', 'n6', 'n5']);
    expect(ids(queryNotes({ collection: { type: 'all' }, searchTerms: ['NOTE 1'], titleOnly: true }))).toEqual(['n1']);
    expect(ids(queryNotes({ collection: { type: 'all' }, searchTerms: ['body'], titleOnly: true }))).toEqual([]);
    const [first] = queryNotes({ collection: { type: 'all' }, sortType: 'alphabetical', sortReversed: true });
    expect(first).toEqual({ noteId: 'n2', note: many.get('n2') });
  });

  // The sync engine's writes for one note, as the bridge dispatches them.
  const arrival = (id: string, fields: NoteFields, remoteInfo?: Record<string, unknown>): UnknownAction[] => {
    const note = notes({ [id]: fields }).get(id)!;
    return [
      { type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: id, ghost: { key: id, data: note, version: 3 } },
      { type: 'NOTE_BUCKET_UPDATE', noteId: id, note, isIndexing: true },
      { type: 'REMOTE_NOTE_UPDATE', noteId: id, note, ...(remoteInfo ? { remoteInfo } : {}) },
    ];
  };
  // Maps as their entries, so trees built along different paths compare by content.
  const plain = (value: unknown): unknown => {
    if (value instanceof Map || (value && typeof value === 'object' && Symbol.iterator in value && !Array.isArray(value) && typeof (value as Map<unknown, unknown>).get === 'function')) {
      return [...(value as Map<unknown, unknown>)].map(([k, v]) => [k, plain(v)]);
    }
    if (Array.isArray(value)) return value.map(plain);
    if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, plain(v)]));
    return value;
  };

  it.each([
    ['with notes', arrival('last', { content: 'last' }), 121],
    ['empty', [], 120],
  ])(
    'refreshes the list every half second while batches of an index arrive, and 30 ms after the last (%s); opens the first note then',
    (_name, last, listed) => {
      const { ui, dispatch, filters } = setup();
      vi.advanceTimersByTime(30);
      const before = filters();
      for (let i = 0; i < 120; i++) {
        dispatch({ type: 'SYNC_BATCH', actions: arrival(`n${i}`, { content: `note ${i}` }), indexing: true });
        vi.advanceTimersByTime(10);
      }
      // 1.2 s of batches: two refreshes, the list as it stood at each; no editor while notes still arrive
      expect(filters() - before).toBe(2);
      expect(ui().filteredNotes.length).toBeGreaterThan(90);
      expect(ui().openedNote).toBeNull();
      dispatch({ type: 'SYNC_BATCH', actions: last, indexing: false });
      vi.advanceTimersByTime(29);
      expect(filters() - before).toBe(2);
      vi.advanceTimersByTime(1);
      expect([filters() - before, ui().filteredNotes.length]).toEqual([3, listed]);
      expect(ui().openedNote).toBe(ui().filteredNotes[0]);
    },
  );

  it.each([
    ['notes the tree lacks', {}, [...arrival('D', { content: 'delta', modificationDate: 40 }), ...arrival('E', { content: 'echo', pinned: true })]],
    [
      'a listed note replaced and moved, beside new ones',
      {},
      [...arrival('C', { content: 'aardvark', modificationDate: 50, tags: ['work'] }), ...arrival('F', { content: 'fox', modificationDate: 20 })],
    ],
    ['the same note twice in one batch', {}, [...arrival('G', { content: 'first' }), ...arrival('G', { content: 'second', modificationDate: 5 })]],
    [
      'the open note with remote information (the editor keeps its caret)',
      { ui: { openedNote: 'A', editorSelection: new Map([['A', [5, 5, 'none'] as const]]) } },
      arrival('A', { content: 'xxalpha', modificationDate: 30 }, { original: { content: 'alpha' }, patch: { content: { o: 'd', v: '+xx\t=5' } }, isIndexing: false }),
    ],
  ])('a batch of %s leaves the tree and the list as its actions one by one would', (_name, extra, actions) => {
    const results = (sortType: string, batched: boolean) => {
      vi.setSystemTime(5_000_000);
      const { store, dispatch } = setup({ data: { notes: abc() }, settings: { sortType } as never, ...extra });
      vi.advanceTimersByTime(30);
      if (batched) dispatch({ type: 'SYNC_BATCH', actions });
      else for (const action of actions) dispatch(action);
      vi.advanceTimersByTime(30);
      return plain(store.getState());
    };
    for (const sortType of ['modificationDate', 'creationDate', 'alphabetical']) {
      const one = results(sortType, false);
      expect(results(sortType, true)).toEqual(one);
    }
  });
});
