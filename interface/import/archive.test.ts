import JSZip from 'jszip';
import { describe, expect, test } from 'vitest';
import { EMPTY, NO_JSON_IN_ZIP, NOT_AN_ARCHIVE, readArchive, TOO_LARGE, ZIP_FAILED } from './archive';
import { INVALID_FORMAT, INVALID_JSON } from './notes-document';

const doc = (active: unknown[], trashed: unknown[] = []) => JSON.stringify({ activeNotes: active, trashedNotes: trashed });
// JSZip hands out bytes typed over any buffer; a File wants a plain one.
const file = (name: string, data: string | Uint8Array) => new File([data as BlobPart], name, { lastModified: 1_600_000_000_000 });

async function zipOf(entries: Record<string, string | Uint8Array>): Promise<Uint8Array> {
  const zip = new JSZip();
  for (const [path, data] of Object.entries(entries)) zip.file(path, data);
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}

/** Rewrites the uncompressed size an entry declares, in its local header and in the central directory. */
function declareSize(bytes: Uint8Array, size: number): Uint8Array {
  const out = bytes.slice();
  const view = new DataView(out.buffer);
  for (let i = 0; i + 4 <= out.length; i++) {
    const signature = view.getUint32(i, true);
    if (signature === 0x04034b50) view.setUint32(i + 22, size, true);
    if (signature === 0x02014b50) view.setUint32(i + 24, size, true);
  }
  return out;
}

const message = (promise: Promise<unknown>) =>
  promise.then(
    () => 'no error',
    (error: Error) => error.message,
  );

describe('reading an archive file', () => {
  test('a JSON document gives its active notes, then its trashed ones', async () => {
    const notes = await readArchive(file('notes.json', doc([{ content: 'a' }, { content: 'b' }, { content: 'c' }], [{ content: 'd' }, { content: 'e' }])), false);
    expect(notes.map((n) => [n.content, n.deleted])).toEqual([
      ['a', false],
      ['b', false],
      ['c', false],
      ['d', true],
      ['e', true],
    ]);
  });

  test('a ZIP gives the notes of its source/notes.json and not its text files', async () => {
    const bytes = await zipOf({
      'source/notes.json': doc([{ content: 'from json', tags: ['t'] }]),
      'from json.txt': 'from json',
      'trash/other.txt': 'other',
    });
    const notes = await readArchive(file('export.zip', bytes), true);
    expect(notes).toEqual([expect.objectContaining({ content: 'from json', tags: ['t'], systemTags: ['markdown'] })]);
  });

  test('the document path is found in any case; the extension check ignores case', async () => {
    const bytes = await zipOf({ 'Source/Notes.JSON': doc([{ content: 'x' }]) });
    expect(await readArchive(file('EXPORT.ZIP', bytes), false)).toHaveLength(1);
  });

  test('text read with a UTF-16 byte-order mark', async () => {
    const text = doc([{ content: 'naïve 東京' }]);
    const bytes = new Uint8Array(2 + text.length * 2);
    bytes.set([0xff, 0xfe]);
    for (let i = 0; i < text.length; i++) new DataView(bytes.buffer).setUint16(2 + i * 2, text.charCodeAt(i), true);
    expect((await readArchive(file('notes.json', bytes), false))[0].content).toBe('naïve 東京');
  });

  test('a UTF-8 byte-order mark is not part of the JSON', async () => {
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(doc([{ content: 'x' }]))]);
    expect(await readArchive(file('notes.json', bytes), false)).toHaveLength(1);
  });

  test.each<[string, () => Promise<File> | File, string]>([
    ['a JSON file over 5 MB', () => file('big.json', new Uint8Array(6_000_000)), TOO_LARGE],
    ['a ZIP over 5 MB', () => file('big.zip', new Uint8Array(5_000_001)), TOO_LARGE],
    ['an empty JSON file', () => file('notes.json', ''), EMPTY],
    ['invalid JSON', () => file('notes.json', '{"activeNotes": [}'), INVALID_JSON],
    ['JSON of another shape', () => file('notes.json', '{"notes": []}'), INVALID_FORMAT],
    ['Latin-1 bytes', () => file('notes.json', new Uint8Array([0x7b, 0xe9, 0x7d])), '"notes.json" is not UTF-8 text.'],
    ['another extension', () => file('notes.txt.bak', '{}'), NOT_AN_ARCHIVE],
    ['a ZIP without the document', async () => file('x.zip', await zipOf({ 'notes.txt': 'x', 'source/other.json': '{}' })), NO_JSON_IN_ZIP],
    ['a ZIP whose document has the wrong shape', async () => file('x.zip', await zipOf({ 'source/notes.json': '[1]' })), INVALID_FORMAT],
  ])('%s fails with its message', async (_, make, expected) => {
    expect(await message(readArchive(await make(), false))).toBe(expected);
  });

  test.each<[string, () => Promise<Uint8Array>]>([
    ['not a ZIP at all', async () => new TextEncoder().encode('hello, not a zip')],
    ['an empty file', async () => new Uint8Array(0)],
    [
      'cut off half way',
      async () => {
        const bytes = await zipOf({ 'source/notes.json': doc([{ content: Array.from({ length: 3000 }, (_, i) => i * 7919).join(' ') }]) });
        return bytes.slice(0, bytes.length / 2);
      },
    ],
    [
      'a damaged compressed stream',
      async () => {
        const bytes = await zipOf({ 'source/notes.json': doc([{ content: 'some text '.repeat(500) }]) });
        bytes.fill(0xff, 40, 120);
        return bytes;
      },
    ],
  ])('a ZIP %s fails with the reader’s message', async (_, make) => {
    const text = await message(readArchive(file('x.zip', await make()), false));
    expect(text).toMatch(new RegExp('^' + ZIP_FAILED));
    expect(text.length).toBeGreaterThan(ZIP_FAILED.length);
  });

  test('a small ZIP that declares a huge document is refused before it is inflated', async () => {
    const bytes = declareSize(await zipOf({ 'source/notes.json': doc([]) }), 4_000_000_000);
    expect(await message(readArchive(file('bomb.zip', bytes), false))).toBe(`${ZIP_FAILED}source/notes.json is too large to import`);
  });

  test('a ZIP that declares a small document but inflates past the limit is stopped', async () => {
    const limit = 200_000;
    const bytes = declareSize(await zipOf({ 'source/notes.json': `{"activeNotes": []${' '.repeat(limit * 5)}}` }), 20);
    const read = readArchive(file('bomb.zip', bytes), false, { maxZippedDocumentBytes: limit });
    expect(await message(read)).toBe(`${ZIP_FAILED}source/notes.json is too large to import`);
  });
});
