// Search and filtering: the search middleware with its private index, the
// search-text grammar, and the query for other callers.
//
// Start-up places the middleware in the store's search slot:
//
//   const searchMiddleware = createSearchMiddleware();
//   const store = await createAppStore({ userName, syncMiddleware, searchMiddleware });
//
// Link completion asks for notes through `queryNotes(overrides, limit)`:
//
//   queryNotes({ collection: { type: 'all' }, excludeIDs: [noteId],
//                searchTerms: searchTerms(typed), searchTags: tagFilters(typed), titleOnly: true }, 5)
//
// returns [{ noteId, note }] in list order (pinned first). The editor counts
// and steps through matches in the opened note with `findMatchesInNote`,
// `nextMatchIndex` and `previousMatchIndex`; `SearchResultsBar` goes below the
// editor and shows the count the editor stores (its styles come with the
// search field, always on screen). No style sheet is imported from here, so
// node tools can load this module.
export { createSearchMiddleware, queryNotes, REFILTER_DELAY_MS } from './middleware';
export type { QueryMatch, QueryOverrides, SearchMiddleware, SearchMiddlewareOptions } from './middleware';
export type { QueryOptions } from './query';
export { UNTAGGED } from './query';
export { parseSearch, searchTerms, tagFilterNames, tagFilters, withoutTagFilters, type ParsedSearch } from './parse';
export { findMatchesInNote, inNoteTerms, matchCountText, nextMatchIndex, previousMatchIndex, type MatchRange } from './in-note';
export { SearchResultsBar } from './SearchResultsBar';
