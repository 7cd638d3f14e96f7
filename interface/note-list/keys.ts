// The list's key bindings: stepping through notes and, on small screens,
// switching between the list and the editor.
import type { UnknownAction } from 'redux';
import type { AppState } from '../core/types';
import { NARROW_LAYOUT_MAX_WIDTH } from '../shell/AppLayout';
import { hasShortcutModifier } from '../shell/platform';

type KeyEventLike = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'target'>;

// Enter on these keeps its own meaning (a button still presses, a text area gets its line).
const OWN_ENTER = new Set(['BUTTON', 'A', 'TEXTAREA', 'SELECT']);

function ownsEnter(target: EventTarget | null): boolean {
  const el = target as (Element & { isContentEditable?: boolean }) | null;
  return Boolean(el && typeof el.tagName === 'string' && (OWN_ENTER.has(el.tagName) || el.isContentEditable));
}

/** The action a key press stands for while the list exists, or null. */
export function noteListKeyAction(event: KeyEventLike, state: AppState): UnknownAction | null {
  if (!state.settings.keyboardShortcuts) return null;
  const key = event.key.toLowerCase();
  const small = state.browser.windowWidth <= NARROW_LAYOUT_MAX_WIDTH;
  if (hasShortcutModifier(event) && event.shiftKey) {
    if (key === 'k') return { type: 'SELECT_NOTE_ABOVE' };
    if (key === 'j') return { type: 'SELECT_NOTE_BELOW' };
    if (key === 'l' && small) return { type: 'NOTE_LIST_TOGGLE' };
    return null;
  }
  const plain = !event.ctrlKey && !event.metaKey && !event.shiftKey;
  if (plain && key === 'enter' && small && state.ui.showNoteList && state.ui.dialogs.length === 0 && !ownsEnter(event.target)) {
    return { type: 'OPEN_NOTE' };
  }
  return null;
}

/** A row flashes when a change from elsewhere arrived after it appeared, for 1.2 s. */
export function isRecentlyUpdated(lastRemoteUpdate: number | undefined, rowCreatedAt: number, now: number): boolean {
  return lastRemoteUpdate !== undefined && lastRemoteUpdate - rowCreatedAt > 1000 && now - lastRemoteUpdate < 1200;
}
