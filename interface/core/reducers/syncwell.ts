import type { ChainAction, RemoteNoteUpdate, SyncBatch } from '../actions';
import { editMap, PersistentMap, withEntry, withoutEntry } from '../persistent-map';
import { readPlatform, type PlatformFacts } from '../platform';
import type { Ghost, Ghosts, SyncwellState } from '../types';

export function initialSyncwell(platform: PlatformFacts = readPlatform()): SyncwellState {
  return {
    connectionStatus: platform.online ? 'red' : 'offline',
    ghosts: [new Map(), new Map()],
    lastSync: PersistentMap.empty(),
    lastRemoteUpdate: PersistentMap.empty(),
    syncErrors: PersistentMap.empty(),
  };
}

const stamp = withEntry<number>;
const without = withoutEntry<number>;

function setEntity(ghosts: Ghosts, bucket: string, id: string, ghost: Ghost | undefined): Ghosts {
  const entities = ghosts[1];
  const current = entities.get(bucket) ?? PersistentMap.empty<Ghost>();
  const bucketMap = ghost === undefined ? withoutEntry(current, id) : withEntry(current, id, ghost);
  // A removal from a bucket that has no map yet still gives it an (empty) one.
  if (bucketMap === current && entities.has(bucket)) return ghosts;
  return [ghosts[0], withEntry(entities, bucket, bucketMap)];
}

export function syncwellReducer(state: SyncwellState | undefined, action: ChainAction): SyncwellState {
  const s = state ?? initialSyncwell();
  const a = action as ChainAction & Record<string, unknown>;
  switch (action.type) {
    case 'CHANGE_CONNECTION_STATUS': {
      const status = a.status;
      if ((status !== 'green' && status !== 'red' && status !== 'offline') || status === s.connectionStatus) return s;
      return { ...s, connectionStatus: status };
    }
    case 'GHOST_SET_CHANGE_VERSION': {
      const bucket = String(a.bucketName);
      if (s.ghosts[0].get(bucket) === a.version && s.ghosts[0].has(bucket)) return s;
      return { ...s, ghosts: [new Map(s.ghosts[0]).set(bucket, a.version as string), s.ghosts[1]] };
    }
    case 'GHOST_SET_ENTITY': {
      if (!a.ghost || typeof a.ghost !== 'object') return s;
      const ghosts = setEntity(s.ghosts, String(a.bucketName), String(a.entityId), a.ghost as Ghost);
      return ghosts === s.ghosts ? s : { ...s, ghosts };
    }
    case 'GHOST_REMOVE_ENTITY': {
      const ghosts = setEntity(s.ghosts, String(a.bucketName), String(a.entityId), undefined);
      return ghosts === s.ghosts ? s : { ...s, ghosts };
    }
    case 'REMOTE_NOTE_UPDATE': {
      const noteId = String(a.noteId);
      const at = Date.now();
      return {
        ...s,
        lastSync: stamp(s.lastSync, noteId, at),
        lastRemoteUpdate: a.remoteInfo ? stamp(s.lastRemoteUpdate, noteId, at) : s.lastRemoteUpdate,
      };
    }
    case 'ACKNOWLEDGE_PENDING_CHANGE': {
      const id = String(a.entityId);
      return { ...s, lastSync: stamp(s.lastSync, id, Date.now()), syncErrors: without(s.syncErrors, id) };
    }
    case 'NOTE_SYNC_REFUSED': {
      const id = String(a.noteId);
      const code = Number(a.code);
      if (s.syncErrors.get(id) === code) return s;
      return { ...s, syncErrors: withEntry(s.syncErrors, id, code) };
    }
    case 'NOTE_BUCKET_REMOVE':
    case 'REMOTE_NOTE_DELETE_FOREVER': {
      const syncErrors = without(s.syncErrors, String(a.noteId));
      return syncErrors === s.syncErrors ? s : { ...s, syncErrors };
    }
    default:
      return s;
  }
}

/**
 * The actions of a sync batch applied in order, as `syncwellReducer` would
 * one by one: the ghosts of each bucket and the sync times each go into
 * their map in one edit.
 */
export function syncwellBatchReducer(s: SyncwellState, actions: SyncBatch['actions']): SyncwellState {
  const ghostsOf = new Map<string, Array<[string, Ghost]>>();
  const remote: RemoteNoteUpdate[] = [];
  for (const a of actions) {
    if (a.type === 'GHOST_SET_ENTITY' && a.ghost && typeof a.ghost === 'object') {
      const bucket = String(a.bucketName);
      const list = ghostsOf.get(bucket) ?? [];
      if (list.length === 0) ghostsOf.set(bucket, list);
      list.push([String(a.entityId), a.ghost]);
    } else if (a.type === 'REMOTE_NOTE_UPDATE') remote.push(a);
  }
  let next = s;
  if (ghostsOf.size > 0) {
    let entities = s.ghosts[1];
    for (const [bucket, list] of ghostsOf) {
      const current = entities.get(bucket) ?? PersistentMap.empty<Ghost>();
      const bucketMap = editMap(current, (draft) => {
        for (const [id, ghost] of list) draft.set(id, ghost);
      });
      if (bucketMap !== current || !entities.has(bucket)) entities = withEntry(entities, bucket, bucketMap);
    }
    if (entities !== s.ghosts[1]) next = { ...next, ghosts: [s.ghosts[0], entities] };
  }
  if (remote.length > 0) {
    const at = Date.now();
    const lastSync = editMap(next.lastSync, (draft) => {
      for (const a of remote) draft.set(String(a.noteId), at);
    });
    const lastRemoteUpdate = editMap(next.lastRemoteUpdate, (draft) => {
      for (const a of remote) if (a.remoteInfo) draft.set(String(a.noteId), at);
    });
    if (lastSync !== next.lastSync || lastRemoteUpdate !== next.lastRemoteUpdate) next = { ...next, lastSync, lastRemoteUpdate };
  }
  return next;
}
