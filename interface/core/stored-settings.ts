// The settings slice kept in local storage under "brightLeaf".
import { SETTINGS_KEY } from '../storage/keys';
import { isSaving } from '../storage/persistence';
import type { AppState, PreloadedAppState } from './types';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The preloaded tree with the stored settings laid over it. Only the settings
 * are ever written under the key, so only they are taken back: a stored value
 * cannot replace the notes that were just loaded.
 */
export function applyStoredSettings(preloaded: PreloadedAppState): PreloadedAppState {
  let stored: unknown;
  try {
    const text = globalThis.localStorage.getItem(SETTINGS_KEY);
    if (text === null) return preloaded;
    stored = JSON.parse(text);
  } catch (error) {
    console.warn('Failed to retrieve initialize state from localStorage:', error);
    return preloaded;
  }
  if (!isObject(stored) || !isObject(stored.settings)) return preloaded;
  return { ...preloaded, settings: stored.settings };
}

/** The text written after every action. */
export function settingsText(state: AppState): string {
  const { focusModeEnabled: _omit, ...settings } = state.settings;
  void _omit;
  return JSON.stringify({ settings });
}

/**
 * Writes the settings after an action that changed them; a failed write is
 * logged and the next action tries again. Nothing is written once saving has
 * stopped for sign-out, so the wipe is not undone.
 */
export function persistSettings(state: AppState, last: { settings?: AppState['settings'] }): void {
  if (state.settings === last.settings || !isSaving()) return;
  try {
    globalThis.localStorage.setItem(SETTINGS_KEY, settingsText(state));
    last.settings = state.settings;
  } catch (error) {
    console.warn('Unable to persist state to localStorage:', error);
  }
}
