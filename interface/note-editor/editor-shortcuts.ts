// The note column's own shortcuts, decided from the key and the state.
import type { UnknownAction } from 'redux';
import { hasSystemTag } from '../core/note-model';
import type { AppState } from '../core/types';
import { hasShortcutModifier } from '../shell/platform';

type KeyLike = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey'>;

export type EditorShortcut =
  | { kind: 'dispatch'; action: UnknownAction }
  | { kind: 'focus-editor' }
  | { kind: 'focus-tags' };

/** What a key press means to the note column, or null when it is not ours. */
export function editorShortcutFor(event: KeyLike, state: AppState, editorHasFocus: boolean): EditorShortcut | null {
  if (!state.settings.keyboardShortcuts || !hasShortcutModifier(event) || !event.shiftKey) return null;
  const noteId = state.ui.openedNote;
  const note = noteId === null ? undefined : state.data.notes.get(noteId);
  switch (event.key.toLowerCase()) {
    case 'm':
      if (!noteId || !note) return null;
      return { kind: 'dispatch', action: { type: 'MARKDOWN_NOTE', noteId, shouldEnableMarkdown: !hasSystemTag(note, 'markdown') } };
    case 'p':
      return hasSystemTag(note, 'markdown') ? { kind: 'dispatch', action: { type: 'TOGGLE_EDIT_MODE' } } : null;
    case 'y':
      if (state.ui.showNavigation) return null;
      return !editorHasFocus || state.ui.searchQuery !== '' ? { kind: 'focus-editor' } : { kind: 'focus-tags' };
    default:
      return null;
  }
}
