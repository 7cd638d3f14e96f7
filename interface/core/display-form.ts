// The editor shows each checklist marker as one private-use character; notes
// are stored with the Markdown task syntax. Offsets between the two forms are
// mapped here.

export const OPEN_TASK = '\uE000';
export const DONE_TASK = '\uE001';

const STORED_MARKER = /^(\s*)- \[([ xX])\](?=\s)/gm;
const DISPLAY_MARKER = /[\uE000\uE001]/g;
const MARKER_LENGTH = 5; // "- [ ]"

export function toDisplayForm(stored: string): string {
  return stored.replace(STORED_MARKER, (_m, lead: string, mark: string) => lead + (mark === ' ' ? OPEN_TASK : DONE_TASK));
}

export function toStoredForm(display: string): string {
  return display.replace(DISPLAY_MARKER, (c) => (c === OPEN_TASK ? '- [ ]' : '- [x]'));
}

/** Raw offsets where each marker that the display form collapses begins. */
function markerStarts(stored: string): number[] {
  const starts: number[] = [];
  STORED_MARKER.lastIndex = 0;
  for (let m = STORED_MARKER.exec(stored); m; m = STORED_MARKER.exec(stored)) {
    starts.push(m.index + m[1].length);
    if (m[0].length === 0) STORED_MARKER.lastIndex++;
  }
  return starts;
}

/** Offset in the display form of `stored` → offset in `stored` itself. */
export function displayToStoredOffset(stored: string, offset: number): number {
  let raw = offset;
  const starts = markerStarts(stored);
  for (let i = 0; i < starts.length; i++) {
    const displayStart = starts[i] - (MARKER_LENGTH - 1) * i;
    if (displayStart < offset) raw += MARKER_LENGTH - 1;
    else break;
  }
  return raw;
}

/**
 * Offset in `stored` → offset in its display form. An offset that falls
 * inside a marker lands before the marker's character.
 */
export function storedToDisplayOffset(stored: string, offset: number): number {
  const raw = Math.min(Math.max(0, offset), stored.length);
  const starts = markerStarts(stored);
  let collapsed = 0;
  for (const start of starts) {
    if (start + MARKER_LENGTH <= raw) collapsed += MARKER_LENGTH - 1;
    else if (start < raw) return start - collapsed;
    else break;
  }
  return raw - collapsed;
}
