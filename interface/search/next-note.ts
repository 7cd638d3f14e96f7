import type { NoteId } from '../core/types';

/**
 * The note to open when the opened note leaves the list: the one after it,
 * else the one before it; the list's first note when it was not listed.
 */
export function noteAfterLeaving(list: readonly NoteId[], leaving: NoteId): NoteId | null {
  const at = list.indexOf(leaving);
  if (at === -1) return list[0] ?? null;
  return list[at + 1] ?? list[at - 1] ?? null;
}
