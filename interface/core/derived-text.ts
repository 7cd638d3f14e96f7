// Text derived from a note for display: title, preview, references.
import { hasSystemTag, noteLink } from './note-model';
import type { AppState, NoteId, NoteRecord } from './types';

export const UNTITLED = 'New Note\u2026';

const TITLE = /\s*([^\n]{1,64})/;

/** The raw title: first non-blank stretch of up to 64 code units of one line. */
export function titleOfContent(content: string): string {
  const m = TITLE.exec(content);
  return m ? m[1] : UNTITLED;
}

/** Up to three non-blank lines after the first line break. */
export function plainPreview(content: string): string {
  const first = content.indexOf('\n');
  if (first === -1) return '';
  let acc = '';
  let lines = 0;
  let pos = first + 1;
  for (;;) {
    const next = content.indexOf('\n', pos);
    if (next === -1) return acc + content.slice(pos).trim();
    const line = content.slice(pos, next).trim();
    if (line !== '') {
      acc += line + '\n';
      if (++lines === 3) return acc.trim();
    }
    pos = next + 1;
  }
}

const TAG_FILTER = /(^|[^A-Za-z0-9_])tag:[^\s,]+/g;

/** The first search term: the first quoted phrase, else the first word, after dropping `tag:` filters. */
export function firstSearchTerm(searchText: string): string | null {
  const text = searchText.replace(TAG_FILTER, '$1').trim();
  if (text === '') return null;
  const phrase = /"([\s\S]+?)"/.exec(text);
  if (phrase) return phrase[1];
  const word = text.split(/[\s\u0008]/).map((w) => w.trim()).find((w) => w !== '');
  return word ?? null;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function previewAroundTerm(content: string, term: string, title: string): string | null {
  const lower = term.toLowerCase();
  const room = 30 - lower.length;
  if (room < 0) return null;
  const pattern = new RegExp(`(?:\\s|^)[^\\n]{0,${room}}${escapeRegExp(lower)}.{0,200}(?=\\s|$)`, 'ims');
  const m = pattern.exec(content);
  if (!m) return null;
  let preview = m[0]
    .split('\n')
    .filter((part) => part !== '' && part !== '\r' && part !== title)
    .join('\n');
  const first = preview.charCodeAt(0);
  if (first >= 0xdc00 && first <= 0xdfff) preview = preview.slice(1);
  return preview;
}

/** Plain text from Markdown, for titles and previews. Returns the input if anything goes wrong. */
export function stripMarkdown(text: string): string {
  try {
    let out = text.replace(/(\s)\s+/g, '$1');
    out = out.replace(/^ {0,3}(?:(?:-[ \t]*){3,}|(?:_[ \t]*){3,}|(?:\*[ \t]*){3,})(?:\n+|$)/gm, '');
    out = out
      .replace(/\n={2,}/g, '\n')
      .replace(/~{3}.*\n?/g, '')
      .replace(/~~/g, '')
      .replace(/`{3}.*\n?/g, '');
    out = out.replace(/<[^>]*>/g, '');
    if (/^[=-]{2,}\s*$/.test(out)) out = '';
    out = out
      .replace(/\[\^.+?\](?:: .*?$)?/g, '')
      .replace(/\s{0,2}\[.*?\]: .*?$/, '')
      .replace(/!\[(.*?)\][[(].*?[\])]/g, '$1')
      .replace(/\[(.*?)\][[(].*?[\])]/g, '$1')
      .replace(/^ {0,3}> ?/gm, '')
      .replace(/^[ \t]*#{1,6}[ \t]*([^\n]*?)(?:[ \t]+#+)?[ \t]*$/gm, '$1')
      .replace(/(\*+)(\S)(.*?\S)??\1/g, '$2$3')
      .replace(/(^|\W)(_+)(\S)(.*?\S)??\2($|\W)/gm, '$1$3$4$5')
      .replace(/(`{3,})(.*?)\1/gm, '$2')
      .replace(/`(.+?)`/g, '$1')
      .replace(/~(.*?)~/g, '$1');
    return out;
  } catch {
    return text;
  }
}

export interface TitleAndPreview {
  title: string;
  preview: string;
}

function compute(content: string, markdown: boolean, searchText: string): TitleAndPreview {
  const title = titleOfContent(content);
  let preview: string | null = null;
  if (searchText.trim() !== '') {
    const term = firstSearchTerm(searchText);
    if (term !== null) preview = previewAroundTerm(content, term, title);
  }
  if (preview === null) preview = plainPreview(content);
  if (!markdown) return { title, preview };
  const strippedTitle = stripMarkdown(title);
  const strippedPreview = stripMarkdown(preview);
  return { title: strippedTitle || title, preview: strippedPreview || preview };
}

interface CacheEntry {
  markdown: boolean;
  searchText: string;
  result: TitleAndPreview;
}

// Keyed by content; the oldest entries go first once the bound is reached.
const CACHE_LIMIT = 25_000;
const cache = new Map<string, CacheEntry>();

/** Title and preview of a note for the given search text, cached per content. */
export function getTitleAndPreview(
  note: Pick<NoteRecord, 'content' | 'systemTags'> | null | undefined,
  searchText = '',
): TitleAndPreview {
  const content = typeof note?.content === 'string' ? note.content : '';
  const markdown = hasSystemTag(note, 'markdown');
  const hit = cache.get(content);
  if (hit && hit.markdown === markdown && hit.searchText === searchText) return hit.result;
  const result = compute(content, markdown, searchText);
  if (!hit && cache.size >= CACHE_LIMIT) {
    const oldest = cache.keys().next();
    if (!oldest.done) cache.delete(oldest.value);
  }
  cache.set(content, { markdown, searchText, result });
  return result;
}

/** Empties the title cache (benchmarks measure the cold path with it). */
export function clearTitleCache(): void {
  cache.clear();
}

/** Ids of notes whose text links to the open note, in map order. */
export function getReferences(state: Pick<AppState, 'data' | 'ui'>): NoteId[] {
  const opened = state.ui.openedNote;
  if (!opened) return [];
  const link = noteLink(opened);
  const ids: NoteId[] = [];
  for (const [id, note] of state.data.notes) {
    if (typeof note.content === 'string' && note.content.includes(link)) ids.push(id);
  }
  return ids;
}

export interface ReferenceSummary {
  count: number;
  noteId: NoteId;
  modificationDate: number;
  title: string;
}

function countOccurrences(haystack: string, needle: string): number {
  let count = 0;
  for (let i = haystack.indexOf(needle); i !== -1; i = haystack.indexOf(needle, i + needle.length)) count++;
  return count;
}

/** How often a note links to the open note, with its date and title. */
export function getReferenceSummary(state: Pick<AppState, 'data' | 'ui'>, noteId: NoteId): ReferenceSummary | null {
  const opened = state.ui.openedNote;
  const note = state.data.notes.get(noteId);
  if (!opened || !note) return null;
  const content = typeof note.content === 'string' ? note.content : '';
  return {
    count: countOccurrences(content.toLowerCase(), noteLink(opened).toLowerCase()),
    noteId,
    modificationDate: note.modificationDate,
    title: getTitleAndPreview(note, '').title,
  };
}
