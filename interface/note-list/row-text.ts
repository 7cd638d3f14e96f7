// What a note row shows: title and excerpt with checklist boxes, and the
// search terms to highlight in them.
import { getTitleAndPreview } from '../core/derived-text';
import { toDisplayForm } from '../core/display-form';
import type { NoteDisplay, NoteRecord } from '../core/types';
import { removeTagFilters, searchTerms } from '../search/parse';

export const EXCERPT_LENGTH = 200;

export interface RowText {
  /** The note's derived title, unshortened, for accessible labels. */
  plainTitle: string;
  title: string;
  /** Excerpt lines; empty when the mode shows none or the preview is empty. */
  excerpt: string[];
}

export function rowText(note: Pick<NoteRecord, 'content' | 'systemTags'>, searchQuery: string, display: NoteDisplay): RowText {
  const { title, preview } = getTitleAndPreview(note, searchQuery);
  const shown = { plainTitle: title, title: toDisplayForm(title) };
  if (display === 'condensed' || preview === '') return { ...shown, excerpt: [] };
  const boxes = toDisplayForm(preview);
  if (display === 'expanded') return { ...shown, excerpt: boxes.split('\n').map((line) => line.slice(0, EXCERPT_LENGTH)) };
  return { ...shown, excerpt: [boxes.slice(0, EXCERPT_LENGTH).replace(/\n/g, ' ')] };
}

export interface Segment {
  text: string;
  match: boolean;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The terms highlighted in rows: each search term without the tag filters inside it. */
export function highlightTerms(searchQuery: string): string[] {
  return searchTerms(searchQuery)
    .map(removeTagFilters)
    .filter((term) => term.trim() !== '');
}

/** Splits text into matched and unmatched runs; a later term only matches what earlier ones left. */
export function highlight(text: string, terms: readonly string[]): Segment[] {
  let segments: Segment[] = [{ text, match: false }];
  for (const term of terms) {
    const pattern = new RegExp(escapeRegExp(term), 'giu');
    segments = segments.flatMap((segment) => {
      if (segment.match) return [segment];
      const parts: Segment[] = [];
      let from = 0;
      for (const m of segment.text.matchAll(pattern)) {
        if (m.index > from) parts.push({ text: segment.text.slice(from, m.index), match: false });
        parts.push({ text: m[0], match: true });
        from = m.index + m[0].length;
      }
      if (from < segment.text.length) parts.push({ text: segment.text.slice(from), match: false });
      return parts;
    });
  }
  return segments;
}
