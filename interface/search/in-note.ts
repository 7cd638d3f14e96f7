// Matches of the search inside the opened note, and stepping through them.
import { searchTerms } from './parse';

export interface MatchRange {
  /** UTF-16 offsets into the searched text, end exclusive. */
  start: number;
  end: number;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The terms highlighted in the note: composed, lower-cased, blank ones dropped. */
export function inNoteTerms(searchQuery: string): string[] {
  return searchTerms(searchQuery)
    .map((term) => term.normalize('NFC').toLocaleLowerCase())
    .filter((term) => term.trim() !== '');
}

/**
 * Every case-insensitive occurrence of each term, term after term, each in
 * document order; overlapping terms count separately. The offsets are those of
 * `text` itself, whatever lower-casing would do to its length.
 */
export function findMatchesInNote(text: string, searchQuery: string): MatchRange[] {
  const ranges: MatchRange[] = [];
  for (const term of inNoteTerms(searchQuery)) {
    const pattern = new RegExp(escapeRegExp(term), 'giu');
    for (const m of text.matchAll(pattern)) ranges.push({ start: m.index, end: m.index + m[0].length });
  }
  return ranges;
}

/** The match after the selected one, wrapping; the first when none is selected. */
export function nextMatchIndex(count: number, selected: number | null): number | null {
  if (count < 1) return null;
  return selected === null ? 0 : (selected + 1) % count;
}

/** The match before the selected one, wrapping; the last when none is selected. */
export function previousMatchIndex(count: number, selected: number | null): number | null {
  if (count < 1) return null;
  return selected === null ? count - 1 : (selected - 1 + count) % count;
}

/** "3 Results", "1 Result", or "2 of 3" while a match is selected. */
export function matchCountText(count: number, selected: number | null): string {
  if (selected !== null && selected >= 0 && selected < count) return `${selected + 1} of ${count}`;
  return `${count} ${count === 1 ? 'Result' : 'Results'}`;
}
