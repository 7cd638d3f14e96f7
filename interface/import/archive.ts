// The archive importer: a notes JSON document, alone or as
// "source/notes.json" inside a ZIP archive that export wrote.
import type JSZip from 'jszip';
import type { NoteRecord } from '../core/types';
import { decodeText } from './decode-text';
import { ImportError, notesOfDocument, parseNotesDocument } from './notes-document';

export const MAX_ARCHIVE_BYTES = 5_000_000;
// The document inside a ZIP may be larger than the archive itself, but not
// without bound: a small archive can declare or inflate to gigabytes.
export const MAX_ZIPPED_DOCUMENT_BYTES = 50_000_000;
const DOCUMENT_PATH = 'source/notes.json';

export const TOO_LARGE = 'File should be less than 5 MB.';
export const EMPTY = 'File was empty.';
export const NO_JSON_IN_ZIP = 'No JSON files found in ZIP archive.';
export const ZIP_FAILED = 'Failed to process ZIP file: ';
export const NOT_AN_ARCHIVE = 'File must be a .json or .zip file.';

/** The slice of the File interface the importers read. */
export type ImportFile = Pick<File, 'name' | 'size' | 'lastModified' | 'arrayBuffer'>;

let zipLibrary: Promise<typeof JSZip> | undefined;
const loadZip = () => (zipLibrary ??= import('jszip').then((m) => m.default));

interface ByteStream {
  on(event: 'data', listener: (chunk: Uint8Array) => void): ByteStream;
  on(event: 'end', listener: () => void): ByteStream;
  on(event: 'error', listener: (error: Error) => void): ByteStream;
  resume(): ByteStream;
  pause(): ByteStream;
}

/** The size an entry declares for itself; the reader gives sizes past 2 GB as negative numbers. */
function declaredSize(entry: JSZip.JSZipObject): number {
  const size = (entry as unknown as { _data?: { uncompressedSize?: unknown } })._data?.uncompressedSize;
  if (typeof size !== 'number') return 0;
  return size < 0 ? size + 2 ** 32 : size;
}

/** Inflates one entry, giving up as soon as it grows past the limit, or at once when it says it would. */
function readLimited(entry: JSZip.JSZipObject, limit: number): Promise<Uint8Array> {
  const tooLarge = () => new Error(`${entry.name} is too large to import`);
  if (declaredSize(entry) > limit) return Promise.reject(tooLarge());
  const stream = (entry as unknown as { internalStream(type: 'uint8array'): ByteStream }).internalStream('uint8array');
  return new Promise((resolve, reject) => {
    const chunks: Uint8Array[] = [];
    let size = 0;
    let failed = false;
    stream
      .on('data', (chunk) => {
        if (failed) return;
        size += chunk.length;
        if (size > limit) {
          failed = true;
          stream.pause();
          reject(tooLarge());
          return;
        }
        chunks.push(chunk);
      })
      .on('error', (error) => {
        failed = true;
        reject(error);
      })
      .on('end', () => {
        if (failed) return;
        const bytes = new Uint8Array(size);
        let at = 0;
        for (const chunk of chunks) {
          bytes.set(chunk, at);
          at += chunk.length;
        }
        resolve(bytes);
      })
      .resume();
  });
}

async function documentTextFromZip(file: ImportFile, limit: number): Promise<string> {
  let bytes: Uint8Array;
  try {
    const Zip = await loadZip();
    const zip = await Zip.loadAsync(await file.arrayBuffer());
    const entry = Object.values(zip.files).find((e) => !e.dir && e.name.toLowerCase() === DOCUMENT_PATH);
    if (!entry) throw new ImportError(NO_JSON_IN_ZIP);
    bytes = await readLimited(entry, limit);
  } catch (error) {
    if (error instanceof ImportError) throw error;
    throw new ImportError(ZIP_FAILED + (error instanceof Error ? error.message : String(error)));
  }
  return decodeText(bytes, DOCUMENT_PATH);
}

async function documentText(file: ImportFile, zippedLimit: number): Promise<string> {
  const name = file.name.toLowerCase();
  if (name.endsWith('.json')) {
    const text = decodeText(new Uint8Array(await file.arrayBuffer()), file.name);
    if (text === '') throw new ImportError(EMPTY);
    return text;
  }
  if (name.endsWith('.zip')) return documentTextFromZip(file, zippedLimit);
  throw new ImportError(NOT_AN_ARCHIVE);
}

/** Every note of one archive file; throws an ImportError before anything is imported. */
export async function readArchive(
  file: ImportFile,
  markdown: boolean,
  { maxZippedDocumentBytes = MAX_ZIPPED_DOCUMENT_BYTES } = {},
): Promise<NoteRecord[]> {
  if (file.size > MAX_ARCHIVE_BYTES) throw new ImportError(TOO_LARGE);
  return notesOfDocument(parseNotesDocument(await documentText(file, maxZippedDocumentBytes)), markdown);
}
