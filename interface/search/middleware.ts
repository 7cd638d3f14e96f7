// The search middleware: keeps the index in step with the notes, attaches the
// note list (and the note to open) to the actions that change it, and
// coalesces bulk arrivals into one deferred refilter.
import type { Dispatch, MiddlewareAPI } from 'redux';
import type { ActionMeta, ChainAction } from '../core/actions';
import { defaultNote, nowSeconds, tagHash } from '../core/note-model';
import { uiReducer } from '../core/reducers/ui';
import type { AppMiddleware } from '../core/store';
import type { AppState, NoteId, NoteRecord, TagHash } from '../core/types';
import { noteAfterLeaving } from './next-note';
import { parseSearch } from './parse';
import { LiveResults } from './live-results';
import { compileQuery, runQuery, type QueryOptions } from './query';
import { recordFromNote, recordWithChanges, type SearchRecord } from './record';
import { SearchIndex } from './search-index';
import { tagSuggestions } from './suggestions';

export const REFILTER_DELAY_MS = 30;
// While an index brings notes in batches, the list is refreshed this often, and once more when it is complete.
export const BULK_REFILTER_MS = 500;
// Records lower-cased ahead of the first search in one turn of the event loop.
const LOWER_CASE_AHEAD = 256;

export interface SearchMiddlewareOptions {
  /** Delay of the coalesced refilter. */
  refilterDelayMs?: number;
  /** Note time in seconds. */
  now?: () => number;
}

/** Overrides of the middleware's own query options; tag filters as a set or a list. */
export type QueryOverrides = Partial<Omit<QueryOptions, 'searchTags'>> & {
  searchTags?: ReadonlySet<TagHash> | readonly TagHash[];
};

export interface QueryMatch {
  noteId: NoteId;
  note: NoteRecord;
}

export interface SearchMiddleware extends AppMiddleware {
  /** Runs the query over the current notes with the given overrides; see `queryNotes`. */
  query(overrides?: QueryOverrides, limit?: number): QueryMatch[];
  /** Cancels a pending refilter. */
  stop(): void;
}

type Outcome = 'results' | 'refilter' | 'bulk' | 'pass';
type Api = MiddlewareAPI<Dispatch, AppState>;
type Action = ChainAction & Record<string, unknown>;

// Actions after which the opened note may have left the list.
const LEAVING = new Set(['TRASH_NOTE', 'RESTORE_NOTE', 'DELETE_NOTE_FOREVER', 'REMOTE_NOTE_DELETE_FOREVER']);

let active: SearchMiddleware | null = null;

/**
 * The search query for other callers (link completion): the notes matching
 * the middleware's current search, collection and sort, with any of those
 * overridden, in list order. A limit of n stops the walk once more than n
 * notes are collected (up to n + 1 results). Empty before the store exists.
 *
 *   queryNotes({ collection: { type: 'all' }, excludeIDs: [noteId], searchTerms, searchTags, titleOnly: true }, 5)
 */
export function queryNotes(overrides?: QueryOverrides, limit?: number): QueryMatch[] {
  return active?.query(overrides, limit) ?? [];
}

export function createSearchMiddleware(options: SearchMiddlewareOptions = {}): SearchMiddleware {
  const delay = options.refilterDelayMs ?? REFILTER_DELAY_MS;
  const now = options.now ?? nowSeconds;
  const index = new SearchIndex();
  const live = new LiveResults(index);
  const own = {
    ...parseSearch(''),
    sortType: 'modificationDate' as QueryOptions['sortType'],
    sortReversed: false,
    excludeIDs: [] as NoteId[],
    titleOnly: false,
  };
  let api: Api | null = null;
  let hasSelectedFirstNote = false;
  // Whether an index is bringing notes in: the first note is opened once it
  // is complete, so the editor is not built while the batches still arrive.
  let arriving = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let lowerCasing: ReturnType<typeof setTimeout> | undefined;

  const optionsFor = (state: AppState, collection = state.ui.collection): QueryOptions => ({ ...own, collection });
  const results = (state: AppState, collection = state.ui.collection) => ({
    noteIds: live.results(compileQuery(optionsFor(state, collection)), state.data.notes),
    tagHashes: tagSuggestions(own.searchQuery, state.data.tags.keys(), (hash) => index.notesWithTag(hash)),
  });

  const refilter = () => {
    timer = undefined;
    if (!api) return;
    const searchResults = results(api.getState());
    api.dispatch({ type: 'FILTER_NOTES', ...searchResults, meta: { searchResults } });
  };
  const requestRefilter = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(refilter, delay);
  };
  // Each refilter walks every note and may lay out the list again: a run of
  // batches waits for the one already asked for.
  const requestBulkRefilter = () => {
    timer ??= setTimeout(refilter, BULK_REFILTER_MS);
  };
  // Once many notes have come in, their content is lower-cased a few at a
  // time while nothing else runs, so the first search does not wait for it.
  const lowerCaseAhead = () => {
    lowerCasing = index.lowerCaseAhead(LOWER_CASE_AHEAD) ? setTimeout(lowerCaseAhead, 0) : undefined;
  };
  const startLowerCasing = () => {
    lowerCasing ??= setTimeout(lowerCaseAhead, 0);
  };

  // Changes the kept result cannot follow; it is made afresh on the next query.
  const setRecord = (id: NoteId, record: SearchRecord) => {
    index.set(id, record);
    live.forget();
  };

  /** One indexed note changed: re-placed within the kept result. */
  const reindex = (id: NoteId, state: AppState, change: (record: SearchRecord) => SearchRecord): Outcome => {
    const record = index.get(id);
    if (!record) return 'pass';
    const changed = change(record);
    if (changed !== record) live.set(id, changed, state.data.notes);
    return 'results';
  };

  const retag = (id: NoteId, change: (tags: Set<TagHash>) => void) => {
    const record = index.get(id)!;
    const tags = new Set(record.tags);
    change(tags);
    setRecord(id, { ...record, tags, modificationDate: now() });
  };

  /** The notes of a batch of remote updates, indexed together. */
  const indexArrivals = (actions: unknown): Outcome => {
    if (!Array.isArray(actions)) return 'pass';
    const arrived: Array<[NoteId, SearchRecord]> = [];
    for (const one of actions as Action[]) {
      if (one?.type !== 'REMOTE_NOTE_UPDATE' || typeof one.noteId !== 'string' || !one.note || typeof one.note !== 'object') continue;
      arrived.push([one.noteId, recordFromNote(one.note as Partial<NoteRecord>, now())]);
    }
    if (arrived.length === 0) return 'pass';
    // Notes new to the index join the kept result; a changed one may move in it.
    const fresh = arrived.every(([id]) => !index.has(id));
    index.setMany(arrived);
    if (fresh) live.added(arrived.map(([id]) => id));
    else live.forget();
    return 'refilter';
  };

  /** Brings the index up to date with the action; says what the action gets. */
  const update = (action: Action, state: AppState): Outcome => {
    const noteId = action.noteId as NoteId;
    switch (action.type) {
      case 'SEARCH':
        Object.assign(own, parseSearch(typeof action.searchQuery === 'string' ? action.searchQuery : ''));
        return 'results';
      case 'OPEN_TAG':
      case 'SHOW_ALL_NOTES':
      case 'SHOW_UNTAGGED_NOTES':
      case 'SELECT_TRASH':
        return 'results';
      case 'setSortType':
        if (typeof action.sortType === 'string') own.sortType = action.sortType;
        if (typeof action.sortReversed === 'boolean') own.sortReversed = action.sortReversed;
        return 'results';
      case 'EDIT_NOTE': {
        const changes = (action.changes ?? {}) as Partial<NoteRecord>;
        if (!index.has(noteId)) {
          // The reducers create a note that is edited while missing; list it like a new one.
          if (typeof noteId !== 'string') return 'pass';
          setRecord(noteId, recordFromNote({ ...defaultNote(now()), ...changes }, now()));
          return 'refilter';
        }
        return reindex(noteId, state, (r) => recordWithChanges(r, changes, now()));
      }
      case 'ADD_NOTE_TAG':
      case 'REMOVE_NOTE_TAG':
        return reindex(noteId, state, (r) => {
          const hash = tagHash(String(action.tagName ?? ''));
          if (r.tags.has(hash) === (action.type === 'ADD_NOTE_TAG')) return r;
          const tags = new Set(r.tags);
          if (action.type === 'ADD_NOTE_TAG') tags.add(hash);
          else tags.delete(hash);
          return { ...r, tags, modificationDate: now() };
        });
      case 'PIN_NOTE':
        return reindex(noteId, state, (r) =>
          r.isPinned === Boolean(action.shouldPin) ? r : { ...r, isPinned: Boolean(action.shouldPin), modificationDate: now() },
        );
      case 'TRASH_NOTE':
      case 'RESTORE_NOTE':
        return reindex(noteId, state, (r) => ({ ...r, isTrashed: action.type === 'TRASH_NOTE', modificationDate: now() }));
      case 'DELETE_NOTE_FOREVER':
      case 'REMOTE_NOTE_DELETE_FOREVER':
        if (!index.has(noteId)) return 'pass';
        index.remove(noteId);
        live.forget();
        return 'results';
      case 'RENAME_TAG': {
        const from = tagHash(String(action.oldTagName ?? ''));
        const to = tagHash(String(action.newTagName ?? ''));
        if (from !== to) {
          for (const id of index.idsWithTag(from)) {
            retag(id, (tags) => {
              tags.delete(from);
              tags.add(to);
            });
          }
        }
        return 'results';
      }
      case 'TRASH_TAG': {
        const hash = tagHash(String(action.tagName ?? ''));
        for (const id of index.idsWithTag(hash)) retag(id, (tags) => tags.delete(hash));
        const view = state.ui.collection;
        return view.type === 'tag' && tagHash(view.tagName) !== hash ? 'pass' : 'results';
      }
      case 'CREATE_NOTE_WITH_ID':
        if (typeof noteId !== 'string') return 'pass';
        setRecord(noteId, recordFromNote({ ...defaultNote(now()), ...(action.note as Partial<NoteRecord> | undefined) }, now()));
        return 'refilter';
      case 'SYNC_BATCH': {
        const outcome = indexArrivals(action.actions);
        const ended = arriving && action.indexing !== true;
        arriving = action.indexing === true;
        if (ended) startLowerCasing();
        if (outcome === 'refilter' && arriving) return 'bulk';
        return ended ? 'refilter' : outcome;
      }
      case 'IMPORT_NOTE_WITH_ID':
      case 'REMOTE_NOTE_UPDATE':
      case 'RESTORE_NOTE_REVISION':
        if (typeof noteId !== 'string' || !action.note || typeof action.note !== 'object') return 'pass';
        setRecord(noteId, recordFromNote(action.note as Partial<NoteRecord>, now()));
        return 'refilter';
      default:
        return 'pass';
    }
  };

  const self = ((store: Api) => {
    api = store;
    active = self;
    const state = store.getState();
    Object.assign(own, parseSearch(state.ui.searchQuery), {
      sortType: state.settings.sortType,
      sortReversed: state.settings.sortReversed === true,
    });
    index.build(state.data.notes, now());
    live.forget();
    requestRefilter();
    startLowerCasing();

    return (next) => (raw) => {
      const action = raw as Action;
      const before = store.getState();
      const outcome = update(action, before);
      if (outcome === 'refilter') requestRefilter();
      else if (outcome === 'bulk') requestBulkRefilter();
      let meta: ActionMeta | undefined = action.meta;
      if (outcome === 'results') {
        // The list reflects the collection the action leads to.
        const collection = uiReducer(before.ui, action, before.data.notes).collection;
        meta = { ...meta, searchResults: results(before, collection) };
        if (LEAVING.has(action.type) && action.noteId === before.ui.openedNote) {
          meta.nextNoteToOpen = noteAfterLeaving(before.ui.filteredNotes, action.noteId as NoteId);
        }
      }
      const first = meta?.searchResults?.noteIds[0];
      if (!hasSelectedFirstNote && first !== undefined && !arriving) {
        hasSelectedFirstNote = true;
        meta = { ...meta, nextNoteToOpen: first };
      }
      return next(meta === action.meta ? action : { ...action, meta });
    };
  }) as SearchMiddleware;

  self.query = (overrides = {}, limit) => {
    if (!api) return [];
    const state = api.getState();
    const { searchTags, ...rest } = overrides;
    const options: QueryOptions = { ...optionsFor(state), ...rest };
    if (searchTags) options.searchTags = new Set(searchTags);
    const notes = state.data.notes;
    return runQuery(index, notes, options, limit).map((noteId) => ({ noteId, note: notes.get(noteId)! }));
  };
  self.stop = () => {
    clearTimeout(timer);
    clearTimeout(lowerCasing);
    timer = undefined;
    lowerCasing = undefined;
  };
  return self;
}
