import type { Dispatch, Middleware } from 'redux';
import { v4 as uuidv4 } from 'uuid';
import type { ChainAction } from '../actions';
import { addTagName, setSystemTag, tagCount, tagHash } from '../note-model';
import type { AppState, NoteRecord, NotesMap } from '../types';

export interface DataMiddlewareOptions {
  /** Starts the export of all notes (the "EXPORT_NOTES" command). */
  exportNotes?: (notes: NotesMap, state: AppState) => void;
  /** New note ids; tests pass a predictable one. */
  newId?: () => string;
}

/** Turns user-level note and tag commands into the precise actions the reducers apply. */
export function createDataMiddleware(options: DataMiddlewareOptions = {}): Middleware<object, AppState, Dispatch> {
  const newId = options.newId ?? uuidv4;
  return (store) => (next) => (raw) => {
    const action = raw as ChainAction & Record<string, unknown>;
    const state = store.getState();
    switch (action.type) {
      case 'CREATE_NOTE': {
        const given = (action.note && typeof action.note === 'object' ? action.note : {}) as Partial<NoteRecord>;
        const firstId = state.ui.filteredNotes[0];
        const first = firstId === undefined ? undefined : state.data.notes.get(firstId);
        const markdown = Array.isArray(first?.systemTags) && first.systemTags.includes('markdown');
        const systemTags = [...setSystemTag(Array.isArray(given.systemTags) ? given.systemTags : [], 'markdown', markdown)];
        let tags: readonly string[] = Array.isArray(given.tags) ? [...given.tags] : [];
        if (state.ui.collection.type === 'tag') tags = addTagName(tags, state.ui.collection.tagName);
        const noteId = newId();
        return next({
          type: 'CREATE_NOTE_WITH_ID',
          noteId,
          note: { ...given, systemTags, tags: [...tags] },
          meta: { ...action.meta, nextNoteToOpen: noteId },
        });
      }
      case 'IMPORT_NOTE':
        return next({ type: 'IMPORT_NOTE_WITH_ID', noteId: newId(), note: action.note, ...(action.meta ? { meta: action.meta } : {}) });
      case 'TRASH_OPEN_NOTE':
      case 'RESTORE_OPEN_NOTE':
      case 'DELETE_OPEN_NOTE_FOREVER': {
        const noteId = state.ui.openedNote;
        if (noteId === null) return undefined;
        const type =
          action.type === 'TRASH_OPEN_NOTE' ? 'TRASH_NOTE' : action.type === 'RESTORE_OPEN_NOTE' ? 'RESTORE_NOTE' : 'DELETE_NOTE_FOREVER';
        return next({ type, noteId, ...(action.meta ? { meta: action.meta } : {}) });
      }
      case 'EMPTY_TRASH': {
        const result = next(action);
        const trashed = [...store.getState().data.notes].filter(([, note]) => note.deleted === true).map(([id]) => id);
        for (const noteId of trashed) store.dispatch({ type: 'DELETE_NOTE_FOREVER', noteId });
        return result;
      }
      case 'EXPORT_NOTES':
        options.exportNotes?.(state.data.notes, state);
        return next(action);
      case 'TRASH_TAG': {
        const name = typeof action.tagName === 'string' ? action.tagName : '';
        if (!state.data.tags.has(tagHash(name))) return undefined;
        return next({ ...action, remainingTags: tagCount(state.data.tags) - 1 });
      }
      default:
        return next(action);
    }
  };
}
