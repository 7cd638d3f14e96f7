// Reading the notes JSON document: the shape check, and the cleaning that
// turns each entry into the note record an import adds.
import { addTagName, nowSeconds, tagHash } from '../core/note-model';
import type { NoteRecord } from '../core/types';

export const INVALID_JSON = 'Invalid JSON file.';
export const INVALID_FORMAT = 'Invalid Quillet JSON format.';

/** A failure whose message is shown to the user as it stands. */
export class ImportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ImportError';
  }
}

type Entry = Record<string, unknown>;

export interface NotesDocument {
  activeNotes: Entry[];
  trashedNotes: Entry[];
}

const isEntry = (value: unknown): value is Entry => typeof value === 'object' && value !== null && !Array.isArray(value);

function entryList(value: unknown): Entry[] | null {
  return Array.isArray(value) && value.every(isEntry) ? value : null;
}

/**
 * Parses and checks the whole document before anything is imported, so a
 * file of the wrong shape fails without adding a single note.
 */
export function parseNotesDocument(text: string): NotesDocument {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new ImportError(INVALID_JSON);
  }
  if (!isEntry(value)) throw new ImportError(INVALID_FORMAT);
  const activeNotes = entryList(value.activeNotes);
  const trashedNotes = value.trashedNotes == null ? [] : entryList(value.trashedNotes);
  if (!activeNotes || !trashedNotes) throw new ImportError(INVALID_FORMAT);
  return { activeNotes, trashedNotes };
}

// Beyond this a Date cannot represent the moment (and toISOString throws).
const MAX_DATE_SECONDS = 8.64e12;

/** Seconds since the epoch from a number, a numeric text or a date text; null when unreadable. */
export function readDate(value: unknown): number | null {
  let seconds: number;
  if (typeof value === 'number') seconds = value;
  else if (typeof value === 'string' && value.trim() !== '') {
    const asNumber = Number(value);
    seconds = Number.isNaN(asNumber) ? Date.parse(value) / 1000 : asNumber;
  } else return null;
  return Number.isFinite(seconds) && Math.abs(seconds) <= MAX_DATE_SECONDS ? seconds : null;
}

/** `modificationDate`, or `lastModified` when that is absent or zero. */
function modificationOf(entry: Entry): number | null {
  const own = readDate(entry.modificationDate);
  return own !== null && own !== 0 ? own : readDate(entry.lastModified);
}

// A tag's hash is its key on the server and everywhere else; names past
// this length are refused by every other way of making a tag.
const MAX_TAG_HASH_LENGTH = 256;

/** Tag names with line breaks, white space and commas removed; empty, overlong and repeated names dropped. */
export function cleanTagNames(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  let names: readonly string[] = [];
  for (const raw of value) {
    if (typeof raw !== 'string' && typeof raw !== 'number') continue;
    const name = withLfBreaks(String(raw)).replace(/[\s,]/gu, '');
    if (name === '' || tagHash(name).length > MAX_TAG_HASH_LENGTH) continue;
    names = addTagName(names, name);
  }
  return [...names];
}

/**
 * Export writes every line break as CR LF; the editor writes LF. Turning the
 * pairs back gives a note the text it was exported with. Half a surrogate
 * pair (a JSON escape can hold one) becomes U+FFFD here, as it would on its
 * way to the server, so the note and its server copy agree.
 */
export function withLfBreaks(text: string): string {
  return text.replace(/\r\n/g, '\n').replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
}

function contentOf(value: unknown): string {
  if (typeof value === 'string') return withLfBreaks(value);
  return typeof value === 'number' || typeof value === 'boolean' ? String(value) : '';
}

export interface EntryOptions {
  deleted: boolean;
  /** The dialog's "Enable Markdown on all notes". */
  markdown: boolean;
  /** Seconds; the fallback for dates that cannot be read. */
  now?: number;
}

/** The note record one entry becomes; unknown keys (ids included) are left behind. */
export function noteFromEntry(entry: Entry, { deleted, markdown, now = nowSeconds() }: EntryOptions): NoteRecord {
  const systemTags: string[] = [];
  if (entry.pinned === true) systemTags.push('pinned');
  if (entry.markdown === true || markdown) systemTags.push('markdown');
  const modified = modificationOf(entry);
  const creationDate = readDate(entry.creationDate) ?? modified ?? now;
  return {
    content: contentOf(entry.content),
    creationDate,
    modificationDate: modified ?? creationDate,
    deleted,
    tags: cleanTagNames(entry.tags),
    systemTags,
    publishURL: '',
    shareURL: '',
  };
}

/** Every note of a document: the active entries, then the trashed ones. */
export function notesOfDocument(doc: NotesDocument, markdown: boolean, now = nowSeconds()): NoteRecord[] {
  return [
    ...doc.activeNotes.map((entry) => noteFromEntry(entry, { deleted: false, markdown, now })),
    ...doc.trashedNotes.map((entry) => noteFromEntry(entry, { deleted: true, markdown, now })),
  ];
}
