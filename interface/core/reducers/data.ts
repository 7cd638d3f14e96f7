import type { ChainAction, SyncBatch } from '../actions';
import { addTagName, defaultNote, nowSeconds, removeTagName, setSystemTag, tagHash } from '../note-model';
import { editMap, persistent, PersistentMap, withEntry, withoutEntry } from '../persistent-map';
import type { DataState, NoteId, NoteRecord, TagHash, TagRecord } from '../types';

export const initialData: DataState = {
  notes: PersistentMap.empty(),
  noteRevisions: PersistentMap.empty(),
  noteTags: new Map(),
  preferences: new Map(),
  tags: new Map(),
};

function touched(note: NoteRecord, changes: Partial<NoteRecord> = {}): NoteRecord {
  return { ...note, ...changes, modificationDate: nowSeconds() };
}

function tagList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((t): t is string => typeof t === 'string') : [];
}

/** Tag records for names that have none yet. */
function withTagRecords(tags: DataState['tags'], names: readonly string[]): DataState['tags'] {
  let next: Map<TagHash, TagRecord> | null = null;
  for (const name of names) {
    const hash = tagHash(name);
    if ((next ?? tags).has(hash)) continue;
    next ??= new Map(tags);
    next.set(hash, { name });
  }
  return next ?? tags;
}

/** Existing index entries gain or lose the note by whether its tags carry them; none are created. */
function withNoteTagIndex(index: DataState['noteTags'], noteId: NoteId, names: readonly string[]): DataState['noteTags'] {
  const hashes = new Set(names.map(tagHash));
  let next: Map<TagHash, ReadonlySet<NoteId>> | null = null;
  for (const [hash, ids] of index) {
    const want = hashes.has(hash);
    if (want === ids.has(noteId)) continue;
    const changed = new Set(ids);
    if (want) changed.add(noteId);
    else changed.delete(noteId);
    next ??= new Map(index);
    next.set(hash, changed);
  }
  return next ?? index;
}

function withTagsOf(state: DataState, noteId: NoteId, value: unknown): DataState {
  if (!Array.isArray(value) || value.length === 0) return state;
  const names = tagList(value);
  const tags = withTagRecords(state.tags, names);
  const noteTags = withNoteTagIndex(state.noteTags, noteId, names);
  return tags === state.tags && noteTags === state.noteTags ? state : { ...state, tags, noteTags };
}

function setNote(state: DataState, noteId: NoteId, note: NoteRecord): DataState {
  const notes = withEntry(state.notes, noteId, note);
  return notes === state.notes ? state : { ...state, notes };
}

function removeNote(state: DataState, noteId: NoteId): DataState {
  const notes = withoutEntry(state.notes, noteId);
  return notes === state.notes ? state : { ...state, notes };
}

function removeTag(state: DataState, hash: TagHash): DataState {
  const tags = withoutEntry(state.tags, hash);
  const noteTags = withoutEntry(state.noteTags, hash);
  return tags === state.tags && noteTags === state.noteTags ? state : { ...state, tags, noteTags };
}

function toggleSystemTag(state: DataState, noteId: NoteId, tag: string, on: boolean): DataState {
  const note = state.notes.get(noteId);
  if (!note) return state;
  const current = tagList(note.systemTags);
  if (current.includes(tag) === Boolean(on)) return state;
  return setNote(state, noteId, touched(note, { systemTags: [...setSystemTag(current, tag, Boolean(on))] }));
}

/** Replaces every note the function maps to a new record. */
function mapNotes(state: DataState, fn: (note: NoteRecord) => NoteRecord | null): DataState {
  let next: PersistentMap<NoteRecord> | null = null;
  for (const [id, note] of state.notes) {
    const changed = fn(note);
    if (!changed) continue;
    next = (next ?? persistent(state.notes)).set(id, changed);
  }
  return next ? { ...state, notes: next } : state;
}

/** The new tag list of a note when tag O is renamed to `newName` (hash N). */
export function renamedTagList(list: readonly string[], oldHash: TagHash, newHash: TagHash, newName: string): string[] {
  const met = new Set<TagHash>();
  const out: string[] = [];
  let placed = false;
  for (const name of list) {
    const hash = tagHash(name);
    if (met.has(hash)) continue;
    met.add(hash);
    if (hash !== oldHash) {
      out.push(name);
      if (hash === newHash) placed = true;
    }
    if (!placed) {
      out.push(newName);
      placed = true;
      met.add(newHash);
    }
  }
  return out;
}

/**
 * The map with the entry of `oldKey` replaced by `newKey` in the same place
 * (any other entry of `newKey` dropped), so a renamed tag keeps its place
 * among tags that were never reordered.
 */
function replaceKey<K, V>(map: ReadonlyMap<K, V>, oldKey: K, newKey: K, value: V): ReadonlyMap<K, V> {
  const next = new Map<K, V>();
  for (const [key, v] of map) {
    if (key === oldKey) next.set(newKey, value);
    else if (key !== newKey) next.set(key, v);
  }
  return next;
}

function renameTag(state: DataState, oldName: string, newName: string): DataState {
  const oldHash = tagHash(oldName);
  const newHash = tagHash(newName);
  const record: Partial<TagRecord> = state.tags.get(oldHash) ?? {};
  if (oldHash === newHash && state.tags.has(oldHash) && record.name === newName) return state;
  const renamed = { ...record, name: newName };
  const tags = state.tags.has(oldHash) ? replaceKey(state.tags, oldHash, newHash, renamed) : withEntry(state.tags, newHash, renamed);
  let next: DataState = { ...state, tags };
  if (oldHash !== newHash) {
    next = mapNotes(next, (note) => {
      const list = tagList(note.tags);
      if (!list.some((t) => { const h = tagHash(t); return h === oldHash || h === newHash; })) return null;
      return touched(note, { tags: renamedTagList(list, oldHash, newHash, newName) });
    });
  }
  return next;
}

function reorderTag(state: DataState, name: string, newIndex: number): DataState {
  const moved = tagHash(name);
  const record = state.tags.get(moved);
  if (!record) return state;
  const others = [...state.tags].filter(([hash]) => hash !== moved);
  const indexed = others.filter(([, t]) => typeof t.index === 'number').sort(([, a], [, b]) => (a.index as number) - (b.index as number));
  const rest = others.filter(([, t]) => typeof t.index !== 'number');
  const wanted = new Map<TagHash, number>();
  [...indexed, ...rest].forEach(([hash], p) => wanted.set(hash, p < newIndex ? p : p + 1));
  wanted.set(moved, newIndex);
  let next: Map<TagHash, TagRecord> | null = null;
  for (const [hash, tag] of state.tags) {
    const index = wanted.get(hash)!;
    if (tag.index === index) continue;
    next ??= new Map(state.tags);
    next.set(hash, { ...tag, index });
  }
  return next ? { ...state, tags: next } : state;
}

function trashTag(state: DataState, name: string): DataState {
  const hash = tagHash(name);
  if (!state.tags.has(hash)) return state;
  const next = mapNotes(state, (note) => {
    const list = tagList(note.tags);
    const kept = list.filter((t) => tagHash(t) !== hash);
    return kept.length === list.length ? null : touched(note, { tags: kept });
  });
  return removeTag(next, hash);
}

function loadRevisions(state: DataState, noteId: NoteId, revisions: unknown): DataState {
  if (!Array.isArray(revisions) || revisions.length === 0) return state;
  const current = state.noteRevisions.get(noteId);
  const versions = new Map(current ?? []);
  for (const pair of revisions) {
    if (Array.isArray(pair) && typeof pair[0] === 'number' && pair[1] && typeof pair[1] === 'object') versions.set(pair[0], pair[1]);
  }
  return { ...state, noteRevisions: withEntry(state.noteRevisions, noteId, versions) };
}

export function dataReducer(state: DataState = initialData, action: ChainAction): DataState {
  const a = action as ChainAction & Record<string, unknown>;
  switch (action.type) {
    case 'CREATE_NOTE_WITH_ID': {
      const note = { ...defaultNote(), ...((a.note as Partial<NoteRecord> | undefined) ?? {}) } as NoteRecord;
      return setNote(state, a.noteId as NoteId, note);
    }
    case 'EDIT_NOTE': {
      const noteId = a.noteId as NoteId;
      const changes = (a.changes as Partial<NoteRecord> | undefined) ?? {};
      const note = touched(state.notes.get(noteId) ?? defaultNote(), changes);
      return withTagsOf(setNote(state, noteId, note), noteId, changes.tags);
    }
    case 'IMPORT_NOTE_WITH_ID': {
      const noteId = a.noteId as NoteId;
      const note = a.note as NoteRecord;
      if (!note || typeof note !== 'object') return state;
      return withTagsOf(setNote(state, noteId, note), noteId, note.tags);
    }
    case 'MARKDOWN_NOTE':
      return toggleSystemTag(state, a.noteId as NoteId, 'markdown', Boolean(a.shouldEnableMarkdown));
    case 'PIN_NOTE':
      return toggleSystemTag(state, a.noteId as NoteId, 'pinned', Boolean(a.shouldPin));
    case 'PUBLISH_NOTE':
      return toggleSystemTag(state, a.noteId as NoteId, 'published', Boolean(a.shouldPublish));
    case 'TRASH_NOTE':
    case 'RESTORE_NOTE': {
      const note = state.notes.get(a.noteId as NoteId);
      if (!note) return state;
      return setNote(state, a.noteId as NoteId, touched(note, { deleted: action.type === 'TRASH_NOTE' }));
    }
    case 'DELETE_NOTE_FOREVER':
    case 'NOTE_BUCKET_REMOVE':
    case 'REMOTE_NOTE_DELETE_FOREVER':
      return removeNote(state, a.noteId as NoteId);
    case 'ADD_NOTE_TAG': {
      const noteId = a.noteId as NoteId;
      const name = String(a.tagName ?? '');
      const note = state.notes.get(noteId);
      if (!note || name === '') return state;
      const list = tagList(note.tags);
      const added = addTagName(list, name);
      let next = added === list ? state : setNote(state, noteId, touched(note, { tags: [...added] }));
      const tags = withTagRecords(next.tags, [name]);
      if (tags !== next.tags) next = { ...next, tags };
      return next;
    }
    case 'REMOVE_NOTE_TAG': {
      const noteId = a.noteId as NoteId;
      const note = state.notes.get(noteId);
      if (!note) return state;
      const list = tagList(note.tags);
      const removed = removeTagName(list, String(a.tagName ?? ''));
      return removed === list ? state : setNote(state, noteId, touched(note, { tags: [...removed] }));
    }
    case 'RENAME_TAG':
      if (typeof a.oldTagName !== 'string' || typeof a.newTagName !== 'string' || a.newTagName === '') return state;
      return renameTag(state, a.oldTagName, a.newTagName);
    case 'REORDER_TAG':
      if (typeof a.newIndex !== 'number' || !Number.isFinite(a.newIndex)) return state;
      return reorderTag(state, String(a.tagName ?? ''), a.newIndex);
    case 'TRASH_TAG':
      return trashTag(state, String(a.tagName ?? ''));
    case 'LOAD_REVISIONS':
      return loadRevisions(state, a.noteId as NoteId, a.revisions);
    case 'RESTORE_NOTE_REVISION': {
      const noteId = a.noteId as NoteId;
      const note = a.note as NoteRecord;
      if (!state.notes.has(noteId) || !note || typeof note !== 'object') return state;
      const next = setNote(state, noteId, note);
      const tags = withTagRecords(next.tags, tagList(note.tags));
      return tags === next.tags ? next : { ...next, tags };
    }
    case 'NOTE_BUCKET_UPDATE':
    case 'REMOTE_NOTE_UPDATE':
      if (!a.note || typeof a.note !== 'object') return state;
      return setNote(state, a.noteId as NoteId, a.note as NoteRecord);
    case 'TAG_BUCKET_UPDATE':
    case 'REMOTE_TAG_UPDATE': {
      if (!a.tag || typeof a.tag !== 'object') return state;
      const tags = withEntry(state.tags, a.tagHash as TagHash, a.tag as TagRecord);
      return tags === state.tags ? state : { ...state, tags };
    }
    case 'TAG_BUCKET_REMOVE':
    case 'REMOTE_TAG_DELETE':
      return removeTag(state, a.tagHash as TagHash);
    case 'PREFERENCES_BUCKET_UPDATE': {
      if (!a.data || typeof a.data !== 'object') return state;
      const preferences = withEntry(state.preferences, a.id as string, a.data as Record<string, unknown>);
      return preferences === state.preferences ? state : { ...state, preferences };
    }
    case 'PREFERENCES_BUCKET_REMOVE': {
      const preferences = withoutEntry(state.preferences, a.id as string);
      return preferences === state.preferences ? state : { ...state, preferences };
    }
    default:
      return state;
  }
}

/**
 * The actions of a sync batch applied in order, as `dataReducer` would one
 * by one: the notes they store go into the notes map in one edit.
 */
export function dataBatchReducer(state: DataState, actions: SyncBatch['actions']): DataState {
  const notes = editMap(state.notes, (draft) => {
    for (const a of actions) {
      if ((a.type === 'NOTE_BUCKET_UPDATE' || a.type === 'REMOTE_NOTE_UPDATE') && a.note && typeof a.note === 'object') draft.set(a.noteId, a.note);
    }
  });
  return notes === state.notes ? state : { ...state, notes };
}
