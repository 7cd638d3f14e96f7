// The sequence of rows the list shows: notes, and during a search the tag
// suggestions with headers above them.
import type { NoteId } from '../core/types';

export type ListRow =
  | { kind: 'note'; key: string; noteId: NoteId }
  | { kind: 'suggestions'; key: string }
  | { kind: 'header'; key: string }
  | { kind: 'no-notes'; key: string };

const SUGGESTIONS: ListRow = { kind: 'suggestions', key: 'tag-suggestions' };
const HEADER: ListRow = { kind: 'header', key: 'notes-header' };
const NO_NOTES: ListRow = { kind: 'no-notes', key: 'no-notes' };

export function listRows(filteredNotes: readonly NoteId[], searchQuery: string, suggestionCount: number): ListRow[] {
  const notes: ListRow[] = filteredNotes.map((noteId) => ({ kind: 'note', key: `note:${noteId}`, noteId }));
  if (searchQuery === '' || suggestionCount === 0) return notes;
  return [SUGGESTIONS, HEADER, ...(notes.length > 0 ? notes : [NO_NOTES])];
}
