// Keeps a remembered editor selection in place across a remote text change.
import { displayToStoredOffset, storedToDisplayOffset } from './display-form';
import type { EditorSelection } from './types';

function decodeInsert(text: string): string {
  try {
    return decodeURI(text);
  } catch {
    return text;
  }
}

/**
 * Moves raw offsets [start, end] through a diff-match-patch delta ("=n",
 * "-n", "+text" joined by TAB). An offset inside a deleted run lands on the
 * deletion's start.
 */
export function moveOffsetsThroughDelta(delta: string, start: number, end: number): [number, number] {
  let s = start;
  let e = end;
  let cursor = 0;
  for (const op of delta.split('\t')) {
    if (cursor > s && cursor > e) break;
    const kind = op.charAt(0);
    const arg = op.slice(1);
    if (kind === '=') {
      const n = Number.parseInt(arg, 10);
      if (Number.isFinite(n)) cursor += n;
    } else if (kind === '-') {
      const n = Number.parseInt(arg, 10);
      if (!Number.isFinite(n)) continue;
      if (s > cursor) s = Math.max(cursor, s - n);
      if (e > cursor) e = Math.max(cursor, e - n);
    } else if (kind === '+') {
      const length = decodeInsert(arg).length;
      if (s > cursor) s += length;
      if (e > cursor) e += length;
    }
  }
  return [s, e];
}

/**
 * The selection for the new content, given the selection remembered for the
 * original content (display offsets) and the delta from original to new
 * (stored form).
 */
export function carrySelection(
  selection: EditorSelection,
  originalContent: string,
  newContent: string,
  delta: string,
): EditorSelection {
  const [start, end, direction] = selection;
  const rawStart = displayToStoredOffset(originalContent, start);
  const rawEnd = displayToStoredOffset(originalContent, end);
  const [movedStart, movedEnd] = moveOffsetsThroughDelta(delta, rawStart, rawEnd);
  return [storedToDisplayOffset(newContent, movedStart), storedToDisplayOffset(newContent, movedEnd), direction];
}
