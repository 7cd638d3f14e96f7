import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Middleware } from 'redux';
import { buildStore, type AppState, type AppStore, type ChainAction, type NoteRecord } from './index';

function note(content: string, extra: Partial<NoteRecord> = {}): NoteRecord {
  return { content, creationDate: 1, modificationDate: 1, deleted: false, publishURL: '', shareURL: '', systemTags: [], tags: [], ...extra };
}

function storeWith(notes: Record<string, NoteRecord>, ui: Partial<AppState['ui']> = {}, extra: Parameters<typeof buildStore>[1] = {}): AppStore {
  return buildStore({ data: { notes: new Map(Object.entries(notes)) }, ui }, { exposeGlobals: false, storeSettings: false, newId: () => 'new-id', ...extra });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('the middleware chain', () => {
  test('runs the slots in their fixed order and reaches the reducers last', () => {
    const seen: string[] = [];
    const spy = (name: string): Middleware => () => (next) => (action) => {
      seen.push(`${name}:${(action as ChainAction).type}`);
      return next(action);
    };
    const store = storeWith({}, {}, { searchMiddleware: spy('search'), syncMiddleware: spy('sync'), persistenceMiddleware: spy('persist') });
    store.dispatch({ type: 'CREATE_NOTE' });
    // the data middleware replaced the command before the later slots saw it
    expect(seen).toEqual(['search:CREATE_NOTE_WITH_ID', 'sync:CREATE_NOTE_WITH_ID', 'persist:CREATE_NOTE_WITH_ID']);
    expect(store.getState().data.notes.has('new-id')).toBe(true);
    expect(store.getState().ui.openedNote).toBe('new-id');
  });

  test('the navigation middleware sees the results the search slot attached', () => {
    const search: Middleware = () => (next) => (action) =>
      next({ ...(action as object), meta: { searchResults: { noteIds: ['b', 'a'], tagHashes: [] } } });
    const store = storeWith({ a: note('A'), b: note('B') }, { openedNote: 'a', collection: { type: 'trash' } }, { searchMiddleware: search });
    store.dispatch({ type: 'SHOW_ALL_NOTES' });
    expect(store.getState().ui.openedNote).toBe('b');
    expect(store.getState().ui.filteredNotes).toEqual(['b', 'a']);
    expect(store.getState().ui.collection).toEqual({ type: 'all' });
  });

  test('an unknown action leaves the very same tree', () => {
    const store = storeWith({ a: note('A') });
    const before = store.getState();
    store.dispatch({ type: 'NOT_AN_ACTION' });
    store.dispatch({ type: 'SUBMIT_PENDING_CHANGE', entityId: 'a', ccid: 'x' });
    store.dispatch({ type: 'PIN_NOTE', noteId: 'missing', shouldPin: true });
    expect(store.getState()).toBe(before);
  });

  test('the globals expose dispatch and a read-only current tree', () => {
    const store = buildStore({}, { storeSettings: false, newId: () => 'n1' });
    const g = globalThis as unknown as { dispatch: AppStore['dispatch']; state: AppState };
    g.dispatch({ type: 'CREATE_NOTE' });
    expect(g.state).toBe(store.getState());
    expect(g.state.data.notes.has('n1')).toBe(true);
    expect(() => {
      (g as { state: unknown }).state = null;
    }).toThrow();
  });
});

describe('platform facts', () => {
  test('are read once when the store is made, not on every action', () => {
    const reads = { permission: 0, matchMedia: 0 };
    vi.stubGlobal('Notification', {
      get permission() {
        reads.permission++;
        return 'granted';
      },
    });
    vi.stubGlobal('matchMedia', () => {
      reads.matchMedia++;
      return { matches: true };
    });
    try {
      const store = storeWith({ a: note('A') });
      const made = { ...reads };
      for (let i = 0; i < 20; i++) store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', changes: { content: `A${i}` } });
      expect(reads).toEqual(made);
      expect(store.getState().settings.sendNotifications).toBe(true);
      expect(store.getState().browser.systemTheme).toBe('dark');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
