// The import dialog's own state: idle, files accepted, running, done.
import type { ImportFile } from './archive';
import { importerFor } from './driver';

export const FILE_TYPE_INCORRECT = 'File type is incorrect';
export const fileTypeNotRecognized = (name: string) => `The file type for "${name}" is not recognized`;

export interface ImportDialogState {
  files: readonly ImportFile[];
  /** Drop problems, in the order they happened; never cleared. */
  dropMessages: readonly string[];
  markdown: boolean;
  started: boolean;
  done: boolean;
  errors: readonly string[];
  added: number;
  expected: number;
  /** Notes imported, once the import completed. */
  total: number | null;
}

export const initialImportDialog: ImportDialogState = {
  files: [],
  dropMessages: [],
  markdown: false,
  started: false,
  done: false,
  errors: [],
  added: 0,
  expected: 0,
  total: null,
};

export type ImportDialogEvent =
  | { type: 'drop'; files: readonly ImportFile[] }
  | { type: 'markdown'; on: boolean }
  | { type: 'start' }
  | { type: 'progress'; added: number; expected: number }
  | { type: 'error'; message: string }
  | { type: 'complete'; total: number }
  | { type: 'finish' };

export function importDialogReducer(state: ImportDialogState, event: ImportDialogEvent): ImportDialogState {
  switch (event.type) {
    case 'drop': {
      if (state.started) return state;
      const accepted = event.files.filter((file) => importerFor(file.name) !== null);
      if (accepted.length === 0) return { ...state, files: [], dropMessages: [...state.dropMessages, FILE_TYPE_INCORRECT] };
      const refused = event.files.filter((file) => importerFor(file.name) === null).map((file) => fileTypeNotRecognized(file.name));
      return { ...state, files: accepted, dropMessages: [...state.dropMessages, ...refused] };
    }
    case 'markdown':
      return state.started ? state : { ...state, markdown: event.on };
    case 'start':
      return state.started || state.files.length === 0 ? state : { ...state, started: true };
    case 'progress':
      return { ...state, added: event.added, expected: event.expected };
    case 'error':
      return { ...state, errors: [...state.errors, event.message] };
    case 'complete':
      return { ...state, total: event.total, done: true };
    case 'finish':
      return state.done ? state : { ...state, done: true };
  }
}

/** The status line under the progress bar. */
export function importStatusText(state: Pick<ImportDialogState, 'total' | 'added' | 'expected'>): string {
  if (state.total !== null) return `Done! ${state.total} ${state.total === 1 ? 'note' : 'notes'} imported.`;
  if (state.expected === 0) return 'Importing...';
  return `Importing... ${state.added.toLocaleString('en-US')} of ${state.expected.toLocaleString('en-US')} notes`;
}
