import { describe, expect, test } from 'vitest';
import { cleanTagNames, INVALID_FORMAT, INVALID_JSON, noteFromEntry, parseNotesDocument, readDate } from './notes-document';

describe('the document shape', () => {
  test.each([
    ['not JSON', '{"activeNotes": [', INVALID_JSON],
    ['JSON nested past the parser', '['.repeat(200_000), INVALID_JSON],
    ['an array', '[]', INVALID_FORMAT],
    ['a string', '"notes"', INVALID_FORMAT],
    ['null', 'null', INVALID_FORMAT],
    ['no activeNotes', '{"trashedNotes": []}', INVALID_FORMAT],
    ['activeNotes an object', '{"activeNotes": {"0": {}}}', INVALID_FORMAT],
    ['trashedNotes a string', '{"activeNotes": [], "trashedNotes": "x"}', INVALID_FORMAT],
    ['an entry that is a string', '{"activeNotes": [{"content": "a"}, "b"]}', INVALID_FORMAT],
    ['a trashed entry that is an array', '{"activeNotes": [], "trashedNotes": [[]]}', INVALID_FORMAT],
    ['an entry that is null', '{"activeNotes": [null]}', INVALID_FORMAT],
  ])('%s is refused as a whole', (_, text, message) => {
    expect(() => parseNotesDocument(text)).toThrow(message);
  });

  test('trashedNotes may be absent or null', () => {
    expect(parseNotesDocument('{"activeNotes": [{}]}')).toEqual({ activeNotes: [{}], trashedNotes: [] });
    expect(parseNotesDocument('{"activeNotes": [], "trashedNotes": null}').trashedNotes).toEqual([]);
  });
});

describe('dates', () => {
  test.each([
    [1700000000.5, 1700000000.5],
    [0, 0],
    ['1700000000', 1700000000],
    ['2023-11-14T22:13:20.000Z', 1700000000],
    ['2023-11-14T22:13:20.123Z', 1700000000.123],
    ['yesterday', null],
    ['', null],
    [true, null],
    [null, null],
    [{ seconds: 1 }, null],
    [1e300, null], // no date can hold it, and export would throw on it
    [Number.POSITIVE_INFINITY, null],
  ])('%j reads as %j', (value, seconds) => {
    expect(readDate(value)).toBe(seconds);
  });
});

describe('an entry becomes a note', () => {
  const now = 1800000000;
  const base = { content: 'x' };
  test.each([
    ['only content: both dates are now', {}, { creationDate: now, modificationDate: now }],
    ['modificationDate wins over lastModified', { creationDate: 5, modificationDate: 7, lastModified: 9 }, { creationDate: 5, modificationDate: 7 }],
    ['a zero modificationDate gives way to lastModified', { creationDate: 5, modificationDate: 0, lastModified: 9 }, { modificationDate: 9 }],
    ['an unreadable modificationDate gives way to lastModified', { modificationDate: 'soon', lastModified: '1970-01-01T00:00:10.000Z' }, { modificationDate: 10, creationDate: 10 }],
    ['no creation date: the modification date', { lastModified: 42 }, { creationDate: 42, modificationDate: 42 }],
    ['no modification date: the creation date', { creationDate: 'garbage', modificationDate: '' }, { creationDate: now, modificationDate: now }],
    ['ISO dates from export', { creationDate: '2020-01-01T00:00:00.000Z', lastModified: '2020-01-02T00:00:00.000Z' }, { creationDate: 1577836800, modificationDate: 1577923200 }],
  ])('%s', (_, entry, dates) => {
    expect(noteFromEntry({ ...base, ...entry }, { deleted: false, markdown: false, now })).toMatchObject(dates);
  });

  test('keeps exactly the fields of a note record', () => {
    const note = noteFromEntry(
      { id: 'old-id', content: 'hi', pinned: true, markdown: false, deleted: true, systemTags: ['published'], publicURL: 'u', extra: 1 },
      { deleted: false, markdown: false, now },
    );
    expect(note).toEqual({
      content: 'hi',
      creationDate: now,
      modificationDate: now,
      deleted: false,
      tags: [],
      systemTags: ['pinned'],
      publishURL: '',
      shareURL: '',
    });
  });

  test.each([
    [{ pinned: true, markdown: true }, false, ['pinned', 'markdown']],
    [{ pinned: 'yes', markdown: 1 }, false, []],
    [{}, true, ['markdown']],
    [{ pinned: true }, true, ['pinned', 'markdown']],
  ])('pin and Markdown flags %j with the dialog option %s', (flags, option, systemTags) => {
    expect(noteFromEntry(flags, { deleted: false, markdown: option, now }).systemTags).toEqual(systemTags);
  });

  test('the list decides the trash, not the entry', () => {
    expect(noteFromEntry({ deleted: false }, { deleted: true, markdown: false, now }).deleted).toBe(true);
    expect(noteFromEntry({ deleted: true }, { deleted: false, markdown: false, now }).deleted).toBe(false);
  });

  test.each([
    [undefined, ''],
    [null, ''],
    [42, '42'],
    [{ text: 'a' }, ''],
    ['CR LF\r\nbreaks\r\n', 'CR LF\nbreaks\n'],
    ['cut pair \ud83c\nand 🚀 kept, stray \udf89', 'cut pair \ufffd\nand 🚀 kept, stray \ufffd'],
    ['lone CR\rstays', 'lone CR\rstays'],
  ])('content %j becomes %j', (content, text) => {
    expect(noteFromEntry({ content }, { deleted: false, markdown: false, now }).content).toBe(text);
  });
});

describe('tag names', () => {
  test.each([
    [['to do', 'a,b'], ['todo', 'ab']],
    [['line\nbreak', 'tab\there', 'nb\u00a0sp'], ['linebreak', 'tabhere', 'nbsp']],
    [[' ', ',', '', '\n'], []],
    [['Work', 'work', 'WORK'], ['Work']],
    [['ok', 7, null, { name: 'x' }, ['y']], ['ok', '7']],
    [['x'.repeat(256), 'y'.repeat(257), 'é'.repeat(43), 'é'.repeat(42)], ['x'.repeat(256), 'é'.repeat(42)]],
    [['person@example.com', 'café'], ['person@example.com', 'café']],
    [['half\ud83c'], ['half\ufffd']],
  ])('%j are cleaned to %j', (names, cleaned) => {
    expect(cleanTagNames(names)).toEqual(cleaned);
  });

  test.each([['a string'], [{ 0: 'a' }], [null]])('a tags value of %j gives no tags', (value) => {
    expect(cleanTagNames(value)).toEqual([]);
  });
});
