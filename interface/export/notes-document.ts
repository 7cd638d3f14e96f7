// The notes JSON document as export writes it (import reads it back).
import { hasSystemTag, isCollaboratorAddress } from '../core/note-model';
import type { NoteId, NoteRecord } from '../core/types';
import { exportedTags, sortedTags, withCrLf } from './text-file';

type Entry = Record<string, unknown>;

export interface ExportedDocument {
  activeNotes: Entry[];
  trashedNotes: Entry[];
}

/** ISO 8601 in UTC with milliseconds; undefined for a value no date can hold. */
export function isoDate(seconds: unknown): string | undefined {
  if (typeof seconds !== 'number') return undefined;
  const date = new Date(seconds * 1000);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

function collaborators(note: NoteRecord): string[] {
  return hasSystemTag(note, 'shared') ? sortedTags(note, isCollaboratorAddress) : [];
}

/** One note's entry, its keys in the document's fixed order. */
export function noteEntry(id: NoteId, note: NoteRecord, publicUrlPrefix: string): Entry {
  const entry: Entry = { id, content: withCrLf(typeof note.content === 'string' ? note.content : '') };
  const created = isoDate(note.creationDate);
  const modified = isoDate(note.modificationDate);
  if (created !== undefined) entry.creationDate = created;
  if (modified !== undefined) entry.lastModified = modified;
  if (hasSystemTag(note, 'pinned')) entry.pinned = true;
  if (hasSystemTag(note, 'markdown')) entry.markdown = true;
  const tags = exportedTags(note);
  if (tags.length > 0) entry.tags = tags;
  if (hasSystemTag(note, 'published') && typeof note.publishURL === 'string' && note.publishURL !== '') {
    entry.publicURL = publicUrlPrefix + note.publishURL;
  }
  const emails = collaborators(note);
  if (emails.length > 0) entry.collaboratorEmails = emails;
  return entry;
}

export function notesDocument(notes: Iterable<readonly [NoteId, NoteRecord]>, publicUrlPrefix: string): ExportedDocument {
  const doc: ExportedDocument = { activeNotes: [], trashedNotes: [] };
  for (const [id, note] of notes) (note.deleted ? doc.trashedNotes : doc.activeNotes).push(noteEntry(id, note, publicUrlPrefix));
  return doc;
}

/** Two-space indentation, CR LF line breaks. */
export function documentText(doc: ExportedDocument): string {
  return withCrLf(JSON.stringify(doc, null, 2));
}
