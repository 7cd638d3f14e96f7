// What a key press in the tag field does, apart from the screen that carries it out.
import { tagHash } from '../core/note-model';

export interface FieldKeyState {
  /** Entry text as typed (not trimmed). */
  text: string;
  /** Caret sits at the end of the entry with nothing selected. */
  caretAtEnd: boolean;
  /** Name of the selected chip, or ''. */
  selectedTag: string;
  /** The note's tags as they stand, e-mail-like ones included. */
  noteTags: readonly string[];
  suggestion: string | null;
}

export interface FieldKey {
  key: string;
  /** An input-method composition is running: the key belongs to it. */
  composing?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

export interface FieldKeyOutcome {
  /** Default prevented and propagation stopped. */
  consumed: boolean;
  /** Text to commit as tags. */
  commit?: string;
  /** Entry text to set (caret at its end). */
  setText?: string;
  /** Tag to remove from the note. */
  remove?: string;
  /** New chip selection; undefined keeps it. */
  select?: string;
  focusEntry?: boolean;
}

const PASS: FieldKeyOutcome = { consumed: false };

/** Keys that insert a character into the entry. */
export function insertsCharacter(event: FieldKey): boolean {
  return event.key.length === 1 && !event.ctrlKey && !event.metaKey;
}

export function fieldKeyOutcome(state: FieldKeyState, event: FieldKey): FieldKeyOutcome {
  if (event.composing) return PASS;
  const trimmed = state.text.trim();
  const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
  switch (event.key) {
    case 'Enter':
    case ' ':
    case ',':
      if (!plain) break;
      return trimmed === '' ? { consumed: true } : { consumed: true, commit: trimmed, select: '' };
    case 'Tab':
      if (!plain || event.shiftKey) break;
      return state.suggestion === null
        ? { consumed: true }
        : { consumed: true, setText: state.suggestion, commit: state.suggestion, select: '' };
    case 'ArrowRight':
      if (state.caretAtEnd && state.suggestion !== null && state.suggestion !== state.text) {
        return { consumed: true, setText: state.suggestion, select: '' };
      }
      if (state.selectedTag !== '') return { consumed: false, select: '', focusEntry: true };
      return PASS;
    case 'Backspace':
      if (state.text !== '') break;
      {
        const gone = state.selectedTag === '' ? null : tagHash(state.selectedTag);
        const remaining = state.noteTags.filter((t) => tagHash(t) !== gone);
        return {
          consumed: true,
          ...(state.selectedTag !== '' ? { remove: state.selectedTag } : {}),
          select: remaining[remaining.length - 1] ?? '',
        };
      }
  }
  return state.selectedTag === '' ? PASS : { consumed: false, select: '' };
}
