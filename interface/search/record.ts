// What the search index keeps of each note.
import { tagHash } from '../core/note-model';
import type { NoteRecord, TagHash } from '../core/types';
import { lowerCase } from './collation';

export interface SearchRecord {
  /**
   * The content lower-cased, once per change: made when a search first looks
   * into the record (`loweredContent`) or ahead of one while nothing else
   * runs, so thousands of notes arriving at once are not lower-cased first.
   */
  content: string | undefined;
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
    content: undefined,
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
    content: content === null ? record.content : undefined,
    casedContent: content === null ? record.casedContent : content,
    tags: has('tags') ? tagSet(changes.tags) : record.tags,
    creationDate: has('creationDate') ? validDate(changes.creationDate, record.creationDate) : record.creationDate,
    modificationDate: has('modificationDate') ? validDate(changes.modificationDate, now) : now,
    isPinned: has('systemTags') ? Array.isArray(changes.systemTags) && changes.systemTags.includes('pinned') : record.isPinned,
    isTrashed: has('deleted') ? changes.deleted === true : record.isTrashed,
  };
}

/** The record's content lower-cased; made on the first call and kept with the record. */
export function loweredContent(record: SearchRecord): string {
  return (record.content ??= lowerCase(record.casedContent));
}
