// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { buildStore, createAppStore, type AppState, type AppStore, type NoteRecord } from '../core';
import { openDatabase } from './database';
import { DATABASE_NAME, DATABASE_VERSION, SENTINEL_KEY, SERVER_URL_KEY, SETTINGS_KEY, STORED_USER_KEY, localStorageWorks } from './keys';
import { createPersistenceMiddleware, loadState, mergeRevisions, resetSavingSwitchForTests, saveState, stopSaving } from './persistence';
import { wipeLocalData } from './wipe';

function note(content: string, extra: Partial<NoteRecord> = {}): NoteRecord {
  return { content, creationDate: 1, modificationDate: 2, deleted: false, publishURL: '', shareURL: '', systemTags: [], tags: [], ...extra };
}

async function readRaw(store: string, key: string): Promise<unknown> {
  const db = await openDatabase();
  try {
    return await new Promise((resolve, reject) => {
      const req = db.transaction(store).objectStore(store).get(key);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
  } finally {
    db.close();
  }
}

async function writeRaw(store: string, key: string, value: unknown): Promise<void> {
  const db = await openDatabase();
  await new Promise<void>((resolve, reject) => {
    const tx = db.transaction(store, 'readwrite');
    tx.objectStore(store).put(value, key);
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
  db.close();
}

/** Lets the fake database finish its queued work. */
const settle = () => new Promise((resolve) => setImmediate(resolve));
async function settled(times = 20) {
  for (let i = 0; i < times; i++) await settle();
}

function sampleStore(accountName = 'ann'): AppStore {
  return buildStore(
    {
      data: {
        notes: new Map([
          ['n1', note('first', { tags: ['Work'] })],
          ['n2', note('second', { deleted: true })],
        ]),
        tags: new Map([['work', { name: 'Work', index: 0 }]]),
        noteTags: new Map([['work', new Set(['n1'])]]),
        preferences: new Map([['preferences-key', { analytics: false }]]),
      },
      settings: { accountName },
      syncwell: {
        ghosts: [
          new Map([['note', 'cv-note'], ['preferences', 'cv-pref']]),
          new Map([
            ['note', new Map([['n1', { key: 'n1', data: { content: 'first' }, version: 4 }]])],
            ['preferences', new Map([['preferences-key', { key: 'preferences-key', data: {}, version: 1 }]])],
          ]),
        ],
        lastSync: new Map([['n1', 1000]]),
        lastRemoteUpdate: new Map([['n1', 900]]),
      },
    },
    { exposeGlobals: false, storeSettings: false },
  );
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  resetSavingSwitchForTests();
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('load', () => {
  test('with no database: an empty tree; after one action and 500 ms a record with empty lists and the account name', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const store = await createAppStore({ userName: 'ann', exposeGlobals: false });
    expect(store.getState().data.notes.size).toBe(0);
    store.dispatch({ type: 'NOTE_LIST_TOGGLE' });
    await settled();
    expect(await readRaw('state', 'state')).toBeUndefined();
    vi.advanceTimersByTime(499);
    await settled();
    expect(await readRaw('state', 'state')).toBeUndefined();
    vi.advanceTimersByTime(1);
    await settled();
    expect(await readRaw('state', 'state')).toEqual({
      accountName: 'ann', notes: [], noteTags: [], preferences: [], tags: [], cvs: [], ghosts: [], lastRemoteUpdate: [], lastSync: [],
    });
  });

  test('a saved tree comes back whole, maps and sets included', async () => {
    const original = sampleStore().getState();
    await saveState(original);
    await mergeRevisions('n1', [[2, note('v2')], [1, note('v1')]]);
    const { tree, persistence } = await loadState('ann');
    expect(persistence).not.toBeNull();
    // The tree's maps may be of another kind than the ones loaded: compare contents and order.
    const entries = (map: ReadonlyMap<string, unknown>) => [...map];
    const ghosts = (g: AppState['syncwell']['ghosts']) => [entries(g[0]), [...g[1]].map(([bucket, m]) => [bucket, entries(m)])];
    expect(entries(tree.data!.notes)).toEqual(entries(original.data.notes));
    expect([...tree.data!.notes.keys()]).toEqual(['n1', 'n2']);
    expect(entries(tree.data!.tags)).toEqual(entries(original.data.tags));
    expect(entries(tree.data!.noteTags)).toEqual(entries(original.data.noteTags));
    expect(entries(tree.data!.preferences!)).toEqual(entries(original.data.preferences));
    expect(ghosts(tree.syncwell!.ghosts)).toEqual(ghosts(original.syncwell.ghosts));
    expect(entries(tree.syncwell!.lastSync)).toEqual(entries(original.syncwell.lastSync));
    expect(entries(tree.syncwell!.lastRemoteUpdate)).toEqual(entries(original.syncwell.lastRemoteUpdate));
    expect(tree.settings).toEqual({ accountName: 'ann' });
    expect([...tree.data!.noteRevisions!.get('n1')!.keys()]).toEqual([1, 2]);
  });

  test('the record keeps its stored form after the reducers have changed the maps', async () => {
    const store = sampleStore();
    store.dispatch({ type: 'EDIT_NOTE', noteId: 'n1', changes: { content: 'changed' } });
    store.dispatch({ type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: 'n9', ghost: { key: 'n9', data: {}, version: 3 } });
    store.dispatch({ type: 'REMOTE_NOTE_UPDATE', noteId: 'n2', note: note('remote'), remoteInfo: null });
    await saveState(store.getState());
    const record = (await readRaw('state', 'state')) as Record<string, unknown>;
    const notes = record.notes as Array<[string, NoteRecord]>;
    expect(notes.map(([id, n]) => [id, n.content])).toEqual([['n1', 'changed'], ['n2', 'remote']]);
    const ghosts = record.ghosts as Array<[string, unknown]>;
    expect(ghosts.every(([, map]) => map instanceof Map)).toBe(true);
    expect((new Map(ghosts).get('note') as Map<string, { version: number }>).get('n9')?.version).toBe(3);
    expect(record.lastSync).toEqual([['n1', 1000], ['n2', expect.any(Number)]]);
  });

  test("another user's record is never shown, and the first save replaces it", async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await saveState(sampleStore('ann').getState());
    const store = await createAppStore({ userName: 'bob', exposeGlobals: false });
    expect(store.getState().data.notes.size).toBe(0);
    expect(store.getState().settings.accountName).toBe('bob');
    store.dispatch({ type: 'EDIT_NOTE', noteId: 'b1', changes: { content: "bob's" } });
    vi.advanceTimersByTime(500);
    await settled();
    const record = (await readRaw('state', 'state')) as { accountName: string; notes: unknown[] };
    expect(record.accountName).toBe('bob');
    expect(record.notes).toHaveLength(1);
  });

  test('a record without preferences forgets the preferences sync position', async () => {
    const state = sampleStore().getState();
    await saveState(state);
    const record = (await readRaw('state', 'state')) as Record<string, unknown>;
    delete record.preferences;
    await writeRaw('state', 'state', record);
    const { tree } = await loadState('ann');
    expect(tree.data!.preferences).toBeUndefined();
    expect([...tree.syncwell!.ghosts[0].keys()]).toEqual(['note']);
    expect([...tree.syncwell!.ghosts[1].keys()]).toEqual(['note']);
  });

  test.each<[string, unknown]>([
    ['not a record', 'hello'],
    ['notes not a list', { accountName: 'ann', notes: 5, tags: [] }],
    ['a note that is not a record', { accountName: 'ann', notes: [['n1', 'text']], tags: [] }],
    ['a pair without a text key', { accountName: 'ann', notes: [[1, note('x')]], tags: [] }],
    ['lastSync holding text', { accountName: 'ann', notes: [], tags: [], lastSync: [['n', 'soon']] }],
    ['account name of the wrong type', { accountName: 7, notes: [], tags: [] }],
  ])('a record of the wrong shape (%s) gives an empty tree that will be saved over', async (_name, record) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await writeRaw('state', 'state', record);
    const { tree, persistence } = await loadState(null);
    expect(tree).toEqual({});
    expect(persistence).not.toBeNull();
  });

  test.each<[string, () => void]>([
    ['no indexed database at all', () => {
      (globalThis as { indexedDB?: unknown }).indexedDB = undefined;
    }],
    ['a database of a newer version', () => {
      const req = indexedDB.open(DATABASE_NAME, DATABASE_VERSION + 1);
      req.onsuccess = () => req.result.close();
    }],
  ])('a database that cannot be opened (%s): empty tree, nothing saved', async (_name, spoil) => {
    spoil();
    await settled();
    const { tree, persistence } = await loadState('ann');
    expect(tree).toEqual({});
    expect(persistence).toBeNull();
    const store = await createAppStore({ userName: 'ann', exposeGlobals: false });
    expect(store.getState().settings.accountName).toBe('ann');
  });

  test('an older connection that blocks the upgrade: empty tree, nothing saved, and the late open is let go', async () => {
    const held = await new Promise<IDBDatabase>((resolve) => {
      const req = indexedDB.open(DATABASE_NAME, 1);
      req.onsuccess = () => resolve(req.result);
    });
    const { tree, persistence } = await loadState('ann');
    expect([tree, persistence]).toEqual([{}, null]);
    held.close();
    // once the old connection is gone the queued upgrade completes; it must not stay open
    const deleted = await new Promise<string>((resolve) => {
      const req = indexedDB.deleteDatabase(DATABASE_NAME);
      req.onsuccess = () => resolve('deleted');
      req.onblocked = () => resolve('blocked');
    });
    expect(deleted).toBe('deleted');
  });

  test('another connection deleting the database ends the load instead of waiting', async () => {
    await saveState(sampleStore().getState());
    const loading = loadState('ann');
    const deleted = new Promise<string>((resolve) => {
      const req = indexedDB.deleteDatabase(DATABASE_NAME);
      req.onsuccess = () => resolve('deleted');
      req.onblocked = () => resolve('blocked');
    });
    const { persistence } = await loading;
    expect(persistence).not.toBeNull();
    expect(await deleted).toBe('deleted');
  });
});

describe('saving', () => {
  test('a stream of actions saves once, 500 ms after the last; stopping saves nothing more', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const saved: unknown[] = [];
    const store = buildStore({}, { exposeGlobals: false, storeSettings: false, persistenceMiddleware: createPersistenceMiddleware({ saveOnPageHide: false }) });
    const put = vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value: unknown) {
      saved.push(value);
      return {} as IDBRequest<IDBValidKey>;
    });
    for (let i = 0; i < 5; i++) {
      store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', changes: { content: `v${i}` } });
      vi.advanceTimersByTime(400);
    }
    await settled();
    expect(saved).toHaveLength(0);
    vi.advanceTimersByTime(100);
    await settled();
    expect(saved).toHaveLength(1);
    expect((saved[0] as { notes: [string, NoteRecord][] }).notes[0][1].content).toBe('v4');
    store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', changes: { content: 'after sign-out' } });
    vi.advanceTimersByTime(200);
    stopSaving();
    vi.advanceTimersByTime(1000);
    store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', changes: { content: 'later still' } });
    vi.advanceTimersByTime(1000);
    await settled();
    expect(saved).toHaveLength(1);
    put.mockRestore();
  });

  test('hiding the page saves at once instead of waiting', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const store = buildStore({ settings: { accountName: 'ann' } }, { exposeGlobals: false, storeSettings: false, persistenceMiddleware: createPersistenceMiddleware() });
    store.dispatch({ type: 'EDIT_NOTE', noteId: 'a', changes: { content: 'last words' } });
    window.dispatchEvent(new Event('pagehide'));
    await settled();
    const record = (await readRaw('state', 'state')) as { notes: [string, NoteRecord][] };
    expect(record.notes[0][1].content).toBe('last words');
  });

  test('loaded revisions are merged at once, keeping stored versions', async () => {
    await writeRaw('revisions', 'n1', [[1, note('stored v1')], [2, note('v2')]]);
    const store = buildStore({}, { exposeGlobals: false, storeSettings: false, persistenceMiddleware: createPersistenceMiddleware({ saveOnPageHide: false }) });
    store.dispatch({ type: 'LOAD_REVISIONS', noteId: 'n1', revisions: [[3, note('v3')], [1, note('server v1')]] });
    await settled();
    const list = (await readRaw('revisions', 'n1')) as [number, NoteRecord][];
    expect(list.map(([v, n]) => [v, n.content])).toEqual([[1, 'stored v1'], [2, 'v2'], [3, 'v3']]);
  });
});

describe('stored settings', () => {
  test('settings that are not valid JSON are ignored with a warning, and the saved notes still appear', async () => {
    await saveState(sampleStore().getState());
    localStorage.setItem(SETTINGS_KEY, '{not json');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = await createAppStore({ userName: 'ann', exposeGlobals: false });
    expect(warn).toHaveBeenCalledWith('Failed to retrieve initialize state from localStorage:', expect.anything());
    expect([...store.getState().data.notes.keys()]).toEqual(['n1', 'n2']);
  });

  test('stored settings replace the settings whole; they are written back without focus mode', async () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ settings: { theme: 'dark', sortType: 'alphabetical', accountName: 'old' }, data: 'ignored' }));
    const store = await createAppStore({ userName: 'ann', exposeGlobals: false });
    expect(store.getState().settings).toMatchObject({ theme: 'nord-dark', sortType: 'alphabetical', accountName: 'old' });
    store.dispatch({ type: 'TOGGLE_FOCUS_MODE' });
    store.dispatch({ type: 'setLineLength', lineLength: 'full' });
    const written = JSON.parse(localStorage.getItem(SETTINGS_KEY)!);
    expect(written.settings).toMatchObject({ theme: 'nord-dark', lineLength: 'full' });
    expect('focusModeEnabled' in written.settings).toBe(false);
    expect(Object.keys(written)).toEqual(['settings']);
  });

  test('a failing settings write is reported and the next action tries again', async () => {
    const store = await createAppStore({ userName: 'ann', exposeGlobals: false });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementationOnce(() => {
      throw new Error('quota');
    });
    store.dispatch({ type: 'setLineLength', lineLength: 'full' });
    expect(warn).toHaveBeenCalledWith('Unable to persist state to localStorage:', expect.any(Error));
    set.mockRestore();
    store.dispatch({ type: 'NOTE_LIST_TOGGLE' });
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).settings.lineLength).toBe('full');
  });
});

describe('wipe', () => {
  test('removes everything of the user but the server address', async () => {
    localStorage.setItem(SERVER_URL_KEY, 'https://notes.example');
    localStorage.setItem(STORED_USER_KEY, '{"accessToken":"t","username":"ann"}');
    localStorage.setItem(SETTINGS_KEY, '{}');
    localStorage.setItem('access_token', 't');
    localStorage.setItem('localQueue:note', 'x');
    sessionStorage.setItem('note_positions', '{}');
    await saveState(sampleStore().getState());
    await new Promise<void>((resolve) => {
      const req = indexedDB.open('ghost');
      req.onsuccess = () => {
        req.result.close();
        resolve();
      };
    });
    // a live connection of this page must not hold up the deletion
    const open = await openDatabase();
    stopSaving();
    await wipeLocalData();
    expect(Object.keys(localStorage)).toEqual([SERVER_URL_KEY]);
    expect(sessionStorage.length).toBe(0);
    const names = (await indexedDB.databases()).map((d) => d.name);
    expect(names).toEqual([]);
    open.close();
  });
});

describe('start-up check of local storage', () => {
  test('passes and leaves no trace when storage works', () => {
    expect(localStorageWorks()).toBe(true);
    expect(localStorage.getItem(SENTINEL_KEY)).toBeNull();
  });

  test.each(['setItem', 'removeItem'] as const)('fails when %s throws', (method) => {
    vi.spyOn(Storage.prototype, method).mockImplementation(() => {
      throw new Error('denied');
    });
    expect(localStorageWorks()).toBe(false);
  });
});
