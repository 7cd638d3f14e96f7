import JSZip from 'jszip';
import { expect, test } from 'vitest';
import type { NoteRecord } from '../core/types';
import { readArchive } from '../import/archive';
import { buildArchive } from './archive';

const note = (fields: Partial<NoteRecord>): NoteRecord => ({
  content: '',
  creationDate: 1_600_000_000,
  modificationDate: 1_650_000_000,
  deleted: false,
  publishURL: '',
  shareURL: '',
  systemTags: [],
  tags: [],
  ...fields,
});

// Varied on purpose: line breaks of every kind, scripts and emoji, tags in
// mixed case, pins and Markdown, trashed notes, repeated and empty titles,
// dates with milliseconds and dates outside what a ZIP entry can hold.
const fixture = new Map<string, NoteRecord>([
  ['n1', note({ content: 'Plans\nfirst\n\nthird', tags: ['work', 'Zeta', 'alpha'], systemTags: ['pinned'], creationDate: 1_577_836_800.123 })],
  ['n2', note({ content: 'Plans', systemTags: ['markdown', 'pinned'], modificationDate: 1_700_000_000.5 })],
  ['n3', note({ content: '# Café 東京 🚀\r\nWindows breaks\rand a lone CR', systemTags: ['markdown'] })],
  ['n4', note({ content: '', tags: ['empty'] })],
  ['n5', note({ content: 'Plans', deleted: true, tags: ['old'] })],
  ['n6', note({ content: 'Shopping: milk/eggs', deleted: true, creationDate: 0, modificationDate: 100 })],
  ['n7', note({ content: '- [ ] task\n- [x] done\n\tindented', modificationDate: 5_000_000_000 })],
]);
const now = new Date(Date.UTC(2024, 5, 1, 12, 30, 10));

test('the archive holds the document, then one text file per note, compressed, made on DOS', async () => {
  const bytes = await buildArchive(fixture, 'uint8array', { now, publicUrlPrefix: '' });
  const zip = await JSZip.loadAsync(bytes);
  expect(Object.keys(zip.files)).toEqual([
    'source/notes.json',
    'Plans.txt',
    'Plans (1).txt',
    '# Café 東京 🚀.txt',
    'Tags.txt',
    '- [ ] task.txt',
    'trash/Plans.txt',
    'trash/Shopping milkeggs.txt',
  ]);
  expect(zip.files['source/notes.json'].date.getTime()).toBe(now.getTime());
  expect(zip.files['Plans (1).txt'].date.toISOString()).toBe('2023-11-14T22:13:20.000Z');
  // Outside 1980-2107 the entry date is held at the nearest end of the range.
  expect(zip.files['trash/Shopping milkeggs.txt'].date.getUTCFullYear()).toBe(1980);
  expect(zip.files['- [ ] task.txt'].date.getUTCFullYear()).toBe(2107);
  expect(await zip.files['Plans.txt'].async('string')).toBe('Plans\r\nfirst\r\n\r\nthird\n\nTags:\n  alpha, work, Zeta');

  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let i = 0; i + 4 <= bytes.length; i++) {
    if (view.getUint32(i, true) !== 0x02014b50) continue;
    expect(view.getUint8(i + 5)).toBe(0); // made by: DOS
    expect(view.getUint16(i + 10, true)).toBe(8); // DEFLATE
  }
});

test('importing an export into an empty account gives back every text, tag, pin and date', async () => {
  const bytes = await buildArchive(fixture, 'uint8array', { now });
  const imported = await readArchive(new File([bytes as BlobPart], 'notes.zip'), false);
  const order = ['n1', 'n2', 'n3', 'n4', 'n7', 'n5', 'n6']; // active notes first, then the trash
  const comparable = (n: NoteRecord) => ({
    content: n.content,
    creationDate: n.creationDate,
    modificationDate: n.modificationDate,
    deleted: n.deleted,
    tags: [...n.tags].sort(),
    systemTags: [...n.systemTags].sort(),
  });
  const expected = order.map((id) => comparable(fixture.get(id)!));
  // The one change: a CR LF pair written by another system comes back as the editor's LF.
  expected[2].content = '# Café 東京 🚀\nWindows breaks\rand a lone CR';
  expect(imported.map(comparable)).toEqual(expected);
});
