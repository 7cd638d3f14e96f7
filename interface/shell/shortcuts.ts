import type { UnknownAction } from 'redux';
import type { AppState } from '../core/types';
import { hasShortcutModifier } from './platform';

type KeyEventLike = Pick<
  KeyboardEvent,
  'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey' | 'preventDefault' | 'stopPropagation'
>;

function stop(event: KeyEventLike): void {
  event.preventDefault();
  event.stopPropagation();
}

/** The window-wide shortcuts of the main application; returns true when the key was consumed. */
export function handleAppShortcut(
  event: KeyEventLike,
  state: AppState,
  dispatch: (action: UnknownAction) => unknown,
): boolean {
  const key = event.key.toLowerCase();
  const mod = hasShortcutModifier(event);
  const shift = event.shiftKey;

  // Search focus works even with shortcuts switched off, and the engine's own
  // find bar must never open over the application.
  if (mod && ((shift && key === 's') || (!shift && key === 'f'))) {
    dispatch({ type: 'FOCUS_SEARCH_FIELD' });
    stop(event);
    return true;
  }
  if ((event.ctrlKey || event.metaKey) && (key === 'g' || key === 'f')) stop(event);

  if (!state.settings.keyboardShortcuts) return false;

  if (mod && shift && key === 'u') {
    dispatch({ type: 'NAVIGATION_TOGGLE' });
    stop(event);
    return true;
  }
  if (key === 'escape' && state.ui.searchQuery !== '') dispatch({ type: 'SEARCH', searchQuery: '' });
  if (mod && shift && key === 'i') {
    dispatch({ type: 'CREATE_NOTE' });
    stop(event);
    return true;
  }
  if (mod && shift && key === 'f') {
    dispatch({ type: 'TOGGLE_FOCUS_MODE' });
    stop(event);
    return true;
  }
  return false;
}

/** Ctrl (or the system key) with "/" opens the shortcuts dialog, or closes the top dialog when it is open. */
export function handleLayoutShortcut(
  event: KeyEventLike,
  state: AppState,
  dispatch: (action: UnknownAction) => unknown,
): boolean {
  if (!state.settings.keyboardShortcuts) return false;
  if (!(event.ctrlKey || event.metaKey) || event.key !== '/') return false;
  const open = state.ui.dialogs.some((dialog) => dialog.type === 'KEYBINDINGS');
  dispatch(open ? { type: 'CLOSE_DIALOG' } : { type: 'SHOW_DIALOG', name: 'KEYBINDINGS' });
  stop(event);
  return true;
}
