// The export archive "notes.zip": the notes JSON document, then one text file
// per note (trashed notes under "trash/"), every entry DEFLATE-compressed and
// the archive marked as made on DOS.
import type JSZip from 'jszip';
import type { NoteId, NoteRecord } from '../core/types';
import { documentText, notesDocument } from './notes-document';
import { exportFileName, nameGiver, noteTextFile } from './text-file';

export const EXPORT_FILE_NAME = 'notes.zip';

let zipLibrary: Promise<typeof JSZip> | undefined;
const loadZip = () => (zipLibrary ??= import('jszip').then((m) => m.default));

// A ZIP entry's DOS time holds only the years 1980 to 2107.
const DOS_FIRST = Date.UTC(1980, 0, 1, 12);
const DOS_LAST = Date.UTC(2107, 11, 31);

function entryDate(seconds: unknown, fallback: Date): Date {
  const ms = typeof seconds === 'number' ? seconds * 1000 : NaN;
  if (!Number.isFinite(ms)) return fallback;
  return new Date(Math.min(DOS_LAST, Math.max(DOS_FIRST, ms)));
}

export interface ExportOptions {
  /** The time of export. */
  now?: Date;
  /** Put before a published note's `publishURL` to make its `publicURL`. */
  publicUrlPrefix?: string;
}

/** The archive's entries, in order: [path, text, date]. */
export function archiveEntries(
  notes: ReadonlyMap<NoteId, NoteRecord>,
  { now = new Date(), publicUrlPrefix = '' }: ExportOptions = {},
): Array<[string, string, Date]> {
  const entries: Array<[string, string, Date]> = [['source/notes.json', documentText(notesDocument(notes, publicUrlPrefix)), now]];
  for (const [folder, trashed] of [['', false], ['trash/', true]] as const) {
    const give = nameGiver();
    for (const note of notes.values()) {
      if (Boolean(note.deleted) !== trashed) continue;
      const text = noteTextFile(note);
      entries.push([`${folder}${give(exportFileName(text))}.txt`, text, entryDate(note.modificationDate, now)]);
    }
  }
  return entries;
}

export async function buildArchive<T extends 'blob' | 'uint8array'>(
  notes: ReadonlyMap<NoteId, NoteRecord>,
  type: T,
  options: ExportOptions = {},
): Promise<T extends 'blob' ? Blob : Uint8Array> {
  const Zip = await loadZip();
  const zip = new Zip();
  for (const [path, text, date] of archiveEntries(notes, options)) zip.file(path, text, { date, createFolders: false });
  const out = await zip.generateAsync({ type, compression: 'DEFLATE', platform: 'DOS' });
  return out as T extends 'blob' ? Blob : Uint8Array;
}
