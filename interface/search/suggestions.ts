// Tag suggestions for the last word of the search text.
import { tagHash } from '../core/note-model';
import type { TagHash } from '../core/types';
import { compareText } from './collation';
import { UNTAGGED } from './query';

export const MAX_SUGGESTIONS = 5;

/**
 * Up to five tag hashes for the last space-separated word of the search
 * text. `tag:` with a partial name suggests only longer names that start with
 * it; any other word suggests every tag containing it.
 */
export function tagSuggestions(
  searchQuery: string,
  tagHashes: Iterable<TagHash>,
  notesWithTag: (hash: TagHash) => number,
): TagHash[] {
  const pieces = searchQuery.trim().split(' ');
  const word = pieces[pieces.length - 1];
  if (word === '') return [];
  const wordHash = tagHash(word);
  const prefixHash = word.startsWith('tag:') && word.length > 4 ? tagHash(word.slice(4)) : null;
  const qualifies = (hash: TagHash) =>
    prefixHash !== null ? hash.startsWith(prefixHash) && hash !== prefixHash : hash.includes(wordHash);

  const candidates = new Map<TagHash, number>();
  for (const hash of tagHashes) if (qualifies(hash)) candidates.set(hash, notesWithTag(hash));
  // The pseudo-tag stands for notes without tags; it counts no notes.
  if (!searchQuery.includes('tag:') && qualifies(UNTAGGED) && !candidates.has(UNTAGGED)) candidates.set(UNTAGGED, 0);

  const ranked = [...candidates].map(([hash, notes]) => ({ hash, starts: hash.startsWith(wordHash), notes }));
  ranked.sort((a, b) => Number(b.starts) - Number(a.starts) || b.notes - a.notes || compareText(a.hash, b.hash));
  return ranked.slice(0, MAX_SUGGESTIONS).map((r) => r.hash);
}

/** The search text after choosing a suggestion: its last word becomes the filter, then a space. */
export function applySuggestion(searchQuery: string, tagName: string): string {
  const pieces = searchQuery.trim().split(' ');
  pieces[pieces.length - 1] = `tag:${tagName}`;
  return pieces.join(' ') + ' ';
}
