import type { ChainAction, RemoteInfo } from '../actions';
import { tagHash } from '../note-model';
import { PersistentMap, withEntry } from '../persistent-map';
import { carrySelection } from '../selection-carry';
import type { Collection, DialogRecord, EditorSelection, NoteId, NotesMap, UiState } from '../types';

export const initialUi: UiState = {
  collection: { type: 'all' },
  dialogs: [],
  editMode: true,
  editorSelection: PersistentMap.empty(),
  editingTags: false,
  filteredNotes: [],
  hasLoadedNotes: false,
  numberOfMatchesInNote: null,
  openedNote: null,
  openedRevision: null,
  restoreDeletedTags: true,
  searchQuery: '',
  selectedSearchMatchIndex: null,
  showNavigation: false,
  showNoteActions: false,
  showNoteInfo: false,
  showNoteList: true,
  showRevisions: false,
  tagSuggestions: [],
};

/** Sets fields, returning the same object when every value is already in place. */
function patch(state: UiState, changes: Partial<UiState>): UiState {
  for (const key of Object.keys(changes) as (keyof UiState)[]) {
    if (state[key] !== changes[key]) return { ...state, ...changes };
  }
  return state;
}

const TRASH_TAG_DIALOG = 'TRASH-TAG-CONFIRMATION';

function withoutTrashTagDialogs(dialogs: readonly DialogRecord[], hash?: string): readonly DialogRecord[] {
  const kept = dialogs.filter(
    (d) => d.type !== TRASH_TAG_DIALOG || (hash !== undefined && tagHash(String(d.tagName ?? '')) !== hash),
  );
  return kept.length === dialogs.length ? dialogs : kept;
}

function carryOver(state: UiState, noteId: NoteId, newContent: unknown, info: RemoteInfo | undefined): UiState {
  const delta = info?.patch?.content as { o?: unknown; v?: unknown } | undefined;
  const original = info?.original?.content;
  const selection = state.editorSelection.get(noteId);
  if (!selection || !delta || delta.o !== 'd' || typeof delta.v !== 'string') return state;
  if (typeof original !== 'string' || typeof newContent !== 'string') return state;
  const moved = carrySelection(selection, original, newContent, delta.v);
  if (moved[0] === selection[0] && moved[1] === selection[1]) return state;
  return { ...state, editorSelection: withEntry(state.editorSelection, noteId, moved) };
}

function catalogue(state: UiState, action: ChainAction, notes: NotesMap): UiState {
  const a = action as ChainAction & Record<string, unknown>;
  switch (action.type) {
    case 'CREATE_NOTE_WITH_ID':
      return patch(state, {
        collection: state.collection.type === 'trash' ? { type: 'all' } : state.collection,
        editMode: true,
        showRevisions: false,
      });
    case 'TRASH_NOTE':
      return patch(state, { showNoteActions: false });
    case 'RENAME_TAG': {
      const c = state.collection;
      if (c.type !== 'tag' || c.tagName !== a.oldTagName || typeof a.newTagName !== 'string' || a.newTagName === '') return state;
      return patch(state, { collection: { type: 'tag', tagName: a.newTagName } });
    }
    case 'TRASH_TAG': {
      const hash = tagHash(String(a.tagName ?? ''));
      const c = state.collection;
      const toAll = (c.type === 'tag' && tagHash(c.tagName) === hash) || (c.type === 'untagged' && a.remainingTags === 0);
      return patch(state, {
        collection: toAll ? { type: 'all' } : c,
        dialogs: withoutTrashTagDialogs(state.dialogs),
      });
    }
    case 'REMOTE_TAG_DELETE':
      return patch(state, { dialogs: withoutTrashTagDialogs(state.dialogs, String(a.tagHash ?? '')) });
    case 'OPEN_TAG':
      if (typeof a.tagName !== 'string') return state;
      return patch(state, {
        collection: state.collection.type === 'tag' && state.collection.tagName === a.tagName ? state.collection : { type: 'tag', tagName: a.tagName },
        editingTags: false,
        showNavigation: false,
      });
    case 'TAG_EDITING_TOGGLE':
      return { ...state, editingTags: !state.editingTags };
    case 'REVISIONS_TOGGLE':
      return { ...state, showRevisions: !state.showRevisions, restoreDeletedTags: true, showNoteActions: false };
    case 'OPEN_REVISION': {
      const current = state.openedRevision;
      const noteId = a.noteId as NoteId;
      const version = a.version as number;
      if (current && current[0] === noteId && current[1] === version) return state;
      return { ...state, openedRevision: [noteId, version] };
    }
    case 'CLOSE_REVISION':
    case 'RESTORE_NOTE_REVISION':
      return patch(state, { openedRevision: null, showRevisions: false });
    case 'TOGGLE_RESTORING_DELETED_TAGS':
      return { ...state, restoreDeletedTags: !state.restoreDeletedTags };
    case 'OPEN_NOTE': {
      const noteId = typeof a.noteId === 'string' && notes.has(a.noteId) ? a.noteId : undefined;
      if (a.noteId !== undefined && noteId === undefined) return state;
      return patch(state, {
        openedNote: noteId ?? state.openedNote,
        editingTags: false,
        showNoteList: false,
        showRevisions: false,
      });
    }
    case 'SELECT_NOTE':
      if (typeof a.noteId !== 'string' || !notes.has(a.noteId)) return state;
      return patch(state, {
        openedNote: a.noteId,
        editingTags: false,
        showNoteActions: false,
        showNoteInfo: false,
        showRevisions: false,
      });
    case 'SHOW_ALL_NOTES':
    case 'SHOW_UNTAGGED_NOTES':
    case 'SELECT_TRASH': {
      const type = action.type === 'SHOW_ALL_NOTES' ? 'all' : action.type === 'SHOW_UNTAGGED_NOTES' ? 'untagged' : 'trash';
      const collection: Collection = state.collection.type === type ? state.collection : ({ type } as Collection);
      return patch(state, { collection, editingTags: false, showNavigation: false });
    }
    case 'FILTER_NOTES':
      return patch(state, { hasLoadedNotes: true });
    case 'SEARCH':
      return patch(state, { searchQuery: typeof a.searchQuery === 'string' ? a.searchQuery : '' });
    case 'FOCUS_SEARCH_FIELD':
      return patch(state, { showNoteList: true });
    case 'NAVIGATION_TOGGLE':
      return { ...state, showNavigation: !state.showNavigation, editingTags: false, showNoteActions: false, showNoteInfo: false };
    case 'NOTE_LIST_TOGGLE':
      return { ...state, showNoteList: !state.showNoteList };
    case 'NOTE_ACTIONS_TOGGLE':
      return { ...state, showNoteActions: !state.showNoteActions, showNoteInfo: false };
    case 'NOTE_ACTIONS_CLOSE':
      return patch(state, { showNoteActions: false });
    case 'NOTE_INFO_TOGGLE':
      return { ...state, showNoteInfo: !state.showNoteInfo, showNoteActions: false };
    case 'TOGGLE_EDIT_MODE':
      return { ...state, editMode: !state.editMode };
    case 'STORE_EDITOR_SELECTION': {
      const noteId = a.noteId as NoteId;
      const start = Number(a.start);
      const end = Number(a.end);
      const direction = String(a.direction ?? 'LTR');
      if (typeof noteId !== 'string' || !Number.isFinite(start) || !Number.isFinite(end)) return state;
      const old = state.editorSelection.get(noteId);
      if (old && old[0] === start && old[1] === end && old[2] === direction) return state;
      return { ...state, editorSelection: withEntry(state.editorSelection, noteId, [start, end, direction] as EditorSelection) };
    }
    case 'STORE_NUMBER_OF_MATCHES_IN_NOTE':
      return patch(state, { numberOfMatchesInNote: (a.matches as number | null | undefined) ?? null });
    case 'STORE_SEARCH_SELECTION':
      return patch(state, { selectedSearchMatchIndex: (a.index as number | null | undefined) ?? null });
    case 'SHOW_DIALOG': {
      const name = String(a.name ?? '');
      let dialogs = state.dialogs;
      if (name !== '' && !dialogs.some((d) => d.type === name)) {
        const fields: Record<string, unknown> = {};
        for (const [key, value] of Object.entries(a)) {
          if (key !== 'type' && key !== 'name' && key !== 'meta') fields[key] = value;
        }
        dialogs = [...dialogs, { ...fields, type: name }];
      }
      return patch(state, {
        dialogs,
        showNoteActions: false,
        ...(name === 'SETTINGS' ? { showNavigation: false } : {}),
      });
    }
    case 'CLOSE_DIALOG':
      return state.dialogs.length === 0 ? state : { ...state, dialogs: state.dialogs.slice(0, -1) };
    case 'REMOTE_NOTE_UPDATE': {
      const note = a.note as { content?: unknown } | undefined;
      if (!note || typeof note !== 'object') return state;
      return carryOver(state, a.noteId as NoteId, note.content, a.remoteInfo as RemoteInfo | undefined);
    }
    default:
      return state;
  }
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a === b || (a.length === b.length && a.every((v, i) => v === b[i]));
}

function metaRules(state: UiState, action: ChainAction): UiState {
  const meta = action.meta;
  if (!meta || typeof meta !== 'object') return state;
  let next = state;
  const results = meta.searchResults;
  if (results && Array.isArray(results.noteIds) && Array.isArray(results.tagHashes)) {
    // Equal lists keep their identity so list screens can skip a re-render.
    const filteredNotes = sameList(next.filteredNotes, results.noteIds) ? next.filteredNotes : results.noteIds;
    const tagSuggestions = sameList(next.tagSuggestions, results.tagHashes) ? next.tagSuggestions : results.tagHashes;
    next = patch(next, { filteredNotes, tagSuggestions });
  }
  if (action.type !== 'OPEN_NOTE' && action.type !== 'SELECT_NOTE' && meta.nextNoteToOpen !== undefined) {
    next = patch(next, { openedNote: meta.nextNoteToOpen });
  }
  return next;
}

export function uiReducer(state: UiState = initialUi, action: ChainAction, notes: NotesMap = PersistentMap.empty()): UiState {
  return metaRules(catalogue(state, action, notes), action);
}
