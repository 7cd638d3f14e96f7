// The search text grammar: `tag:` filters, quoted phrases and words.
import { tagHash } from '../core/note-model';
import type { TagHash } from '../core/types';

// `tag:` starts a filter at the start of the text or after anything but an
// ASCII letter, digit or underscore; the name runs to white space or a comma.
const TAG_FILTER = /(?<![A-Za-z0-9_])tag:([^\s,]+)/g;
const PHRASE = /"([\s\S]+?)"/g;
const WORD_BREAK = /[\s\u0008]+/;

/** The tag names of the text's filters, in order of appearance. */
export function tagFilterNames(text: string): string[] {
  return [...text.matchAll(TAG_FILTER)].map((m) => m[1]);
}

/** The tag hashes of the text's filters. */
export function tagFilters(text: string): Set<TagHash> {
  return new Set(tagFilterNames(text).map(tagHash));
}

/** The text with every filter deleted, trimmed. */
export function withoutTagFilters(text: string): string {
  return removeTagFilters(text).trim();
}

/** The text with every filter deleted, spaces kept. */
export function removeTagFilters(text: string): string {
  return text.replace(TAG_FILTER, '');
}

/**
 * Search terms: quoted phrases exactly as written, then the words outside
 * them, each in order of appearance. Filters are not terms.
 */
export function searchTerms(text: string): string[] {
  const rest = withoutTagFilters(text);
  if (rest === '') return [];
  const phrases: string[] = [];
  // A phrase's place becomes a break, so the words on both sides stay apart.
  const outside = rest.replace(PHRASE, (_m, phrase: string) => {
    phrases.push(phrase);
    return ' ';
  });
  const words = outside
    .split(WORD_BREAK)
    .map((w) => w.trim())
    .filter((w) => w !== '');
  return [...phrases, ...words];
}

/** Terms, filters and the text itself, as the query keeps them. */
export interface ParsedSearch {
  searchQuery: string;
  searchTerms: string[];
  searchTags: Set<TagHash>;
}

export function parseSearch(text: string): ParsedSearch {
  return { searchQuery: text, searchTerms: searchTerms(text), searchTags: tagFilters(text) };
}
