import type { Dispatch, Middleware } from 'redux';
import type { ChainAction } from '../actions';
import type { AppState } from '../types';

export interface SearchFieldHandle {
  focus(selectAll: boolean): void;
}

const fields = new Set<SearchFieldHandle>();

/** A mounted search field registers itself; call the returned function when it goes away. */
export function registerSearchField(field: SearchFieldHandle): () => void {
  fields.add(field);
  return () => {
    fields.delete(field);
  };
}

/** Gives the keyboard focus to the search field after "SEARCH" and "FOCUS_SEARCH_FIELD". */
export function createSearchFieldMiddleware(): Middleware<object, AppState, Dispatch> {
  return () => (next) => (action) => {
    const result = next(action);
    const type = (action as ChainAction).type;
    if (type === 'SEARCH' || type === 'FOCUS_SEARCH_FIELD') {
      for (const field of [...fields]) field.focus(type === 'FOCUS_SEARCH_FIELD');
    }
    return result;
  };
}
