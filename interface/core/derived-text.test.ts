import { describe, expect, test } from 'vitest';
import {
  clearTitleCache,
  firstSearchTerm,
  getReferenceSummary,
  getReferences,
  getTitleAndPreview,
  stripMarkdown,
  titleOfContent,
} from './derived-text';
import { initialUi } from './reducers/ui';
import { initialData } from './reducers/data';
import type { AppState, NoteRecord } from './types';

const md = (content: string) => ({ content, systemTags: ['markdown'] });
const plain = (content: string) => ({ content, systemTags: [] as string[] });

describe('title and plain preview', () => {
  test.each([
    ['empty', '', 'New Note\u2026', ''],
    ['only line breaks', '\n\n\n', 'New Note\u2026', ''],
    ['blank lines before the title', '\n\n  Groceries\nmilk\n\neggs\nbread\nbutter', 'Groceries', 'Groceries\nmilk\neggs'],
    ['content ends before three lines', 'Title\nline one\n', 'Title', 'line one\n'],
    ['rest of the content trimmed and appended', 'T\n a \n  b  ', 'T', 'a\nb'],
    ['three spaces', '   ', ' ', ''],
    ['CR stays in the title', 'Title\r\nnext', 'Title\r', 'next'],
    ['long first line', 'x'.repeat(100), 'x'.repeat(64), ''],
  ])('%s', (_name, content, title, preview) => {
    expect(getTitleAndPreview(plain(content), '')).toEqual({ title, preview });
  });

  test('a missing content counts as empty', () => {
    expect(getTitleAndPreview({} as NoteRecord)).toEqual({ title: 'New Note\u2026', preview: '' });
    expect(getTitleAndPreview(null)).toEqual({ title: 'New Note\u2026', preview: '' });
  });
});

describe('first search term', () => {
  test.each([
    ['hello world', 'hello'],
    ['tag:work  beta', 'beta'],
    ['x "to do" list', 'to do'],
    ['tag:a', null],
    ['   ', null],
    ['Tag:work', 'Tag:work'],
    ['a"b', 'a"b'],
  ])('%j → %j', (text, term) => {
    expect(firstSearchTerm(text)).toBe(term);
  });
});

describe('preview around a search term', () => {
  const content = 'Shopping\nPlease remember that we need to buy apples and pears\nfor the cake on Sunday';
  test.each([
    ['starts at most 30 characters before the term', 'APPLES', ' that we need to buy apples and pears\nfor the cake on Sunday'],
    ['drops the title line and blank parts', 'shopping', 'Please remember that we need to buy apples and pears\nfor the cake on Sunday'],
    ['a line start counts as the start', 'cake', 'for the cake on Sunday'],
  ])('%s', (_name, search, preview) => {
    expect(getTitleAndPreview(plain(content), search).preview).toBe(preview);
  });

  test('runs up to 200 characters past the term', () => {
    const words = Array.from({ length: 80 }, (_, i) => `w${i}`).join(' ');
    const { preview } = getTitleAndPreview(plain(`T
key ${words}`), 'key');
    expect(preview.startsWith('key w0 w1')).toBe(true);
    expect(preview.length).toBeLessThanOrEqual(203);
    expect(preview.length).toBeGreaterThan(190);
  });

  test('a term of 31 characters or more gives the ordinary preview', () => {
    const long = 'a'.repeat(31);
    const { preview } = getTitleAndPreview(plain(`T\n${long}\nmore`), long);
    expect(preview).toBe(`${long}\nmore`);
  });

  test('a term that is not found gives the ordinary preview', () => {
    expect(getTitleAndPreview(plain(content), 'zebra').preview).toBe('Please remember that we need to buy apples and pears\nfor the cake on Sunday');
  });

  test('regular-expression characters in the term are literal', () => {
    expect(getTitleAndPreview(plain('T\nprice (a+b)*2 is'), '(a+b)*2').preview).toBe('price (a+b)*2 is');
  });

});

describe('Markdown notes', () => {
  test.each([
    ['heading', '# Heading\nbody', 'Heading', 'body'],
    ['thematic break keeps the raw title', '---\nbody', '---', 'body'],
    ['emphasis and links', 'Plan\nSee **bold** and [the site](http://x) `code`', 'Plan', 'See bold and the site code'],
    ['image alt text', 'T\n![a cat](cat.png) here', 'T', 'a cat here'],
    ['block quote', 'T\n> quoted', 'T', 'quoted'],
    ['html tags', 'T\n<b>x</b>', 'T', 'x'],
    ['list markers stay', 'T\n- one\n- two', 'T', '- one\n- two'],
  ])('%s', (_name, content, title, preview) => {
    expect(getTitleAndPreview(md(content), '')).toEqual({ title, preview });
  });

  test('stripping leaves plain text alone', () => {
    expect(stripMarkdown('just words')).toBe('just words');
  });

  test('the same content is stripped only for Markdown notes', () => {
    expect(getTitleAndPreview(plain('# Heading')).title).toBe('# Heading');
    expect(getTitleAndPreview(md('# Heading')).title).toBe('Heading');
    expect(getTitleAndPreview(plain('# Heading')).title).toBe('# Heading');
  });
});

describe('cache', () => {
  test('returns the cached pair for the same content, flag and search; recomputes otherwise', () => {
    clearTitleCache();
    const a = getTitleAndPreview(plain('One\ntwo'), '');
    expect(getTitleAndPreview(plain('One\ntwo'), '')).toBe(a);
    const searched = getTitleAndPreview(plain('One\ntwo'), 'two');
    expect(searched).not.toBe(a);
    expect(searched.preview).toBe('two');
    expect(getTitleAndPreview(plain('One\ntwo'), '')).toEqual(a);
  });
});

describe('references', () => {
  const A = 'aaaaaaaa-0000-4000-8000-000000000000';
  const notes = new Map<string, NoteRecord>([
    [A, { content: `A links itself quillet://note/${A}` } as NoteRecord],
    ['b', { content: `B\nsee quillet://note/${A} and QUILLET://NOTE/${A.toUpperCase()}`, modificationDate: 5 } as NoteRecord],
    ['c', { content: 'C no link' } as NoteRecord],
  ]);
  const state = (openedNote: string | null) =>
    ({ data: { ...initialData, notes }, ui: { ...initialUi, openedNote } }) as unknown as AppState;

  test('lists notes that link to the open note, itself included', () => {
    expect(getReferences(state(A))).toEqual([A, 'b']);
    expect(getReferences(state(null))).toEqual([]);
  });

  test('the summary counts links in any letter case', () => {
    expect(getReferenceSummary(state(A), 'b')).toEqual({ count: 2, noteId: 'b', modificationDate: 5, title: 'B' });
    expect(getReferenceSummary(state(A), 'missing')).toBeNull();
    expect(getReferenceSummary(state(null), 'b')).toBeNull();
  });
});

test('the raw title is what the search middleware matches titles against', () => {
  expect(titleOfContent('  \n# Heading\nx')).toBe('# Heading');
});
