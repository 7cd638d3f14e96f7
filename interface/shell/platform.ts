// Keyboard conventions of the platform the engine runs on.

export const isMac = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);

/** "Ctrl", or "Cmd" on a Mac, as shown in key labels. */
export const shortcutLabel = isMac ? 'Cmd' : 'Ctrl';

/** The shortcut modifier: exactly one of Ctrl and the system key. */
export function hasShortcutModifier(event: Pick<KeyboardEvent, 'ctrlKey' | 'metaKey'>): boolean {
  return event.ctrlKey !== event.metaKey;
}
