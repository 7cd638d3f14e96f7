// The sequence of rows the list shows: notes, and during a search the tag
// suggestions with headers above them. Rows are made only when read, so a
// list of ten thousand notes costs nothing per row until a row is shown.
import type { NoteId } from '../core/types';

export type ListRow =
  | { kind: 'note'; noteId: NoteId }
  | { kind: 'suggestions' }
  | { kind: 'header' }
  | { kind: 'no-notes' };

/** Note rows are keyed by their id; the fixed rows by numbers, which no id equals. */
export type RowKey = NoteId | number;

export interface ListRows {
  readonly length: number;
  at(index: number): ListRow;
  key(index: number): RowKey;
  /** The row of a note; -1 when it is not listed. */
  indexOfNote(noteId: NoteId | null): number;
}

const SUGGESTIONS: ListRow = { kind: 'suggestions' };
const HEADER: ListRow = { kind: 'header' };
const NO_NOTES: ListRow = { kind: 'no-notes' };

export function listRows(filteredNotes: readonly NoteId[], searchQuery: string, suggestionCount: number): ListRows {
  const fixed = searchQuery === '' || suggestionCount === 0 ? [] : [SUGGESTIONS, HEADER];
  const noNotes = fixed.length > 0 && filteredNotes.length === 0;
  const count = filteredNotes.length;
  return {
    length: fixed.length + (noNotes ? 1 : count),
    at: (index) => (index < fixed.length ? fixed[index] : noNotes ? NO_NOTES : { kind: 'note', noteId: filteredNotes[index - fixed.length] }),
    key: (index) => (index < fixed.length || noNotes ? -1 - index : filteredNotes[index - fixed.length]),
    indexOfNote: (noteId) => {
      const at = noteId === null ? -1 : filteredNotes.indexOf(noteId);
      return at === -1 ? -1 : at + fixed.length;
    },
  };
}

// Rows in view never number this many, so slot keys do not repeat on screen.
const SLOTS = 4096;

/**
 * The key React gives the element at a row index. Keyed by place, an element
 * stays when another note comes to its row (as a search does to every row in
 * view) and only its text changes, far cheaper than building the row anew.
 * The row holding the keyboard focus is keyed by its note instead, so the
 * focused element goes where its note goes.
 */
export function slotKey(index: number, key: RowKey, focused: RowKey | null): string {
  if (focused !== null && key === focused) return typeof key === 'number' ? `row${key}` : `note:${key}`;
  return `slot${index % SLOTS}`;
}
