import { describe, expect, test } from 'vitest';
import { completionQueryOf, noteIdOfLink, noteLinkPattern, noteLinkText } from './note-links';

describe('note links in text', () => {
  test('finds every link, stopping at the first character outside the id alphabet', () => {
    const text = 'see quillet://note/Ab-12 and (quillet://note/x9).\nquillet://note/ alone, quillet://note/a_b';
    expect([...text.matchAll(noteLinkPattern())].map((m) => m[0])).toEqual([
      'quillet://note/Ab-12',
      'quillet://note/x9',
      'quillet://note/a',
    ]);
  });

  test.each([
    ['quillet://note/0f8fad5b-d9cb-469f-a165-70867728950e', '0f8fad5b-d9cb-469f-a165-70867728950e'],
    ['https://example.com', null],
  ])('the id of %s', (link, id) => {
    expect(noteIdOfLink(link)).toBe(id);
  });
});

describe('what the "[" completion works on', () => {
  test.each([
    ['an open bracket and typed text', 'see [gro', { query: 'gro', bracketColumn: 4 }],
    ['just the bracket', '[', { query: '', bracketColumn: 0 }],
    ['the last open bracket wins', '[a] and [sho', { query: 'sho', bracketColumn: 8 }],
    ['a closed bracket is no query', 'done [x] ', { query: '', bracketColumn: null }],
    ['no bracket', 'plain', { query: '', bracketColumn: null }],
    ['words and tag filters stay in the query', '[tag:work plan', { query: 'tag:work plan', bracketColumn: 0 }],
  ])('%s', (_name, line, expected) => {
    expect(completionQueryOf(line)).toEqual(expected);
  });

  test('inserted link text', () => {
    expect(noteLinkText('Groceries', 'abc-1')).toBe('[Groceries](quillet://note/abc-1)');
    expect(noteLinkText('Title\r', 'id')).toBe('[Title](quillet://note/id)');
  });
});
