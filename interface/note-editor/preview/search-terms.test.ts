import { describe, expect, it } from 'vitest';
import { searchTerms } from './search-terms';

describe('searchTerms', () => {
  it.each([
    ['', []],
    ['tag:work', []],
    ['apple tag:work pie', ['apple', 'pie']],
    ['"two words" single', ['two words', 'single']],
    ['one "a phrase" two', ['a phrase', 'one', 'two']],
    ['open"quote', ['open"quote']],
    ['""', ['""']],
    ['spaced\u00a0out\u0008more', ['spaced', 'out', 'more']],
  ])('%j', (text, expected) => {
    expect(searchTerms(text)).toEqual(expected);
  });
});
