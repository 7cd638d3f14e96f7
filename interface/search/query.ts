// The search query: one pass over one pre-sorted order, with the skip rules.
import { titleOfContent } from '../core/derived-text';
import { tagHash } from '../core/note-model';
import type { Collection, NoteId, NotesMap, SortType, TagHash } from '../core/types';
import { lowerCase } from './collation';
import { orderOfSortType, pinnedCount, type OrderName } from './order';
import { loweredContent, type SearchRecord } from './record';
import type { SearchIndex } from './search-index';

export const UNTAGGED = 'untagged';

export interface QueryOptions {
  collection: Collection;
  /** Notes never returned. */
  excludeIDs: readonly NoteId[];
  /** Tag hashes every result must carry (`untagged`: carries none). */
  searchTags: ReadonlySet<TagHash>;
  /** Texts every result must contain, compared in lower case. */
  searchTerms: readonly string[];
  /** Search the note's title only. */
  titleOnly: boolean;
  sortType: SortType | string;
  sortReversed: boolean;
}

/** The query reduced to what decides a match and the walk. */
export interface CompiledQuery {
  order: OrderName;
  reversed: boolean;
  inTrash: boolean;
  onlyUntagged: boolean;
  requiredTags: readonly TagHash[];
  /** The tag view's own filter; a search inside a tag view drops it. */
  viewTag: TagHash | null;
  /** Lower-cased. */
  terms: readonly string[];
  titleOnly: boolean;
  excluded: ReadonlySet<NoteId> | null;
}

export function compileQuery(options: QueryOptions): CompiledQuery {
  const { collection, searchTags } = options;
  const terms = options.searchTerms.map(lowerCase);
  return {
    order: orderOfSortType(options.sortType),
    reversed: options.sortReversed,
    inTrash: collection.type === 'trash',
    onlyUntagged: collection.type === 'untagged' || searchTags.has(UNTAGGED),
    requiredTags: [...searchTags].filter((hash) => hash !== UNTAGGED),
    viewTag: collection.type === 'tag' && terms.length === 0 && searchTags.size === 0 ? tagHash(collection.tagName) : null,
    terms,
    titleOnly: options.titleOnly,
    excluded: options.excludeIDs.length > 0 ? new Set(options.excludeIDs) : null,
  };
}

/** The lower-cased text a query's terms are looked for in. */
export function searchedText(query: CompiledQuery, record: SearchRecord): string {
  return query.titleOnly ? titleOfContent(loweredContent(record)) : loweredContent(record);
}

/** Whether a note passes the query's tests other than its terms. */
export function passesFilters(query: CompiledQuery, id: NoteId, record: SearchRecord): boolean {
  if (record.isTrashed !== query.inTrash) return false;
  if (query.excluded?.has(id)) return false;
  if (query.onlyUntagged && record.tags.size > 0) return false;
  for (const hash of query.requiredTags) if (!record.tags.has(hash)) return false;
  return query.viewTag === null || record.tags.has(query.viewTag);
}

/** Whether a note belongs in the query's result; notes that have left the state never do. */
export function matches(query: CompiledQuery, id: NoteId, record: SearchRecord | undefined, notes: NotesMap): boolean {
  if (!record || !passesFilters(query, id, record)) return false;
  if (query.terms.length > 0) {
    const text = searchedText(query, record);
    for (const term of query.terms) if (!text.includes(term)) return false;
  }
  // Last: a lookup in the notes costs more than the checks above.
  return notes.has(id);
}

/**
 * The ids of the matching notes, pinned first, in list order. The walk stops
 * once more than `limit` notes are collected, so a limit of n yields up to
 * n + 1 ids.
 */
export function runQuery(index: SearchIndex, notes: NotesMap, options: QueryOptions, limit = Infinity): NoteId[] {
  return runCompiled(index, notes, compileQuery(options), limit);
}

/** `records`, when given, receives the record of each id found, in the same order. */
export function runCompiled(index: SearchIndex, notes: NotesMap, query: CompiledQuery, limit = Infinity, records?: SearchRecord[]): NoteId[] {
  const list = index.order(query.order);
  const inOrder = index.recordsInOrder(query.order);
  const absent = index.absentFrom(notes);
  const checkAbsent = absent.size > 0;
  const filtered = query.excluded !== null || query.onlyUntagged || query.requiredTags.length > 0 || query.viewTag !== null;
  const { inTrash, terms } = query;
  const found: NoteId[] = [];
  // `matches` unrolled for a pass over every note: the trash test first, as
  // it decides most skips, the other filters only when the query has any.
  const consider = (i: number): boolean => {
    const record = inOrder[i];
    if (record.isTrashed !== inTrash) return true;
    const id = list[i];
    if (filtered && !passesFilters(query, id, record)) return true;
    if (terms.length > 0) {
      const text = searchedText(query, record);
      for (let t = 0; t < terms.length; t++) if (!text.includes(terms[t])) return true;
    }
    if (checkAbsent && absent.has(id)) return true;
    found.push(id);
    records?.push(record);
    return found.length <= limit;
  };

  if (!query.reversed) {
    for (let i = 0; i < list.length; i++) if (!consider(i)) break;
    return found;
  }
  // Reversed, pinned notes still come first: walk each group backwards.
  const pinned = pinnedCount(list, index.lookup);
  let going = true;
  for (let i = pinned - 1; going && i >= 0; i--) going = consider(i);
  for (let i = list.length - 1; going && i >= pinned; i--) going = consider(i);
  return found;
}
