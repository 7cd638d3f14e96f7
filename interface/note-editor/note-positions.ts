// Per-note scroll offsets of the editor, kept for the session only.
const KEY = 'note_positions';

function read(storage: Storage): Record<string, number> {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(KEY) ?? '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, number>) : {};
  } catch {
    return {};
  }
}

export function savedScrollOffset(noteId: string, storage: Storage = sessionStorage): number {
  const value = read(storage)[noteId];
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function saveScrollOffset(noteId: string, offset: number, storage: Storage = sessionStorage): void {
  const positions = read(storage);
  positions[noteId] = offset;
  try {
    storage.setItem(KEY, JSON.stringify(positions));
  } catch {
    // A full or refused session storage only costs the remembered position.
  }
}

/** Offsets are in pixels of the old layout, so a resize forgets them all. */
export function forgetScrollOffsets(storage: Storage = sessionStorage): void {
  storage.removeItem(KEY);
}
