import { DATABASE_NAME, DATABASE_VERSION, REVISIONS_STORE, STATE_STORE } from './keys';

function factory(): IDBFactory {
  const f = (globalThis as { indexedDB?: IDBFactory }).indexedDB;
  if (!f) throw new Error('no indexed database in this engine');
  return f;
}

/**
 * Opens the local database, creating the two stores when missing. Fails when
 * the engine reports an error or another connection blocks the upgrade. The
 * connection closes itself when another one wants to change or delete the
 * database, so sign-out's wipe is never held up by us.
 */
export function openDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory().open(DATABASE_NAME, DATABASE_VERSION);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const name of [STATE_STORE, REVISIONS_STORE]) {
        if (!db.objectStoreNames.contains(name)) db.createObjectStore(name);
      }
    };
    let failed = false;
    request.onblocked = () => {
      failed = true;
      reject(new Error('database open blocked by another connection'));
    };
    request.onerror = () => reject(request.error ?? new Error('database open failed'));
    request.onsuccess = () => {
      const db = request.result;
      // An open we already gave up on must not linger and block others.
      if (failed) {
        db.close();
        return;
      }
      db.onversionchange = () => db.close();
      resolve(db);
    };
  });
}

/** Deletes one database; settles when the engine reports an outcome, or after `patience` ms of being blocked. */
export function deleteDatabase(name: string, patience = 3000): Promise<void> {
  return new Promise((resolve) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory().deleteDatabase(name);
    } catch {
      resolve();
      return;
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const done = () => {
      if (timer !== undefined) clearTimeout(timer);
      resolve();
    };
    request.onsuccess = done;
    request.onerror = done;
    request.onblocked = () => {
      timer ??= setTimeout(done, patience);
    };
  });
}

/** Resolves when a transaction commits; rejects when it fails or aborts. */
export function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error('transaction failed'));
    tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
  });
}
