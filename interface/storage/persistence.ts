// The local copy of the user's data: load before the store exists, save after actions.
import type { Dispatch, Middleware } from 'redux';
import type { ChainAction } from '../core/actions';
import type { AppState, NoteRecord } from '../core/types';
import { openDatabase, transactionDone } from './database';
import { REVISIONS_STORE, STATE_RECORD_KEY, STATE_STORE } from './keys';
import { buildStateRecord, rebuildRevisions, rebuildTree, type LoadedTree } from './record';

export const SAVE_DELAY_MS = 500;

let saving = true;

/** Stops all further saves for the life of the page (sign-out). */
export function stopSaving(): void {
  saving = false;
}

export function isSaving(): boolean {
  return saving;
}

/** Only for tests, which live longer than one page. */
export function resetSavingSwitchForTests(): void {
  saving = true;
}

/** Writes the whole state record. Failures are ignored: the next save writes everything again. */
export async function saveState(state: AppState): Promise<void> {
  let db: IDBDatabase | undefined;
  try {
    const record = buildStateRecord(state);
    db = await openDatabase();
    const tx = db.transaction(STATE_STORE, 'readwrite');
    tx.objectStore(STATE_STORE).put(record, STATE_RECORD_KEY);
    await transactionDone(tx);
  } catch (error) {
    console.warn('Unable to save state to the local database:', error);
  } finally {
    db?.close();
  }
}

/** Adds versions not yet stored for a note, keeping the stored ones, in ascending order. */
export async function mergeRevisions(noteId: string, revisions: ReadonlyArray<readonly [number, NoteRecord]>): Promise<void> {
  let db: IDBDatabase | undefined;
  try {
    db = await openDatabase();
    const tx = db.transaction(REVISIONS_STORE, 'readwrite');
    const store = tx.objectStore(REVISIONS_STORE);
    const read = store.get(noteId);
    read.onsuccess = () => {
      const stored: Array<[number, NoteRecord]> = Array.isArray(read.result) ? [...read.result] : [];
      const have = new Set(stored.map((p) => (Array.isArray(p) ? p[0] : undefined)));
      for (const [version, note] of revisions) {
        if (have.has(version)) continue;
        have.add(version);
        stored.push([version, note]);
      }
      stored.sort((a, b) => a[0] - b[0]);
      store.put(stored, noteId);
    };
    read.onerror = (event) => {
      // Keep the transaction alive and write what we were given.
      event.preventDefault();
      store.put([...revisions], noteId);
    };
    await transactionDone(tx);
  } catch (error) {
    console.warn('Unable to store note revisions:', error);
  } finally {
    db?.close();
  }
}

interface PersistenceOptions {
  /** Also save at once when the page is hidden or unloaded. */
  saveOnPageHide?: boolean;
  delayMs?: number;
}

/**
 * Last in the chain: after each action, (re)starts the debounced save of the
 * whole tree, and merges loaded revisions into the database at once.
 */
export function createPersistenceMiddleware(options: PersistenceOptions = {}): Middleware<object, AppState, Dispatch> {
  const delay = options.delayMs ?? SAVE_DELAY_MS;
  return (store) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const saveNow = () => {
      timer = undefined;
      if (saving) void saveState(store.getState());
    };
    if (options.saveOnPageHide !== false) {
      // A page being closed gets no further turns of its event loop, so the
      // last save cannot wait for a database to open: keep one connection
      // ready and issue the write synchronously from the event itself.
      let ready: IDBDatabase | null = null;
      const connect = () => {
        openDatabase().then(
          (db) => {
            ready = db;
            db.onversionchange = () => {
              db.close();
              if (ready === db) ready = null;
            };
          },
          () => {},
        );
      };
      const flush = () => {
        if (timer === undefined) return;
        clearTimeout(timer);
        timer = undefined;
        if (!saving) return;
        if (!ready) {
          void saveState(store.getState());
          return;
        }
        try {
          const tx = ready.transaction(STATE_STORE, 'readwrite');
          tx.objectStore(STATE_STORE).put(buildStateRecord(store.getState()), STATE_RECORD_KEY);
          tx.commit?.();
        } catch (error) {
          console.warn('Unable to save state to the local database:', error);
        }
      };
      connect();
      const w = globalThis as unknown as Partial<Window>;
      if (typeof w.addEventListener === 'function') {
        w.addEventListener('pagehide', flush);
        w.addEventListener('beforeunload', flush);
      }
      const d = (globalThis as { document?: Document }).document;
      d?.addEventListener?.('visibilitychange', () => {
        if (d.visibilityState === 'hidden') flush();
      });
    }
    return (next) => (raw) => {
      const result = next(raw);
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      if (saving) timer = setTimeout(saveNow, delay);
      const action = raw as ChainAction & Record<string, unknown>;
      if (action.type === 'LOAD_REVISIONS' && Array.isArray(action.revisions) && action.revisions.length > 0) {
        void mergeRevisions(String(action.noteId), action.revisions as Array<[number, NoteRecord]>);
      }
      return result;
    };
  };
}

export interface LoadResult {
  tree: LoadedTree;
  persistence: Middleware<object, AppState, Dispatch> | null;
}

/**
 * Reads the saved copy for `userName`. Never throws: a database that cannot
 * be opened gives an empty tree and no saving; a record that is missing,
 * unreadable, malformed or another user's gives an empty tree.
 */
export async function loadState(userName?: string | null, options: PersistenceOptions = {}): Promise<LoadResult> {
  let db: IDBDatabase;
  try {
    db = await openDatabase();
  } catch {
    return { tree: {}, persistence: null };
  }
  const persistence = createPersistenceMiddleware(options);
  const tree = await new Promise<LoadedTree>((resolve) => {
    let built: LoadedTree = {};
    let settled = false;
    const finish = (result: LoadedTree) => {
      if (settled) return;
      settled = true;
      resolve(result);
    };
    // Another connection wants to upgrade or delete: give way at once.
    db.onversionchange = () => {
      db.close();
      finish(built);
    };
    let tx: IDBTransaction;
    try {
      tx = db.transaction([STATE_STORE, REVISIONS_STORE], 'readonly');
    } catch {
      finish({});
      return;
    }
    tx.onabort = () => finish(built);
    const read = tx.objectStore(STATE_STORE).get(STATE_RECORD_KEY);
    read.onerror = (event) => {
      event.preventDefault();
      finish({});
    };
    read.onsuccess = () => {
      if (settled) return;
      const record = read.result as { accountName?: unknown } | undefined;
      if (record === undefined || record === null) return finish({});
      if (userName && typeof record === 'object' && record.accountName !== userName) return finish({});
      try {
        built = rebuildTree(record);
      } catch (error) {
        console.warn('Ignoring the saved state, which is not in the expected shape:', error);
        return finish({});
      }
      const revisions = new Map<string, Map<number, NoteRecord>>();
      const walk = tx.objectStore(REVISIONS_STORE).openCursor();
      walk.onerror = (event) => {
        event.preventDefault();
        finish(built);
      };
      walk.onsuccess = () => {
        if (settled) return;
        const cursor = walk.result;
        if (!cursor) {
          finish({ ...built, data: { ...built.data!, noteRevisions: revisions } });
          return;
        }
        if (typeof cursor.key === 'string') revisions.set(cursor.key, rebuildRevisions(cursor.value));
        cursor.continue();
      };
    };
  });
  db.close();
  return { tree, persistence };
}
