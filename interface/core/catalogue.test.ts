import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { buildStore, tagHash, type AppState, type AppStore, type NoteRecord, type PreloadedAppState, type TagRecord } from './index';

const NOW = Date.parse('2026-03-01T12:00:00Z');

function note(content: string, extra: Partial<NoteRecord> = {}): NoteRecord {
  return { content, creationDate: 1, modificationDate: 1, deleted: false, publishURL: '', shareURL: '', systemTags: [], tags: [], ...extra };
}

function tags(...names: Array<string | [string, number]>): Map<string, TagRecord> {
  return new Map(
    names.map((n) => (Array.isArray(n) ? [tagHash(n[0]), { name: n[0], index: n[1] }] : [tagHash(n), { name: n }])),
  );
}

interface Setup {
  notes?: Record<string, NoteRecord>;
  tags?: Map<string, TagRecord>;
  noteTags?: Record<string, string[]>;
  ui?: Partial<AppState['ui']>;
  settings?: Record<string, unknown>;
}

let ids = 0;
function make(setup: Setup = {}): AppStore {
  const preloaded: PreloadedAppState = {
    data: {
      notes: new Map(Object.entries(setup.notes ?? {})),
      tags: setup.tags ?? new Map(),
      noteTags: new Map(Object.entries(setup.noteTags ?? {}).map(([k, v]) => [k, new Set(v)])),
    },
    ui: setup.ui,
    settings: setup.settings,
  };
  return buildStore(preloaded, { exposeGlobals: false, storeSettings: false, newId: () => `id-${++ids}` });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  ids = 0;
});
afterEach(() => vi.useRealTimers());

describe('creating notes', () => {
  test.each<[string, Setup, Partial<NoteRecord>, Partial<NoteRecord>]>([
    ['list headed by a Markdown note gives a Markdown note', { notes: { a: note('a', { systemTags: ['markdown'] }) }, ui: { filteredNotes: ['a'] } }, {}, { systemTags: ['markdown'] }],
    ['an empty list never gives Markdown, even when asked', {}, { systemTags: ['pinned', 'markdown'] }, { systemTags: ['pinned'] }],
    ['list headed by a plain note drops Markdown', { notes: { a: note('a') }, ui: { filteredNotes: ['a'] } }, { systemTags: ['markdown'] }, { systemTags: [] }],
    ['a tag view tags the note', { ui: { collection: { type: 'tag', tagName: 'Work' } } }, { tags: ['x'] }, { tags: ['x', 'Work'] }],
    ['a tag view does not repeat a tag already given', { ui: { collection: { type: 'tag', tagName: 'Work' } } }, { tags: ['work'] }, { tags: ['work'] }],
  ])('%s', (_name, setup, given, expected) => {
    const store = make(setup);
    store.dispatch({ type: 'CREATE_NOTE', note: given });
    const created = store.getState().data.notes.get('id-1')!;
    expect(created).toMatchObject({ ...expected, deleted: false, creationDate: NOW / 1000, modificationDate: NOW / 1000 });
    expect(store.getState().ui.openedNote).toBe('id-1');
  });

  test('in the trash view the view switches to all notes and the note opens in edit mode', () => {
    const store = make({ ui: { collection: { type: 'trash' }, editMode: false, showRevisions: true } });
    store.dispatch({ type: 'CREATE_NOTE' });
    const ui = store.getState().ui;
    expect(ui.collection).toEqual({ type: 'all' });
    expect([ui.editMode, ui.showRevisions, ui.openedNote]).toEqual([true, false, 'id-1']);
  });
});

describe('editing notes', () => {
  test('touches the note even when the changes carry a date, and creates a missing note', () => {
    const store = make({ notes: { a: note('old') } });
    store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', changes: { content: 'new', modificationDate: 5 } });
    store.dispatch({ type: 'EDIT_NOTE', noteId: 'b', changes: { content: 'fresh' } });
    const notes = store.getState().data.notes;
    expect(notes.get('a')).toMatchObject({ content: 'new', modificationDate: NOW / 1000, creationDate: 1 });
    expect(notes.get('b')).toMatchObject({ content: 'fresh', creationDate: NOW / 1000, tags: [], deleted: false });
  });

  test('new tag names gain records; existing index entries follow the note; none are created', () => {
    const store = make({
      notes: { a: note('x', { tags: ['old'] }) },
      tags: tags('old', 'Keep'),
      noteTags: { old: ['a', 'z'], keep: ['z'] },
    });
    store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', changes: { tags: ['KEEP', 'brand new'] } });
    const { tags: t, noteTags } = store.getState().data;
    expect(t.get('keep')).toEqual({ name: 'Keep' });
    expect(t.get('brand%20new')).toEqual({ name: 'brand new' });
    expect([...noteTags.get('old')!]).toEqual(['z']);
    expect([...noteTags.get('keep')!]).toEqual(['z', 'a']);
    expect(noteTags.has('brand%20new')).toBe(false);
  });

  test('one edit copies the notes map once and leaves every other record and slice alone', () => {
    const notes = Object.fromEntries(Array.from({ length: 50 }, (_, i) => [`n${i}`, note(`note ${i}`)]));
    const store = make({ notes });
    const before = store.getState();
    store.dispatch({ type: 'EDIT_NOTE', noteId: 'n7', changes: { content: 'edited' } });
    const after = store.getState();
    expect(after.data.notes).not.toBe(before.data.notes);
    for (const [id, n] of before.data.notes) if (id !== 'n7') expect(after.data.notes.get(id)).toBe(n);
    expect([...after.data.notes.keys()]).toEqual([...before.data.notes.keys()]);
    for (const key of ['tags', 'noteTags', 'noteRevisions', 'preferences'] as const) expect(after.data[key]).toBe(before.data[key]);
    for (const slice of ['browser', 'settings', 'syncwell', 'ui'] as const) expect(after[slice]).toBe(before[slice]);
  });

  test('import keeps the note exactly as received', () => {
    const store = make({ tags: tags('a') });
    const imported = note('imported', { modificationDate: 3, tags: ['a', 'b'], extra: 'kept' });
    store.dispatch({ type: 'IMPORT_NOTE', note: imported });
    expect(store.getState().data.notes.get('id-1')).toBe(imported);
    expect([...store.getState().data.tags.keys()]).toEqual(['a', 'b']);
  });
});

describe('system tags, trash and deletion', () => {
  test.each<[string, Record<string, unknown>, string[] | null]>([
    ['pin appends', { type: 'PIN_NOTE', noteId: 'a', shouldPin: true }, ['markdown', 'pinned']],
    ['pin again changes nothing', { type: 'PIN_NOTE', noteId: 'p', shouldPin: true }, null],
    ['markdown off removes it', { type: 'MARKDOWN_NOTE', noteId: 'a', shouldEnableMarkdown: false }, []],
    ['markdown on when on changes nothing', { type: 'MARKDOWN_NOTE', noteId: 'a', shouldEnableMarkdown: true }, null],
    ['publish', { type: 'PUBLISH_NOTE', noteId: 'a', shouldPublish: true }, ['markdown', 'published']],
    ['missing note', { type: 'PIN_NOTE', noteId: 'zz', shouldPin: true }, null],
  ])('%s', (_name, action, systemTags) => {
    const store = make({ notes: { a: note('a', { systemTags: ['markdown'] }), p: note('p', { systemTags: ['pinned'] }) } });
    const before = store.getState();
    store.dispatch(action as never);
    if (systemTags === null) expect(store.getState()).toBe(before);
    else expect(store.getState().data.notes.get('a')).toMatchObject({ systemTags, modificationDate: NOW / 1000 });
  });

  test('the open-note commands act on the open note and are swallowed without one', () => {
    const store = make({ notes: { a: note('a') }, ui: { showNoteActions: true } });
    const before = store.getState();
    for (const type of ['TRASH_OPEN_NOTE', 'RESTORE_OPEN_NOTE', 'DELETE_OPEN_NOTE_FOREVER'] as const) store.dispatch({ type });
    expect(store.getState()).toBe(before);
    store.dispatch({ type: 'OPEN_NOTE', noteId: 'a' });
    store.dispatch({ type: 'TRASH_OPEN_NOTE' });
    expect(store.getState().data.notes.get('a')).toMatchObject({ deleted: true, modificationDate: NOW / 1000 });
    expect(store.getState().ui.showNoteActions).toBe(false);
    store.dispatch({ type: 'RESTORE_OPEN_NOTE' });
    expect(store.getState().data.notes.get('a')!.deleted).toBe(false);
    store.dispatch({ type: 'DELETE_OPEN_NOTE_FOREVER' });
    expect(store.getState().data.notes.has('a')).toBe(false);
  });

  test('emptying the trash deletes each trashed note through the whole chain, in map order', () => {
    const store = make({ notes: { a: note('a', { deleted: true }), b: note('b'), c: note('c', { deleted: true }) } });
    const seen: string[] = [];
    store.subscribe(() => seen.push([...store.getState().data.notes.keys()].join()));
    store.dispatch({ type: 'EMPTY_TRASH' });
    expect([...store.getState().data.notes.keys()]).toEqual(['b']);
    expect(seen).toEqual(['a,b,c', 'b,c', 'b']);
  });
});

describe('tags', () => {
  test('adding a tag touches the note only when the list changed, and makes a record once', () => {
    const store = make({ notes: { a: note('a', { tags: ['Work'] }) } });
    store.dispatch({ type: 'ADD_NOTE_TAG', noteId: 'a', tagName: 'work' });
    expect(store.getState().data.notes.get('a')!.modificationDate).toBe(1);
    expect(store.getState().data.tags.get('work')).toEqual({ name: 'work' });
    const afterFirst = store.getState();
    store.dispatch({ type: 'ADD_NOTE_TAG', noteId: 'a', tagName: 'WORK' });
    expect(store.getState()).toBe(afterFirst);
    store.dispatch({ type: 'ADD_NOTE_TAG', noteId: 'a', tagName: 'Home' });
    expect(store.getState().data.notes.get('a')).toMatchObject({ tags: ['Work', 'Home'], modificationDate: NOW / 1000 });
    store.dispatch({ type: 'REMOVE_NOTE_TAG', noteId: 'a', tagName: 'WORK' });
    expect(store.getState().data.notes.get('a')!.tags).toEqual(['Home']);
  });

  test.each<[string[], string[]]>([
    [['a', 'home', 'b'], ['a', 'House', 'b']],
    [['home', 'a'], ['House', 'a']],
    [['a', 'b', 'home'], ['a', 'House', 'b']],
    [['house', 'a', 'home'], ['house', 'a']],
    [['a', 'Home', 'home'], ['a', 'House']],
    [['a', 'house'], ['a', 'House']],
  ])('renaming home to House: %j → %j', (before, after) => {
    const store = make({ notes: { n: note('n', { tags: before }), other: note('o', { tags: ['x'] }) }, tags: tags(['home', 4]) });
    const other = store.getState().data.notes.get('other');
    store.dispatch({ type: 'RENAME_TAG', oldTagName: 'home', newTagName: 'House' });
    const state = store.getState();
    expect(state.data.notes.get('n')).toMatchObject({ tags: after, modificationDate: NOW / 1000 });
    expect(state.data.notes.get('other')).toBe(other);
    expect([...state.data.tags]).toEqual([['house', { name: 'House', index: 4 }]]);
  });

  test('renaming to the same tag in another case changes only the record name, and follows the tag view', () => {
    const n = note('n', { tags: ['home'] });
    const store = make({ notes: { n }, tags: tags('home'), ui: { collection: { type: 'tag', tagName: 'home' } } });
    store.dispatch({ type: 'RENAME_TAG', oldTagName: 'home', newTagName: 'Home' });
    expect(store.getState().data.notes.get('n')).toBe(n);
    expect(store.getState().data.tags.get('home')).toEqual({ name: 'Home' });
    expect(store.getState().ui.collection).toEqual({ type: 'tag', tagName: 'Home' });
  });

  test('reordering the first of four tags to index 2', () => {
    const store = make({ tags: tags(['t0', 0], ['t1', 1], ['t2', 2], ['t3', 3], 'loose') });
    store.dispatch({ type: 'REORDER_TAG', tagName: 't0', newIndex: 2 });
    const index = Object.fromEntries([...store.getState().data.tags].map(([h, t]) => [h, t.index]));
    expect(index).toEqual({ t0: 2, t1: 0, t2: 1, t3: 3, loose: 4 });
  });

  test('trashing a tag without a record changes nothing at all', () => {
    const store = make({ notes: { a: note('a', { tags: ['ghost'] }) }, ui: { dialogs: [{ type: 'TRASH-TAG-CONFIRMATION', tagName: 'ghost' }] } });
    const before = store.getState();
    store.dispatch({ type: 'TRASH_TAG', tagName: 'ghost' });
    expect(store.getState()).toBe(before);
  });

  test.each<[string, AppState['ui']['collection'], string[], AppState['ui']['collection']]>([
    ['tag view of the trashed tag', { type: 'tag', tagName: 'WORK' }, ['work', 'home'], { type: 'all' }],
    ['untagged view while tags remain', { type: 'untagged' }, ['work', 'home'], { type: 'untagged' }],
    ['untagged view after the last tag', { type: 'untagged' }, ['work', 'jane@example.com'], { type: 'all' }],
    ['another tag view', { type: 'tag', tagName: 'home' }, ['work', 'home'], { type: 'tag', tagName: 'home' }],
  ])('trashing a tag: %s', (_name, collection, tagNames, expected) => {
    const store = make({
      notes: { a: note('a', { tags: ['Work', 'x', 'work'] }), b: note('b', { tags: ['x'] }) },
      tags: tags(...tagNames),
      noteTags: { work: ['a'] },
      ui: { collection, dialogs: [{ type: 'SETTINGS' }, { type: 'TRASH-TAG-CONFIRMATION', tagName: 'work' }] },
    });
    const b = store.getState().data.notes.get('b');
    store.dispatch({ type: 'TRASH_TAG', tagName: 'work' });
    const state = store.getState();
    expect(state.data.notes.get('a')).toMatchObject({ tags: ['x'], modificationDate: NOW / 1000 });
    expect(state.data.notes.get('b')).toBe(b);
    expect(state.data.tags.has('work')).toBe(false);
    expect(state.data.noteTags.has('work')).toBe(false);
    expect(state.ui.collection).toEqual(expected);
    expect(state.ui.dialogs).toEqual([{ type: 'SETTINGS' }]);
  });

  test('a remote tag deletion closes only the confirmation for that tag', () => {
    const store = make({
      tags: tags('work', 'home'),
      ui: { dialogs: [{ type: 'TRASH-TAG-CONFIRMATION', tagName: 'home' }, { type: 'TRASH-TAG-CONFIRMATION', tagName: 'Work' }] },
    });
    store.dispatch({ type: 'REMOTE_TAG_DELETE', tagHash: 'work' });
    expect(store.getState().ui.dialogs).toEqual([{ type: 'TRASH-TAG-CONFIRMATION', tagName: 'home' }]);
    expect(store.getState().data.tags.has('work')).toBe(false);
  });
});

describe('revisions', () => {
  test('loaded versions merge into the note map, replacing present ones', () => {
    const store = make({ notes: { a: note('a') } });
    store.dispatch({ type: 'LOAD_REVISIONS', noteId: 'a', revisions: [[1, note('v1')], [2, note('v2')]] });
    store.dispatch({ type: 'LOAD_REVISIONS', noteId: 'a', revisions: [[2, note('v2b')], [3, note('v3')]] });
    const versions = store.getState().data.noteRevisions.get('a')!;
    expect([...versions].map(([v, n]) => [v, n.content])).toEqual([[1, 'v1'], [2, 'v2b'], [3, 'v3']]);
    const before = store.getState();
    store.dispatch({ type: 'LOAD_REVISIONS', noteId: 'a', revisions: [] });
    expect(store.getState()).toBe(before);
  });

  test('restoring a revision replaces the note untouched, brings back tag records and closes the selector', () => {
    const store = make({ notes: { a: note('a') }, tags: tags('keep'), ui: { showRevisions: true, openedRevision: ['a', 2] } });
    const old = note('old', { tags: ['keep', 'gone'], modificationDate: 7 });
    store.dispatch({ type: 'RESTORE_NOTE_REVISION', noteId: 'a', note: old });
    const s = store.getState();
    expect(s.data.notes.get('a')).toBe(old);
    expect([...s.data.tags.keys()]).toEqual(['keep', 'gone']);
    expect([s.ui.openedRevision, s.ui.showRevisions]).toEqual([null, false]);
  });

  test('toggling the selector', () => {
    const store = make({ ui: { showNoteActions: true, restoreDeletedTags: false } });
    store.dispatch({ type: 'REVISIONS_TOGGLE' });
    expect(store.getState().ui).toMatchObject({ showRevisions: true, restoreDeletedTags: true, showNoteActions: false });
    store.dispatch({ type: 'OPEN_REVISION', noteId: 'a', version: 3 });
    expect(store.getState().ui.openedRevision).toEqual(['a', 3]);
    store.dispatch({ type: 'CLOSE_REVISION' });
    expect(store.getState().ui).toMatchObject({ openedRevision: null, showRevisions: false });
  });
});

describe('selection and navigation', () => {
  const list = { a: note('a'), b: note('b'), c: note('c') };
  test.each<[string, string[], string | null, string | null]>([
    ['SELECT_NOTE_BELOW', ['a', 'b', 'c'], 'b', 'c'],
    ['SELECT_NOTE_ABOVE', ['a', 'b', 'c'], 'b', 'a'],
    ['SELECT_NOTE_BELOW', ['a', 'b', 'c'], 'c', 'c'],
    ['SELECT_NOTE_ABOVE', ['a', 'b', 'c'], 'a', 'a'],
    ['SELECT_NOTE_BELOW', ['a', 'b', 'c'], null, 'a'],
    ['SELECT_NOTE_ABOVE', ['b', 'c'], 'a', 'b'],
    ['SELECT_NOTE_BELOW', [], 'a', 'a'],
  ])('%s in %j from %s opens %s', (type, filteredNotes, openedNote, expected) => {
    const store = make({ notes: list, ui: { filteredNotes, openedNote, showNoteInfo: true } });
    const before = store.getState();
    store.dispatch({ type } as never);
    expect(store.getState().ui.openedNote).toBe(expected);
    if (expected === openedNote) expect(store.getState()).toBe(before);
    else expect(store.getState().ui.showNoteInfo).toBe(false);
  });

  test('opening and selecting close panels; a note that does not exist changes nothing', () => {
    const store = make({ notes: list, ui: { editingTags: true, showNoteList: true, showRevisions: true, showNoteActions: true } });
    store.dispatch({ type: 'OPEN_NOTE', noteId: 'b' });
    expect(store.getState().ui).toMatchObject({ openedNote: 'b', editingTags: false, showNoteList: false, showRevisions: false, showNoteActions: true });
    const before = store.getState();
    store.dispatch({ type: 'SELECT_NOTE', noteId: 'nope' });
    store.dispatch({ type: 'OPEN_NOTE', noteId: 'nope' });
    expect(store.getState()).toBe(before);
    store.dispatch({ type: 'SELECT_NOTE', noteId: 'c' });
    expect(store.getState().ui).toMatchObject({ openedNote: 'c', showNoteActions: false });
  });

  test('the meta rules set the lists and the open note, except on OPEN_NOTE and SELECT_NOTE', () => {
    const store = make({ notes: list, ui: { openedNote: 'a' } });
    const results = { noteIds: ['c', 'b'], tagHashes: ['t'] };
    store.dispatch({ type: 'FILTER_NOTES', noteIds: ['c', 'b'], tagHashes: ['t'], meta: { searchResults: results, nextNoteToOpen: null } });
    expect(store.getState().ui).toMatchObject({ filteredNotes: ['c', 'b'], tagSuggestions: ['t'], hasLoadedNotes: true, openedNote: null });
    store.dispatch({ type: 'SELECT_NOTE', noteId: 'b', meta: { nextNoteToOpen: 'c' } });
    expect(store.getState().ui.openedNote).toBe('b');
    store.dispatch({ type: 'SEARCH', searchQuery: 'x', meta: { nextNoteToOpen: 'a' } });
    expect(store.getState().ui).toMatchObject({ openedNote: 'a', searchQuery: 'x' });
  });

  test('collection changes open the first result, or none', () => {
    const store = make({ notes: list, ui: { openedNote: 'a', showNavigation: true, editingTags: true } });
    store.dispatch({ type: 'SELECT_TRASH' });
    expect(store.getState().ui).toMatchObject({ collection: { type: 'trash' }, openedNote: null, showNavigation: false, editingTags: false });
    store.dispatch({ type: 'SHOW_UNTAGGED_NOTES', meta: { searchResults: { noteIds: ['b'], tagHashes: [] } } });
    expect(store.getState().ui).toMatchObject({ collection: { type: 'untagged' }, openedNote: 'b' });
    store.dispatch({ type: 'OPEN_TAG', tagName: 'Work' });
    expect(store.getState().ui).toMatchObject({ collection: { type: 'tag', tagName: 'Work' }, openedNote: 'b' });
  });
});

describe('panels and dialogs', () => {
  test('a dialog already open is not added again; closing takes only the top one', () => {
    const store = make({ ui: { showNavigation: true, showNoteActions: true } });
    store.dispatch({ type: 'SHOW_DIALOG', name: 'TRASH-TAG-CONFIRMATION', tagName: 'work' });
    store.dispatch({ type: 'SHOW_DIALOG', name: 'TRASH-TAG-CONFIRMATION', tagName: 'home' });
    expect(store.getState().ui).toMatchObject({ showNavigation: true, showNoteActions: false });
    store.dispatch({ type: 'SHOW_DIALOG', name: 'SETTINGS' });
    expect(store.getState().ui.dialogs).toEqual([{ type: 'TRASH-TAG-CONFIRMATION', tagName: 'work' }, { type: 'SETTINGS' }]);
    expect(store.getState().ui.showNavigation).toBe(false);
    store.dispatch({ type: 'CLOSE_DIALOG' });
    expect(store.getState().ui.dialogs).toEqual([{ type: 'TRASH-TAG-CONFIRMATION', tagName: 'work' }]);
  });

  test.each<[string, Partial<AppState['ui']>, Partial<AppState['ui']>]>([
    ['NAVIGATION_TOGGLE', { editingTags: true, showNoteActions: true, showNoteInfo: true }, { showNavigation: true, editingTags: false, showNoteActions: false, showNoteInfo: false }],
    ['NOTE_ACTIONS_TOGGLE', { showNoteInfo: true }, { showNoteActions: true, showNoteInfo: false }],
    ['NOTE_INFO_TOGGLE', { showNoteActions: true }, { showNoteInfo: true, showNoteActions: false }],
    ['NOTE_LIST_TOGGLE', {}, { showNoteList: false }],
    ['TOGGLE_EDIT_MODE', {}, { editMode: false }],
    ['TAG_EDITING_TOGGLE', {}, { editingTags: true }],
    ['FOCUS_SEARCH_FIELD', { showNoteList: false }, { showNoteList: true }],
    ['NOTE_ACTIONS_CLOSE', { showNoteActions: true }, { showNoteActions: false }],
    ['TOGGLE_RESTORING_DELETED_TAGS', {}, { restoreDeletedTags: false }],
  ])('%s', (type, ui, expected) => {
    const store = make({ ui });
    store.dispatch({ type } as never);
    expect(store.getState().ui).toMatchObject(expected);
  });

  test('stored editor selection, match count and match index', () => {
    const store = make();
    store.dispatch({ type: 'STORE_EDITOR_SELECTION', noteId: 'a', start: 1, end: 4, direction: 'RTL' });
    store.dispatch({ type: 'STORE_NUMBER_OF_MATCHES_IN_NOTE', matches: 3 });
    store.dispatch({ type: 'STORE_SEARCH_SELECTION', index: 2 });
    const before = store.getState();
    store.dispatch({ type: 'STORE_EDITOR_SELECTION', noteId: 'a', start: 1, end: 4, direction: 'RTL' });
    expect(store.getState()).toBe(before);
    expect(before.ui.editorSelection.get('a')).toEqual([1, 4, 'RTL']);
    expect([before.ui.numberOfMatchesInNote, before.ui.selectedSearchMatchIndex]).toEqual([3, 2]);
  });
});

describe('settings', () => {
  test('stored legacy themes become nord themes on the first action, but setTheme stores what it is given', () => {
    const store = make({ settings: { theme: 'dark' } });
    expect(store.getState().settings.theme).toBe('nord-dark');
    store.dispatch({ type: 'setTheme', theme: 'light' });
    expect(store.getState().settings.theme).toBe('light');
    store.dispatch({ type: 'NOTE_LIST_TOGGLE' });
    expect(store.getState().settings.theme).toBe('nord-light');
  });

  test('unknown stored fields are dropped, missing or mistyped ones take initial values', () => {
    const store = make({ settings: { sortType: 'creationDate', lineLength: 'huge', keyboardShortcuts: 'yes', bogus: 1 } });
    const s = store.getState().settings;
    expect(s).toMatchObject({ sortType: 'creationDate', lineLength: 'narrow', keyboardShortcuts: true, sendNotifications: false });
    expect('bogus' in s).toBe(false);
  });

  test.each<[Record<string, unknown>, Partial<AppState['settings']>]>([
    [{ type: 'setSortType', sortType: 'alphabetical' }, { sortType: 'alphabetical', sortReversed: false }],
    [{ type: 'setSortType', sortType: 'creationDate', sortReversed: true }, { sortType: 'creationDate', sortReversed: true }],
    [{ type: 'setNoteDisplay', noteDisplay: 'expanded' }, { noteDisplay: 'expanded' }],
    [{ type: 'setLineLength', lineLength: 'full' }, { lineLength: 'full' }],
    [{ type: 'TOGGLE_SORT_TAGS_ALPHA' }, { sortTagsAlpha: true }],
    [{ type: 'KEYBOARD_SHORTCUTS_TOGGLE' }, { keyboardShortcuts: false }],
    [{ type: 'TOGGLE_FOCUS_MODE' }, { focusModeEnabled: true }],
    [{ type: 'setAccountName', accountName: 'ann' }, { accountName: 'ann' }],
  ])('%j', (action, expected) => {
    const store = make();
    store.dispatch(action as never);
    expect(store.getState().settings).toMatchObject(expected);
  });

  test('window actions', () => {
    const store = make();
    store.dispatch({ type: 'WINDOW_RESIZE', innerWidth: 777 });
    store.dispatch({ type: 'SYSTEM_THEME_UPDATE', prefers: 'dark' });
    expect(store.getState().browser).toEqual({ windowWidth: 777, systemTheme: 'dark' });
  });
});

describe('synchronisation', () => {
  test('ghosts and change versions', () => {
    const store = make();
    const ghost = { key: 'a', data: { content: 'x' }, version: 3 };
    store.dispatch({ type: 'GHOST_SET_CHANGE_VERSION', bucketName: 'note', version: 'cv1' });
    store.dispatch({ type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: 'a', ghost });
    const before = store.getState();
    store.dispatch({ type: 'GHOST_REMOVE_ENTITY', bucketName: 'note', entityId: 'zz' });
    expect(store.getState()).toBe(before);
    expect(before.syncwell.ghosts[0].get('note')).toBe('cv1');
    expect(before.syncwell.ghosts[1].get('note')!.get('a')).toBe(ghost);
    store.dispatch({ type: 'GHOST_REMOVE_ENTITY', bucketName: 'note', entityId: 'a' });
    store.dispatch({ type: 'GHOST_REMOVE_ENTITY', bucketName: 'tag', entityId: 'a' });
    expect(store.getState().syncwell.ghosts[1].get('note')!.size).toBe(0);
    expect(store.getState().syncwell.ghosts[1].get('tag')!.size).toBe(0);
  });

  test('remote updates stamp lastSync, and lastRemoteUpdate only with remote info', () => {
    const store = make({ notes: { a: note('a') } });
    store.dispatch({ type: 'REMOTE_NOTE_UPDATE', noteId: 'a', note: note('index entry') });
    expect(store.getState().syncwell.lastSync.get('a')).toBe(NOW);
    expect(store.getState().syncwell.lastRemoteUpdate.has('a')).toBe(false);
    vi.setSystemTime(NOW + 5);
    store.dispatch({ type: 'REMOTE_NOTE_UPDATE', noteId: 'a', note: note('changed'), remoteInfo: { original: note('index entry'), patch: {} } });
    expect(store.getState().syncwell.lastRemoteUpdate.get('a')).toBe(NOW + 5);
    expect(store.getState().data.notes.get('a')!.content).toBe('changed');
    store.dispatch({ type: 'ACKNOWLEDGE_PENDING_CHANGE', entityId: 'b', ccid: 'c' });
    expect(store.getState().syncwell.lastSync.get('b')).toBe(NOW + 5);
  });

  test('the remembered selection follows a remote text change', () => {
    const original = note('- [ ] milk\n- [ ] eggs');
    const store = make({ notes: { a: original } });
    store.dispatch({ type: 'STORE_EDITOR_SELECTION', noteId: 'a', start: 9, end: 13, direction: 'LTR' }); // "eggs" in display form
    store.dispatch({
      type: 'REMOTE_NOTE_UPDATE',
      noteId: 'a',
      note: note('Shop\n- [ ] milk\n- [ ] eggs'),
      remoteInfo: { original, patch: { content: { o: 'd', v: '+Shop%0A\t=21' } } },
    });
    expect(store.getState().ui.editorSelection.get('a')).toEqual([14, 18, 'LTR']);
  });

  test.each<[string, Record<string, unknown>, string, boolean]>([
    ['NOTE_BUCKET_UPDATE', { noteId: 'x', note: note('x') }, 'notes', true],
    ['NOTE_BUCKET_REMOVE', { noteId: 'a' }, 'notes', false],
    ['REMOTE_NOTE_DELETE_FOREVER', { noteId: 'a' }, 'notes', false],
    ['TAG_BUCKET_UPDATE', { tagHash: 'x', tag: { name: 'x' } }, 'tags', true],
    ['TAG_BUCKET_REMOVE', { tagHash: 'work' }, 'tags', false],
    ['REMOTE_TAG_UPDATE', { tagHash: 'x', tag: { name: 'x' } }, 'tags', true],
    ['PREFERENCES_BUCKET_UPDATE', { id: 'preferences-key', data: { a: 1 } }, 'preferences', true],
  ])('%s', (type, payload, map, present) => {
    const store = make({ notes: { a: note('a') }, tags: tags('work'), noteTags: { work: ['a'] } });
    store.dispatch({ type, ...payload } as never);
    const key = (payload.noteId ?? payload.tagHash ?? payload.id) as string;
    const data = store.getState().data as unknown as Record<string, Map<string, unknown>>;
    expect(data[map].has(key)).toBe(present);
    if (type === 'TAG_BUCKET_REMOVE') expect(store.getState().data.noteTags.has('work')).toBe(false);
  });

  describe('a sync batch leaves the tree as its actions one by one would', () => {
    const ghost = (key: string, content: string) => ({ key, data: { content }, version: 2 });
    const selection = { type: 'STORE_EDITOR_SELECTION', noteId: 'a', start: 9, end: 13, direction: 'LTR' };
    test.each<[string, Array<Record<string, unknown>>]>([
      ['an index page of new notes', [
        { type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: 'n1', ghost: ghost('n1', 'one') },
        { type: 'NOTE_BUCKET_UPDATE', noteId: 'n1', note: note('one'), isIndexing: true },
        { type: 'REMOTE_NOTE_UPDATE', noteId: 'n1', note: note('one') },
        { type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: 'n2', ghost: ghost('n2', 'two') },
        { type: 'NOTE_BUCKET_UPDATE', noteId: 'n2', note: note('two'), isIndexing: true },
        { type: 'REMOTE_NOTE_UPDATE', noteId: 'n2', note: note('two') },
      ]],
      ['a note stored twice, the later copy winning, and ghosts of two buckets', [
        { type: 'NOTE_BUCKET_UPDATE', noteId: 'a', note: note('first') },
        { type: 'GHOST_SET_ENTITY', bucketName: 'tag', entityId: 't', ghost: ghost('t', 'tag') },
        { type: 'NOTE_BUCKET_UPDATE', noteId: 'a', note: note('second') },
        { type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: 'a', ghost: ghost('a', 'second') },
      ]],
      ['a remote change carrying the remembered selection, and writes without a record', [
        { type: 'REMOTE_NOTE_UPDATE', noteId: 'a', note: note('Shop\n- [ ] milk\n- [ ] eggs'), remoteInfo: { original: note('- [ ] milk\n- [ ] eggs'), patch: { content: { o: 'd', v: '+Shop%0A\t=21' } } } },
        { type: 'NOTE_BUCKET_UPDATE', noteId: 'b' },
        { type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: 'b' },
      ]],
      ['another action in the batch', [
        { type: 'NOTE_BUCKET_UPDATE', noteId: 'n1', note: note('one') },
        { type: 'TRASH_NOTE', noteId: 'n1' },
        { type: 'REMOTE_NOTE_UPDATE', noteId: 'a', note: note('a2') },
      ]],
    ])('%s', (_name, actions) => {
      const setup = { notes: { a: note('- [ ] milk\n- [ ] eggs') } };
      const alone = make(setup);
      const batched = make(setup);
      for (const store of [alone, batched]) store.dispatch(selection as never);
      for (const action of actions) alone.dispatch(action as never);
      batched.dispatch({ type: 'SYNC_BATCH', actions, indexing: true } as never);
      const tree = (store: AppStore) => {
        const { data, syncwell, ui } = store.getState();
        const ghosts = [...syncwell.ghosts[1]].map(([bucket, map]) => [bucket, [...map]]);
        return { notes: [...data.notes], ghosts, lastSync: [...syncwell.lastSync], lastRemoteUpdate: [...syncwell.lastRemoteUpdate], ui };
      };
      expect(tree(batched)).toEqual(tree(alone));
    });

    test('a batch that changes nothing keeps the tree', () => {
      const kept = note('a');
      const store = make({ notes: { a: kept } });
      store.dispatch({ type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: 'a', ghost: ghost('a', 'a') });
      const before = store.getState();
      const ghostOfA = before.syncwell.ghosts[1].get('note')!.get('a');
      store.dispatch({ type: 'SYNC_BATCH', actions: [
        { type: 'NOTE_BUCKET_UPDATE', noteId: 'a', note: kept },
        { type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: 'a', ghost: ghostOfA },
      ] } as never);
      expect(store.getState()).toBe(before);
    });
  });
});
