import type { Dispatch, Middleware } from 'redux';
import type { ChainAction } from '../actions';
import type { AppState } from '../types';

/** Note-list keyboard movement, and the first note opening when the collection changes. */
export function createNavigationMiddleware(): Middleware<object, AppState, Dispatch> {
  return (store) => (next) => (raw) => {
    const action = raw as ChainAction;
    switch (action.type) {
      case 'SELECT_NOTE_ABOVE':
      case 'SELECT_NOTE_BELOW': {
        const { filteredNotes: list, openedNote } = store.getState().ui;
        if (list.length === 0) return undefined;
        const at = openedNote === null ? -1 : list.indexOf(openedNote);
        if (at === -1) return next({ type: 'SELECT_NOTE', noteId: list[0] });
        const target = action.type === 'SELECT_NOTE_ABOVE' ? at - 1 : at + 1;
        if (target < 0 || target >= list.length) return undefined;
        return next({ type: 'SELECT_NOTE', noteId: list[target] });
      }
      case 'SHOW_ALL_NOTES':
      case 'SHOW_UNTAGGED_NOTES':
      case 'SELECT_TRASH': {
        const first = action.meta?.searchResults?.noteIds?.[0];
        return next({ ...action, meta: { ...action.meta, nextNoteToOpen: first ?? null } });
      }
      default:
        return next(action);
    }
  };
}
