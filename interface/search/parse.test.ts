import { describe, expect, it } from 'vitest';
import { searchTerms, tagFilters, withoutTagFilters } from './parse';

describe('search terms', () => {
  it.each([
    ['', []],
    ['   ', []],
    ['milk', ['milk']],
    ['  milk   eggs ', ['milk', 'eggs']],
    ['"to do" list', ['to do', 'list']],
    ['list "to do"', ['to do', 'list']],
    ['" x "', [' x ']],
    ['"a" b "c d"', ['a', 'c d', 'b']],
    ['abc"x y"def', ['x y', 'abc', 'def']],
    ['""', ['""']],
    ['"unmatched quote', ['"unmatched', 'quote']],
    ['""x"', ['"x']],
    ['a\u00a0b\u2003c', ['a', 'b', 'c']],
    ['a\u0008b', ['a', 'b']],
    ['a\tb\nc', ['a', 'b', 'c']],
    ['groceries tag:home', ['groceries']],
    ['tag:home', []],
    ['Tag:work', ['Tag:work']],
  ])('%j -> %j', (text, terms) => {
    expect(searchTerms(text)).toEqual(terms);
  });
});

describe('tag filters', () => {
  it.each([
    ['tag:Work', ['work']],
    ['tag:work', ['work']],
    ['Tag:work', []],
    ['mytag:work x_tag:y 9tag:z', []],
    ['tag:a,tag:b', ['a', 'b']],
    ['(tag:x) -tag:y', ['x%29', 'y']],
    ['tag: lonely', []],
    ['tag:to-do', ['to%2Ddo']],
    ['tag:untagged tag:UNTAGGED', ['untagged']],
  ])('%j -> %j', (text, hashes) => {
    expect([...tagFilters(text)]).toEqual(hashes);
  });

  it.each([
    ['groceries tag:home', 'groceries'],
    ['  a tag:x b tag:y  ', 'a  b'],
    ['tag:a,tag:b rest', ', rest'],
    ['tag:home groceries', 'groceries'],
    ['Tag:home stays', 'Tag:home stays'],
    ['mytag:home x_tag:home stay', 'mytag:home x_tag:home stay'],
    ['(tag:home)', '('],
    ['tag: lonely', 'tag: lonely'],
    ['', ''],
  ])('removing the filters of %j gives %j', (text, rest) => {
    expect(withoutTagFilters(text)).toBe(rest);
  });
});
