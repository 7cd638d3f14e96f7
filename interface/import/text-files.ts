// The text-file importer: one note per .txt or .md file, titled by the file's name.
import { defaultNote } from '../core/note-model';
import type { NoteRecord } from '../core/types';
import type { ImportFile } from './archive';
import { decodeText } from './decode-text';
import { withLfBreaks } from './notes-document';

export const MAX_TEXT_FILE_BYTES = 1_000_000;

/** The note's text: the file's, with the file name as its first line unless it already starts with it. */
export function textNoteContent(fileName: string, text: string): string {
  const dot = fileName.lastIndexOf('.');
  const title = dot < 0 ? fileName : fileName.slice(0, dot);
  return text.startsWith(title) ? text : `${title}\n\n${text}`;
}

/** The note one text file becomes, or null for a file that is skipped. */
export async function readTextFile(file: ImportFile, markdown: boolean): Promise<NoteRecord | null> {
  const name = file.name.toLowerCase();
  if (!(name.endsWith('.txt') || name.endsWith('.md')) || file.size > MAX_TEXT_FILE_BYTES) return null;
  const content = textNoteContent(file.name, withLfBreaks(decodeText(new Uint8Array(await file.arrayBuffer()), file.name)));
  if (content === '') return null;
  const note = defaultNote(file.lastModified / 1000);
  return { ...note, content, systemTags: markdown ? ['markdown'] : [] };
}
