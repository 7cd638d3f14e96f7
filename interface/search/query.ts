// The search query: one pass over one pre-sorted order, with the skip rules.
import { titleOfContent } from '../core/derived-text';
import { tagHash } from '../core/note-model';
import type { Collection, NoteId, NotesMap, SortType, TagHash } from '../core/types';
import { lowerCase } from './collation';
import { orderOfSortType, pinnedCount } from './order';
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

/**
 * The ids of the matching notes, pinned first, in list order. The walk stops
 * once more than `limit` notes are collected, so a limit of n yields up to
 * n + 1 ids.
 */
export function runQuery(index: SearchIndex, notes: NotesMap, options: QueryOptions, limit = Infinity): NoteId[] {
  const { collection, searchTags, titleOnly } = options;
  const list = index.order(orderOfSortType(options.sortType));
  const excluded = options.excludeIDs.length > 0 ? new Set(options.excludeIDs) : null;
  const terms = options.searchTerms.map(lowerCase);
  const inTrash = collection.type === 'trash';
  const onlyUntagged = collection.type === 'untagged' || searchTags.has(UNTAGGED);
  const requiredTags = [...searchTags].filter((hash) => hash !== UNTAGGED);
  const viewTag = collection.type === 'tag' && terms.length === 0 && searchTags.size === 0 ? tagHash(collection.tagName) : null;

  const found: NoteId[] = [];
  const consider = (id: NoteId): boolean => {
    const record = index.get(id);
    if (!record || record.isTrashed !== inTrash || !notes.has(id)) return true;
    if (excluded?.has(id)) return true;
    if (onlyUntagged && record.tags.size > 0) return true;
    for (const hash of requiredTags) if (!record.tags.has(hash)) return true;
    if (viewTag !== null && !record.tags.has(viewTag)) return true;
    if (terms.length > 0) {
      const text = titleOnly ? titleOfContent(record.content) : record.content;
      for (const term of terms) if (!text.includes(term)) return true;
    }
    found.push(id);
    return found.length <= limit;
  };

  if (!options.sortReversed) {
    for (let i = 0; i < list.length; i++) if (!consider(list[i])) break;
    return found;
  }
  // Reversed, pinned notes still come first: walk each group backwards.
  const pinned = pinnedCount(list, index.lookup);
  let going = true;
  for (let i = pinned - 1; going && i >= 0; i--) going = consider(list[i]);
  for (let i = list.length - 1; going && i >= pinned; i--) going = consider(list[i]);
  return found;
}
