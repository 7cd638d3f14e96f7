import { describe, expect, it } from 'vitest';
import { findMatchesInNote, matchCountText, nextMatchIndex, previousMatchIndex } from './in-note';

describe('matches in the note', () => {
  const slice = (text: string, query: string) => findMatchesInNote(text, query).map(({ start, end }) => text.slice(start, end));

  it.each([
    ['Milk, milk and MILK', 'milk', ['Milk', 'milk', 'MILK']],
    // all of the first term, then all of the second; overlaps count twice
    ['banana bandana', 'ana ban', ['ana', 'ana', 'ban', 'ban']],
    ['to do, to-do', '"to do"', ['to do']],
    ['anything', 'tag:work', []],
    ['caf\u00e9 cafe\u0301', 'cafe\u0301', ['caf\u00e9']],
    ['\u{1F600} smile \u{1F600}', '\u{1F600}', ['\u{1F600}', '\u{1F600}']],
    ['a+b (c)', 'a+b (c)', ['a+b', '(c)']],
  ])('%j searched for %j', (text, query, found) => {
    expect(slice(text, query)).toEqual(found);
  });

  it('gives offsets in the text itself', () => {
    expect(findMatchesInNote('x \u{1F600}ab', 'AB')).toEqual([{ start: 4, end: 6 }]);
  });
});

describe('stepping through matches', () => {
  it.each([
    // count, selected, next, previous
    [3, null, 0, 2],
    [3, 2, 0, 1],
    [3, 0, 1, 2],
    [1, null, 0, 0],
    [1, 0, 0, 0],
    [0, null, null, null],
  ])('%i matches, selected %s: next %s, previous %s', (count, selected, next, previous) => {
    expect(nextMatchIndex(count, selected)).toBe(next);
    expect(previousMatchIndex(count, selected)).toBe(previous);
  });

  it.each([
    [3, null, '3 Results'],
    [1, null, '1 Result'],
    [3, 2, '3 of 3'],
    [3, 0, '1 of 3'],
  ])('%i matches with %s selected reads %j', (count, selected, text) => {
    expect(matchCountText(count, selected)).toBe(text);
  });
});
