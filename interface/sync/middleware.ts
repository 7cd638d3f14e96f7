import type { Dispatch, Middleware, MiddlewareAPI } from 'redux';
import { isSameNote, tagHash } from '../core/note-model';
import { changedKeys } from '../core/persistent-map';
import type { ChainAction } from '../core/actions';
import type { AppState, NoteRecord, TagRecord } from '../core/types';
import { syncSocketUrl } from '../account/server-url';
import { LOGOUT_KEY } from '../storage/keys';
import { stopSaving as stopSavingState } from '../storage/persistence';
import type { Bucket } from './bucket';
import type { Change } from './channel';
import { Client, type SocketConstructor } from './client';
import type { ObjectDiff } from './json-diff';
import { createLogger, isLoggingEnabled } from './logger';
import { IndexWrites } from './index-writes';
import type { Ghost, GhostStore, ObjectData, ObjectRecord, ObjectStore } from './stores';

export const UNSYNCED_UNLOAD_MESSAGE = 'There are unsynchronized changes - do you want to logout and lose those changes?';

/** Delays, in milliseconds. */
export const NOTE_EDIT_DELAY = 2000;
export const NOTE_ACTION_DELAY = 10;
export const TAG_DELAY = 20;
const NEW_TAG_DELAY = 10;
const REMOVE_DELAY = 10;
const IDLE_RECHECK = 10_000;
const REVISION_PRELOAD_DELAY = 250;
// Revisions of a longer note are fetched only when the revisions view asks for them.
export const PRELOAD_MAX_CHARS = 50_000;
const STATUS_CHECK_INTERVAL = 1000;
const SILENCE_BEFORE_RED = 8000;

export interface SyncMiddlewareOptions {
  accessToken: string;
  /**
   * The stored token, read before each reconnection: a password change made on
   * this device replaces it, and the old one no longer opens a session.
   */
  readAccessToken?: () => string | null;
  /** The signed-in user name (the account's name arrives with the first acceptance). */
  username?: string | null;
  /** The sign-out procedure of start-up: wipes local data and reloads. */
  onSignOut: () => void | Promise<void>;
  /** The WebSocket endpoint; by default the one of the stored server address. */
  url?: string;
  /** The WebSocket constructor; the page's own by default. */
  WebSocket?: SocketConstructor;
  /** Stops state persistence; the storage module's switch by default. */
  stopSaving?: () => void;
  /** The window whose events (online, offline, storage, beforeunload) the bridge follows. */
  window?: EventTarget;
  /** Reports the engine's network state; `navigator.onLine` by default. */
  isOnline?: () => boolean;
  /** Local storage for the sign-out announcement; the page's by default. */
  storage?: Pick<Storage, 'setItem'>;
}

type Api = MiddlewareAPI<Dispatch, AppState>;

const bridgeLog = createLogger('syncwell-middleware');

// The engine reports failures as events; a failed promise here is only logged.
const quietly = (work: Promise<unknown>) => void work.catch((error: unknown) => bridgeLog('sync operation failed:', error));

/** Unsynchronised: no ghost, or not the same note as the ghost's data. */
export function unsyncedNoteIds(state: AppState): string[] {
  const ghosts = state.syncwell.ghosts[1].get('note');
  const ids: string[] = [];
  for (const [id, note] of state.data.notes) {
    const ghost = ghosts?.get(id);
    if (!ghost || !isSameNote(note, ghost.data as Partial<NoteRecord>)) ids.push(id);
  }
  return ids;
}

/** Per bucket: objects waiting to be touched, each with its deadline, and one timer. */
export class SyncScheduler {
  readonly waiting = new Map<string, number>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly log;

  constructor(
    readonly bucket: Bucket,
    private readonly isOnline: () => boolean,
  ) {
    this.log = createLogger('bucket-queue:' + bucket.name);
    this.rearm();
  }

  add(id: string, deadline: number): void {
    const waiting = this.waiting.get(id);
    // An earlier deadline already waiting wins; a waiting object keeps its place.
    if (waiting === undefined || deadline < waiting) this.waiting.set(id, deadline);
    this.rearm();
    if (isLoggingEnabled('bucket-queue:' + this.bucket.name)) this.log('scheduled', id, 'for', new Date(deadline).toLocaleString());
  }

  touchIn(id: string, ms: number): void {
    this.add(id, Date.now() + ms);
  }

  rearm(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.bucket.isIndexing || !this.isOnline()) {
      this.timer = setTimeout(() => this.run(), IDLE_RECHECK);
      return;
    }
    let earliest = Infinity;
    for (const deadline of this.waiting.values()) if (deadline < earliest) earliest = deadline;
    if (earliest === Infinity) return;
    this.timer = setTimeout(() => this.run(), Math.max(0, earliest - Date.now()));
  }

  stop(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private run(): void {
    this.timer = undefined;
    if (this.bucket.isIndexing) {
      this.log('skipping processing run because bucket is indexing');
    } else if (!this.isOnline()) {
      this.log('skipping processing run because browser is offline');
    } else {
      const now = Date.now();
      for (const [id, deadline] of this.waiting) {
        if (deadline > now) continue;
        this.waiting.delete(id);
        this.log('telling bucket to sync ' + id);
        this.bucket.touch(id).then(
          () => this.log("sync'd " + id),
          (error: unknown) => this.log('touch of ' + id + ' failed:', error),
        );
        break;
      }
    }
    this.rearm();
  }
}

/** What the middleware keeps while the interface runs; `close` releases it (tests, tools). */
export interface SyncBridge {
  client: Client;
  buckets: { note: Bucket; tag: Bucket; preferences: Bucket };
  schedulers: { note: SyncScheduler; tag: SyncScheduler; preferences: SyncScheduler };
  /** Ends the client and releases timers and listeners. */
  close(): void;
}

export type SyncMiddleware = Middleware<object, AppState, Dispatch> & {
  /** Set once the store has made the middleware. */
  readonly bridge: SyncBridge | null;
};

function ghostStore(api: Api, bucketName: string, notes: IndexWrites): GhostStore {
  const bucketGhosts = () => api.getState().syncwell.ghosts[1].get(bucketName);
  const isNote = bucketName === 'note';
  const find = (id: string) => (isNote ? notes.ghost(id) : (bucketGhosts()?.get(id) as Ghost | undefined));
  const get = (id: string): Ghost => find(id) ?? { key: id, data: {} };
  // Note writes go after the index's collected ones.
  const dispatch = isNote ? (action: ChainAction) => notes.dispatch(action) : api.dispatch;
  return {
    getChangeVersion: async () => api.getState().syncwell.ghosts[0].get(bucketName),
    setChangeVersion: async (version) => {
      dispatch({ type: 'GHOST_SET_CHANGE_VERSION', bucketName, version });
    },
    get: async (id) => get(id),
    put: async (id, version, data) => {
      const ghost = { key: id, data, version };
      if (isNote) notes.putGhost(ghost);
      else api.dispatch({ type: 'GHOST_SET_ENTITY', bucketName, entityId: id, ghost });
      return ghost;
    },
    remove: async (id) => {
      const ghost = find(id);
      dispatch({ type: 'GHOST_REMOVE_ENTITY', bucketName, entityId: id });
      return ghost;
    },
    eachGhost: async (visit) => {
      if (isNote) notes.flush();
      for (const ghost of bucketGhosts()?.values() ?? []) visit(ghost as Ghost);
    },
  };
}

function objectStore(api: Api, bucketName: string, notes: IndexWrites): ObjectStore {
  const read = (id: string): ObjectData | undefined => {
    const data = api.getState().data;
    if (bucketName === 'note') return notes.note(id);
    if (bucketName === 'tag') return data.tags.get(id) as ObjectData | undefined;
    return data.preferences.get(id) as ObjectData | undefined;
  };
  return {
    get: async (id): Promise<ObjectRecord> => ({ id, data: read(id) }),
    update: async (id, data, isIndexing) => {
      if (bucketName === 'note') notes.putNote(id, data, isIndexing);
      else if (bucketName === 'tag') api.dispatch({ type: 'TAG_BUCKET_UPDATE', tagHash: id, tag: data, isIndexing });
      else api.dispatch({ type: 'PREFERENCES_BUCKET_UPDATE', id, data, isIndexing });
      return { id, data };
    },
    remove: async (id) => {
      if (bucketName === 'note') notes.dispatch({ type: 'NOTE_BUCKET_REMOVE', noteId: id });
      else if (bucketName === 'tag') api.dispatch({ type: 'TAG_BUCKET_REMOVE', tagHash: id });
      else api.dispatch({ type: 'PREFERENCES_BUCKET_REMOVE', id });
    },
  };
}

const remoteInfo = (original: ObjectData | undefined, patch: ObjectDiff | undefined, isIndexing: boolean) =>
  original && patch ? { remoteInfo: { original, patch, isIndexing } } : {};

function defaultOnline(): boolean {
  const nav = (globalThis as { navigator?: { onLine?: boolean } }).navigator;
  return nav?.onLine !== false;
}

/**
 * The bridge between the state tree and the sync engine. Made once per
 * signed-in start; the store places it after the other middleware and before
 * persistence.
 */
export function createSyncMiddleware(options: SyncMiddlewareOptions): SyncMiddleware {
  let bridge: SyncBridge | null = null;

  const middleware = ((api: Api) => {
    const isOnline = options.isOnline ?? defaultOnline;
    const win: EventTarget | undefined = options.window ?? (typeof window !== 'undefined' ? window : undefined);
    const stopSaving = options.stopSaving ?? stopSavingState;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number, fn: () => void) => {
      const t = setTimeout(() => {
        timers.delete(t);
        fn();
      }, ms);
      timers.add(t);
    };
    let signedOut = false;

    // 1. The client, with stores over the state tree.
    const noteWrites = new IndexWrites(api);
    const client = new Client('quillet', options.accessToken, {
      url: options.url ?? syncSocketUrl(),
      ghostStoreProvider: (name) => ghostStore(api, name, noteWrites),
      objectStoreProvider: (name) => objectStore(api, name, noteWrites),
      WebSocket: options.WebSocket,
    });

    client.on('reconnect', () => {
      const token = options.readAccessToken?.();
      if (token && token !== client.accessToken) client.useAccessToken(token);
    });

    const signOut = () => {
      if (signedOut) return;
      signedOut = true;
      close();
      void options.onSignOut();
    };
    const signOutSequence = () => {
      stopSaving();
      try {
        (options.storage ?? globalThis.localStorage)?.setItem(LOGOUT_KEY, String(Math.random()));
      } catch {
        // other windows then stay signed in until their next start
      }
      signOut();
    };

    // 2. A refused token signs out; the first acceptance names the account.
    client.on('unauthorized', () => {
      bridgeLog('token refused; signing out');
      // Nothing may be saved after the wipe that follows.
      stopSaving();
      signOut();
    });
    let named = false;
    client.on('message', (text: string) => {
      if (named || !text.startsWith('0:auth:')) return;
      const accountName = text.slice('0:auth:'.length);
      try {
        JSON.parse(accountName);
        return; // a refusal, not a name
      } catch {
        // a plain account name
      }
      named = true;
      api.dispatch({ type: 'setAccountName', accountName });
      bridgeLog('authenticated: ' + accountName);
    });

    // 3. Connection status.
    let lastMessage = 0;
    const setStatus = (status: 'green' | 'red' | 'offline') => {
      if (api.getState().syncwell.connectionStatus !== status) api.dispatch({ type: 'CHANGE_CONNECTION_STATUS', status });
    };
    client.on('message', () => {
      lastMessage = Date.now();
      setStatus('green');
    });
    client.on('disconnect', () => setStatus(isOnline() ? 'red' : 'offline'));
    let statusTimer: ReturnType<typeof setTimeout> | undefined;
    const checkStatus = () => {
      if (api.getState().syncwell.connectionStatus === 'green' && Date.now() - lastMessage > SILENCE_BEFORE_RED) setStatus('red');
      statusTimer = setTimeout(checkStatus, STATUS_CHECK_INTERVAL);
    };
    statusTimer = setTimeout(checkStatus, STATUS_CHECK_INTERVAL);

    const onBeforeUnload = (event: Event) => {
      if (unsyncedNoteIds(api.getState()).length === 0) return;
      event.preventDefault();
      try {
        // older engines show the prompt only when a return value is set
        (event as BeforeUnloadEvent).returnValue = UNSYNCED_UNLOAD_MESSAGE;
      } catch {
        // a read-only return value: cancelling is enough
      }
      return UNSYNCED_UNLOAD_MESSAGE;
    };

    // 4. Buckets, in channel order, and their events.
    const note = client.bucket('note');
    const tag = client.bucket('tag');
    const preferences = client.bucket('preferences');
    note.channel.on('indexingStateChange', (indexing: boolean) => {
      if (!indexing) noteWrites.flush(false);
      noteWrites.active = indexing;
    });
    note.channel.on('update', (id: string, data: ObjectData, original?: ObjectData, patch?: ObjectDiff, isIndexing = false) =>
      noteWrites.remoteUpdate({ type: 'REMOTE_NOTE_UPDATE', noteId: id, note: data as NoteRecord, ...remoteInfo(original, patch, isIndexing) }),
    );
    note.channel.on('remove', (id: string) => noteWrites.dispatch({ type: 'REMOTE_NOTE_DELETE_FOREVER', noteId: id }));
    note.channel.localQueue.on('send', (change: Change) =>
      noteWrites.dispatch({ type: 'SUBMIT_PENDING_CHANGE', entityId: change.id, ccid: change.ccid }),
    );
    note.channel.on('acknowledge', (id: string, change: Change) =>
      noteWrites.dispatch({ type: 'ACKNOWLEDGE_PENDING_CHANGE', entityId: id, ccid: change.ccid }),
    );
    note.channel.on('refused', (id: string, code: number) => noteWrites.dispatch({ type: 'NOTE_SYNC_REFUSED', noteId: id, code }));
    tag.channel.on('update', (id: string, data: ObjectData, original?: ObjectData, patch?: ObjectDiff, isIndexing = false) =>
      api.dispatch({ type: 'REMOTE_TAG_UPDATE', tagHash: id, tag: data as TagRecord, ...remoteInfo(original, patch, isIndexing) }),
    );
    tag.channel.on('remove', (id: string) => api.dispatch({ type: 'REMOTE_TAG_DELETE', tagHash: id }));

    // 5. Schedulers.
    const schedulers = {
      note: new SyncScheduler(note, isOnline),
      tag: new SyncScheduler(tag, isOnline),
      preferences: new SyncScheduler(preferences, isOnline),
    };
    for (const s of Object.values(schedulers)) s.bucket.on('index', () => s.rearm());
    // Notes left unsynchronised by an earlier run, or kept through an index
    // (a server restored from a backup lacks them), go out once the bucket is current.
    note.on('index', () => {
      for (const id of unsyncedNoteIds(api.getState())) schedulers.note.touchIn(id, NOTE_ACTION_DELAY);
    });

    // 6. Window events.
    const onOnline = () => {
      if (api.getState().syncwell.connectionStatus === 'offline') setStatus('red');
      for (const s of Object.values(schedulers)) s.rearm();
    };
    const onOffline = () => setStatus('offline');
    const onStorage = (event: Event) => {
      if ((event as StorageEvent).key !== LOGOUT_KEY) return;
      stopSaving();
      signOut();
    };
    win?.addEventListener('beforeunload', onBeforeUnload);
    win?.addEventListener('online', onOnline);
    win?.addEventListener('offline', onOffline);
    win?.addEventListener('storage', onStorage);

    function close() {
      client.end();
      noteWrites.discard();
      clearTimeout(statusTimer);
      for (const t of timers) clearTimeout(t);
      timers.clear();
      for (const s of Object.values(schedulers)) s.stop();
      win?.removeEventListener('beforeunload', onBeforeUnload);
      win?.removeEventListener('online', onOnline);
      win?.removeEventListener('offline', onOffline);
      win?.removeEventListener('storage', onStorage);
    }

    bridge = { client, buckets: { note, tag, preferences }, schedulers, close };

    const fetchRevisions = (noteId: string) => {
      void note.getRevisions(noteId).then((revisions) => {
        if (signedOut) return;
        const ascending = revisions
          .slice()
          .sort((a, b) => a.version - b.version)
          .map((r) => [r.version, r.data as NoteRecord] as [number, NoteRecord]);
        api.dispatch({ type: 'LOAD_REVISIONS', noteId, revisions: ascending });
      });
    };
    const preloaded = new Set<string>();
    const preloadRevisions = (action: Record<string, unknown>, after: AppState) => {
      const meta = action.meta as { nextNoteToOpen?: string | null } | undefined;
      const noteId = (action.noteId as string | undefined) ?? meta?.nextNoteToOpen ?? after.ui.openedNote;
      if (!noteId || preloaded.has(noteId)) return;
      const stored = after.data.noteRevisions.get(noteId);
      if (stored && stored.size > 0) return;
      if ((after.data.notes.get(noteId)?.content.length ?? 0) > PRELOAD_MAX_CHARS) return;
      preloaded.add(noteId);
      later(REVISION_PRELOAD_DELAY, () => {
        if (api.getState().ui.openedNote === noteId) fetchRevisions(noteId);
      });
    };
    const replacedNotes = (before: AppState, after: AppState) => changedKeys(before.data.notes, after.data.notes);
    const newTagsOf = (noteRecord: unknown, before: AppState) => {
      const tags = (noteRecord as { tags?: unknown } | undefined)?.tags;
      return Array.isArray(tags) ? tags.map((t) => tagHash(String(t))).filter((h) => !before.data.tags.has(h)) : [];
    };

    return (next: Dispatch) => (action: unknown) => {
      const before = api.getState();
      const result = next(action as Parameters<Dispatch>[0]);
      if (signedOut) return result;
      const after = api.getState();
      const a = action as Record<string, unknown> & { type: string };
      const noteId = a.noteId as string;
      switch (a.type) {
        case 'ADD_NOTE_TAG':
          if (!before.data.tags.has(tagHash(String(a.tagName)))) schedulers.tag.touchIn(tagHash(String(a.tagName)), TAG_DELAY);
          schedulers.note.touchIn(noteId, NOTE_EDIT_DELAY);
          break;
        case 'REMOVE_NOTE_TAG':
        case 'CREATE_NOTE_WITH_ID':
        case 'EDIT_NOTE':
          schedulers.note.touchIn(noteId, NOTE_EDIT_DELAY);
          break;
        case 'FILTER_NOTES':
        case 'OPEN_NOTE':
        case 'SELECT_NOTE':
          preloadRevisions(a, after);
          break;
        case 'REVISIONS_TOGGLE':
          if (after.ui.showRevisions && after.ui.openedNote) fetchRevisions(after.ui.openedNote);
          break;
        // A note made or first opened in this run had no history at its preload;
        // opening the actions panel asks again so "History…" can be offered.
        case 'NOTE_ACTIONS_TOGGLE':
          if (after.ui.showNoteActions && after.ui.openedNote) fetchRevisions(after.ui.openedNote);
          break;
        case 'RESTORE_NOTE_REVISION':
        case 'IMPORT_NOTE_WITH_ID':
          for (const hash of newTagsOf(a.note, before)) schedulers.tag.touchIn(hash, NEW_TAG_DELAY);
          schedulers.note.touchIn(noteId, NOTE_ACTION_DELAY);
          break;
        case 'MARKDOWN_NOTE':
        case 'PIN_NOTE':
        case 'PUBLISH_NOTE':
        case 'RESTORE_NOTE':
        case 'TRASH_NOTE':
          schedulers.note.touchIn(noteId, NOTE_ACTION_DELAY);
          break;
        case 'DELETE_NOTE_FOREVER':
          later(REMOVE_DELAY, () => quietly(note.remove(noteId)));
          break;
        case 'RENAME_TAG': {
          const oldHash = tagHash(String(a.oldTagName));
          const newHash = tagHash(String(a.newTagName));
          if (oldHash !== newHash) later(REMOVE_DELAY, () => quietly(tag.remove(oldHash)));
          for (const id of replacedNotes(before, after)) schedulers.note.touchIn(id, NOTE_EDIT_DELAY);
          schedulers.tag.touchIn(newHash, TAG_DELAY);
          break;
        }
        case 'REORDER_TAG':
          for (const hash of after.data.tags.keys()) schedulers.tag.touchIn(hash, TAG_DELAY);
          break;
        case 'TRASH_TAG':
          quietly(tag.remove(tagHash(String(a.tagName))));
          for (const id of replacedNotes(before, after)) schedulers.note.touchIn(id, NOTE_EDIT_DELAY);
          break;
        case 'LOGOUT': {
          const unsynced = unsyncedNoteIds(after);
          const now = Date.now();
          for (const id of unsynced) schedulers.note.add(id, now);
          if (unsynced.length > 0) api.dispatch({ type: 'SHOW_DIALOG', name: 'LOGOUT-CONFIRMATION' });
          else signOutSequence();
          break;
        }
        case 'REALLY_LOG_OUT':
          signOutSequence();
          break;
      }
      return result;
    };
  }) as SyncMiddleware;

  Object.defineProperty(middleware, 'bridge', { get: () => bridge });
  return middleware;
}
