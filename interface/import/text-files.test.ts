import { expect, test } from 'vitest';
import { readTextFile, textNoteContent } from './text-files';

test.each([
  ['Groceries.txt', 'milk', 'Groceries\n\nmilk'],
  ['milk.txt', 'milk and eggs', 'milk and eggs'],
  ['Milk.txt', 'milk', 'Milk\n\nmilk'], // compared exactly
  ['notes.v2.md', '# Notes', 'notes.v2\n\n# Notes'],
  ['Empty.md', '', 'Empty\n\n'],
  ['.txt', '', ''],
])('%s holding %j becomes %j', (name, text, content) => {
  expect(textNoteContent(name, text)).toBe(content);
});

const file = (name: string, data: BlobPart, lastModified = 1_600_000_000_500) => new File([data], name, { lastModified });

test('a text file becomes one note dated by the file', async () => {
  expect(await readTextFile(file('Groceries.txt', 'milk'), true)).toEqual({
    content: 'Groceries\n\nmilk',
    creationDate: 1_600_000_000.5,
    modificationDate: 1_600_000_000.5,
    deleted: false,
    publishURL: '',
    shareURL: '',
    systemTags: ['markdown'],
    tags: [],
  });
});

test.each([
  ['a file over 1,000,000 bytes', () => file('big.txt', 'x'.repeat(2_000_000))],
  ['a file with nothing in it and no title', () => file('.md', '')],
  ['a file of another type', () => file('notes.json', '{}')],
])('%s is skipped', async (_, make) => {
  expect(await readTextFile(make(), false)).toBeNull();
});

test('a file that is not UTF-8 text is refused with its name', async () => {
  await expect(readTextFile(file('latin.txt', new Uint8Array([0x63, 0x61, 0x66, 0xe9])), false)).rejects.toThrow('"latin.txt" is not UTF-8 text.');
});

test('Windows line breaks become the editor’s', async () => {
  expect((await readTextFile(file('Plan.txt', 'Plan\r\nstep one\r\n'), false))?.content).toBe('Plan\nstep one\n');
});
