// The one record under "state": the saved parts of the tree, maps as lists of pairs.
import { persistent } from '../core/persistent-map';
import type { AppState, Ghost, NoteRecord, PreferencesRecord, TagRecord } from '../core/types';

export interface StateRecord {
  accountName: string | null;
  notes: Array<[string, NoteRecord]>;
  noteTags: Array<[string, string[]]>;
  preferences: Array<[string, PreferencesRecord]>;
  tags: Array<[string, TagRecord]>;
  cvs: Array<[string, string]>;
  ghosts: Array<[string, ReadonlyMap<string, Ghost>]>;
  lastRemoteUpdate: Array<[string, number]>;
  lastSync: Array<[string, number]>;
}

export function buildStateRecord(state: AppState): StateRecord {
  return {
    accountName: state.settings.accountName,
    notes: [...state.data.notes],
    noteTags: [...state.data.noteTags].map(([hash, ids]) => [hash, [...ids]]),
    preferences: [...state.data.preferences],
    tags: [...state.data.tags],
    cvs: [...state.syncwell.ghosts[0]],
    // Stored as the engine's own Map, whatever kind of map the tree holds.
    ghosts: [...state.syncwell.ghosts[1]].map(([bucket, ghosts]) => [bucket, new Map(ghosts)]),
    lastRemoteUpdate: [...state.syncwell.lastRemoteUpdate],
    lastSync: [...state.syncwell.lastSync],
  };
}

/** What Load hands to store creation: only the restored slices and fields. */
export interface LoadedTree {
  data?: Pick<AppState['data'], 'notes' | 'tags' | 'noteTags'> & Partial<Pick<AppState['data'], 'preferences' | 'noteRevisions'>>;
  settings?: { accountName: string | null };
  syncwell?: Pick<AppState['syncwell'], 'ghosts' | 'lastSync' | 'lastRemoteUpdate'>;
}

class BadRecord extends Error {}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A list of [text key, value] pairs into a map, each value checked. */
function pairs<V>(value: unknown, field: string, check: (v: unknown) => V): Map<string, V> {
  const map = new Map<string, V>();
  if (value instanceof Map) {
    for (const [k, v] of value) {
      if (typeof k !== 'string') throw new BadRecord(`${field}: key is not text`);
      map.set(k, check(v));
    }
    return map;
  }
  if (!Array.isArray(value)) throw new BadRecord(`${field}: not a list`);
  for (const pair of value) {
    if (!Array.isArray(pair) || pair.length < 2 || typeof pair[0] !== 'string') throw new BadRecord(`${field}: not a key-value pair`);
    map.set(pair[0], check(pair[1]));
  }
  return map;
}

const object = <T>(v: unknown): T => {
  if (!isObject(v)) throw new BadRecord('value is not a record');
  return v as T;
};
const number = (v: unknown): number => {
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new BadRecord('value is not a number');
  return v;
};
const text = (v: unknown): string => {
  if (typeof v !== 'string') throw new BadRecord('value is not text');
  return v;
};
const idSet = (v: unknown): Set<string> => {
  if (!Array.isArray(v) && !(v instanceof Set)) throw new BadRecord('note ids are not a list');
  return new Set([...v].map(text));
};
const ghostMap = (v: unknown): ReadonlyMap<string, Ghost> => persistent(pairs(v, 'ghost', object<Ghost>));

function note(v: unknown): NoteRecord {
  const n = object<NoteRecord>(v);
  if (n.content !== undefined && typeof n.content !== 'string') throw new BadRecord('note content is not text');
  return n;
}

/** Rebuilds the tree from a stored record; throws on a record of the wrong shape. */
export function rebuildTree(record: unknown): LoadedTree {
  if (!isObject(record)) throw new BadRecord('state record is not a record');
  const accountName = record.accountName;
  if (accountName !== null && accountName !== undefined && typeof accountName !== 'string') throw new BadRecord('accountName');
  const cvs = pairs(record.cvs ?? [], 'cvs', text);
  const ghosts = pairs(record.ghosts ?? [], 'ghosts', ghostMap);
  const data: NonNullable<LoadedTree['data']> & { preferences?: Map<string, PreferencesRecord> } = {
    notes: persistent(pairs(record.notes, 'notes', note)),
    tags: pairs(record.tags, 'tags', object<TagRecord>),
    noteTags: pairs(record.noteTags ?? [], 'noteTags', idSet),
  };
  if ('preferences' in record && record.preferences !== undefined) {
    data.preferences = pairs(record.preferences, 'preferences', object<PreferencesRecord>);
  } else {
    // Without stored preferences, forget their sync position so they are fetched afresh.
    cvs.delete('preferences');
    ghosts.delete('preferences');
  }
  return {
    data,
    settings: { accountName: accountName ?? null },
    syncwell: {
      ghosts: [cvs, ghosts],
      lastRemoteUpdate: persistent(pairs(record.lastRemoteUpdate ?? [], 'lastRemoteUpdate', number)),
      lastSync: persistent(pairs(record.lastSync ?? [], 'lastSync', number)),
    },
  };
}

/** A revisions record: [version, note] pairs in ascending version order. */
export function rebuildRevisions(value: unknown): Map<number, NoteRecord> {
  const versions = new Map<number, NoteRecord>();
  if (!Array.isArray(value)) return versions;
  const sorted = value
    .filter((p): p is [number, NoteRecord] => Array.isArray(p) && typeof p[0] === 'number' && isObject(p[1]))
    .sort((a, b) => a[0] - b[0]);
  for (const [version, n] of sorted) versions.set(version, n);
  return versions;
}
