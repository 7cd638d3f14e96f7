// Turning a file's bytes into text. UTF-8 is assumed; a byte-order mark may
// say UTF-16 instead. Bytes that are not valid text are refused rather than
// imported as replacement characters.
import { ImportError } from './notes-document';

export function notTextMessage(fileName: string): string {
  return `"${fileName}" is not UTF-8 text.`;
}

function encodingOf(bytes: Uint8Array): { label: string; skip: number } {
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return { label: 'utf-8', skip: 3 };
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return { label: 'utf-16le', skip: 2 };
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return { label: 'utf-16be', skip: 2 };
  return { label: 'utf-8', skip: 0 };
}

export function decodeText(bytes: Uint8Array, fileName: string): string {
  const { label, skip } = encodingOf(bytes);
  try {
    return new TextDecoder(label, { fatal: true, ignoreBOM: true }).decode(bytes.subarray(skip));
  } catch {
    throw new ImportError(notTextMessage(fileName));
  }
}
