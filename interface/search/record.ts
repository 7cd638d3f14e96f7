// What the search index keeps of each note.
import { tagHash } from '../core/note-model';
import type { NoteRecord, TagHash } from '../core/types';
import { lowerCase } from './collation';

export interface SearchRecord {
  /** Content lower-cased once per change, so a query never lower-cases notes. */
  readonly content: string;
  readonly casedContent: string;
  readonly tags: ReadonlySet<TagHash>;
  readonly creationDate: number;
  readonly modificationDate: number;
  readonly isPinned: boolean;
  readonly isTrashed: boolean;
}

const validDate = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

export function tagSet(tags: unknown): Set<TagHash> {
  return new Set(Array.isArray(tags) ? tags.filter((t): t is string => typeof t === 'string').map(tagHash) : []);
}

/** The record of a note as it stands; missing dates count as `now` (seconds). */
export function recordFromNote(note: Partial<NoteRecord> | null | undefined, now: number): SearchRecord {
  const content = typeof note?.content === 'string' ? note.content : '';
  return {
    content: lowerCase(content),
    casedContent: content,
    tags: tagSet(note?.tags),
    creationDate: validDate(note?.creationDate, now),
    modificationDate: validDate(note?.modificationDate, now),
    isPinned: Array.isArray(note?.systemTags) && note.systemTags.includes('pinned'),
    isTrashed: note?.deleted === true,
  };
}

/** A record changed by an edit's fields; what the edit leaves out stays. */
export function recordWithChanges(record: SearchRecord, changes: Partial<NoteRecord>, now: number): SearchRecord {
  const has = (field: keyof NoteRecord) => Object.prototype.hasOwnProperty.call(changes, field) && changes[field] !== undefined;
  const content = has('content') && typeof changes.content === 'string' ? changes.content : null;
  return {
    content: content === null ? record.content : lowerCase(content),
    casedContent: content === null ? record.casedContent : content,
    tags: has('tags') ? tagSet(changes.tags) : record.tags,
    creationDate: has('creationDate') ? validDate(changes.creationDate, record.creationDate) : record.creationDate,
    modificationDate: has('modificationDate') ? validDate(changes.modificationDate, now) : now,
    isPinned: has('systemTags') ? Array.isArray(changes.systemTags) && changes.systemTags.includes('pinned') : record.isPinned,
    isTrashed: has('deleted') ? changes.deleted === true : record.isTrashed,
  };
}
