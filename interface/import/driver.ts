// The import driver: sorts the accepted files into the archive group and the
// text group, runs the two groups side by side and each group's files one at
// a time, and reports progress, the first error of a group, and completion.
import type { NoteRecord } from '../core/types';
import type { ImportFile } from './archive';
import { ImportError } from './notes-document';

export type ImporterKind = 'archive' | 'text';

/** The importer a file name selects by the part after its last dot, or null. */
export function importerFor(fileName: string): ImporterKind | null {
  const dot = fileName.lastIndexOf('.');
  if (dot < 0) return null;
  const extension = fileName.slice(dot + 1);
  if (extension === 'json' || extension === 'zip') return 'archive';
  if (extension === 'txt' || extension === 'md') return 'text';
  return null;
}

export interface Importers {
  archive: (file: ImportFile, markdown: boolean) => Promise<NoteRecord[]>;
  text: (file: ImportFile, markdown: boolean) => Promise<NoteRecord | null>;
}

const loadImporters = async (): Promise<Importers> => {
  const [{ readArchive }, { readTextFile }] = await Promise.all([import('./archive'), import('./text-files')]);
  return { archive: readArchive, text: readTextFile };
};

export interface ImportEvents {
  /** Notes added so far, and notes read so far (all of which will be added). */
  progress(added: number, expected: number): void;
  error(message: string): void;
  complete(total: number): void;
}

/** Adds the notes of one file; `added` is called as they go in. */
export type AddNotes = (notes: NoteRecord[], added: (count: number) => void) => Promise<void>;

function messageOf(error: unknown): string {
  if (error instanceof ImportError) return error.message;
  // Reading a file the platform refuses (gone, unreadable) lands here.
  return `Could not read the file: ${error instanceof Error ? error.message : String(error)}`;
}

export async function runImport(
  files: readonly ImportFile[],
  markdown: boolean,
  addNotes: AddNotes,
  events: ImportEvents,
  importers: Promise<Importers> = loadImporters(),
): Promise<void> {
  let added = 0;
  let expected = 0;
  let total = 0;
  let failed = false;
  const addFileNotes = async (notes: NoteRecord[]) => {
    expected += notes.length;
    events.progress(added, expected);
    await addNotes(notes, (count) => {
      added += count;
      events.progress(added, expected);
    });
    total += notes.length;
  };
  const runGroup = async (kind: ImporterKind) => {
    const group = files.filter((file) => importerFor(file.name) === kind);
    if (group.length === 0) return;
    for (const file of group) {
      try {
        const importer = await importers;
        if (kind === 'archive') await addFileNotes(await importer.archive(file, markdown));
        else {
          const note = await importer.text(file, markdown);
          if (note) await addFileNotes([note]);
        }
      } catch (error) {
        failed = true;
        events.error(messageOf(error));
        return;
      }
    }
  };
  await Promise.all([runGroup('archive'), runGroup('text')]);
  if (!failed) events.complete(total);
}
