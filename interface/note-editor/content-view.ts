// What the note content editor shows when it opens a note: a long note first
// paints a cheap raw prefix, everything else the display form at once.
import { toDisplayForm } from '../core/display-form';

export const LONG_NOTE_LENGTH = 5000;

export type EditorMode = 'fast' | 'full';

export function isLongNote(stored: string): boolean {
  return stored.length > LONG_NOTE_LENGTH;
}

export interface OpeningView {
  content: string;
  mode: EditorMode;
}

/** The first view of a note; `selectionEnd` is the end of its remembered selection. */
export function openingView(stored: string, selectionEnd: number): OpeningView {
  if (isLongNote(stored)) return { content: stored.slice(0, selectionEnd + LONG_NOTE_LENGTH), mode: 'fast' };
  return { content: toDisplayForm(stored), mode: 'full' };
}

/**
 * Remembers the last stored text and the text shown for it, so a keystroke
 * that the store echoes back costs no conversion of the whole note.
 */
export class ShownText {
  private stored: string | null = null;
  private display = '';

  /** The display text for `stored`, converting only when it is new. */
  displayFor(stored: string): string {
    if (stored !== this.stored) {
      this.stored = stored;
      this.display = toDisplayForm(stored);
    }
    return this.display;
  }

  /** Records text the editor already shows, with its stored form. */
  remember(stored: string, display: string): void {
    this.stored = stored;
    this.display = display;
  }
}
