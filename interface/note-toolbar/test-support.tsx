// Renders a screen over the real reducers and core middleware; a recorder at
// the sync slot shows what the screen dispatched. Tests only.
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { Provider } from 'react-redux';
import type { UnknownAction } from 'redux';
import { buildStore, defaultNote, type AppStore, type NoteRecord, type PreloadedAppState } from '../core';

export function renderWithStore(ui: ReactElement, preloaded: PreloadedAppState = {}) {
  const actions: UnknownAction[] = [];
  const store: AppStore = buildStore(preloaded, {
    exposeGlobals: false,
    storeSettings: false,
    syncMiddleware: () => (next) => (action) => {
      actions.push(action as UnknownAction);
      return next(action);
    },
  });
  const view = render(<Provider store={store}>{ui}</Provider>);
  return { store, actions, types: () => actions.map((a) => a.type), ...view };
}

export function noteWith(fields: Partial<NoteRecord> = {}): NoteRecord {
  return { ...defaultNote(1_700_000_000), ...fields };
}

/** A state with the given notes, the first one opened. */
export function withNotes(notes: Record<string, Partial<NoteRecord>>, rest: PreloadedAppState = {}): PreloadedAppState {
  const entries = Object.entries(notes).map(([id, fields]): [string, NoteRecord] => [id, noteWith(fields)]);
  return {
    ...rest,
    data: { notes: new Map(entries), ...rest.data },
    ui: { openedNote: entries[0]?.[0] ?? null, ...rest.ui },
  };
}
