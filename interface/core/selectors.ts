// Small readers of the state tree shared by several screens.
import { getTitleAndPreview, type TitleAndPreview } from './derived-text';
import { tagCount } from './note-model';
import type { AppState, Ghost, NoteId, NoteRecord } from './types';

export function selectOpenedNote(state: AppState): NoteRecord | null {
  const id = state.ui.openedNote;
  return id === null ? null : state.data.notes.get(id) ?? null;
}

export function selectNote(state: AppState, noteId: NoteId): NoteRecord | null {
  return state.data.notes.get(noteId) ?? null;
}

export function selectNoteTitle(state: AppState, noteId: NoteId): TitleAndPreview | null {
  const note = state.data.notes.get(noteId);
  return note ? getTitleAndPreview(note, state.ui.searchQuery) : null;
}

export function selectTagCount(state: AppState): number {
  return tagCount(state.data.tags);
}

export function selectGhost(state: AppState, bucket: string, id: string): Ghost | undefined {
  return state.syncwell.ghosts[1].get(bucket)?.get(id);
}

export const NOTE_TOO_LARGE_MESSAGE = 'Not saved to the server: this note is too large.';
export const NOTE_REFUSED_MESSAGE = 'Not saved to the server: the server refused this change.';

/** The short message shown where a note is edited when the server refused its latest change, or null. */
export function selectNoteSyncError(state: AppState, noteId: NoteId): string | null {
  const code = state.syncwell.syncErrors.get(noteId);
  if (code === undefined) return null;
  return code === 413 ? NOTE_TOO_LARGE_MESSAGE : NOTE_REFUSED_MESSAGE;
}

export function selectChangeVersion(state: AppState, bucket: string): string | undefined {
  return state.syncwell.ghosts[0].get(bucket);
}
