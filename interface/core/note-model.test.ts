import { describe, expect, test } from 'vitest';
import {
  addTagName,
  isCollaboratorAddress,
  isSameNote,
  noteLink,
  removeTagName,
  tagCount,
  tagHash,
  tagNameFromHash,
  visibleTags,
} from './note-model';
import type { NoteRecord } from './types';

describe('tag hash', () => {
  test.each([
    ['Work', 'work'],
    ['WORK', 'work'],
    ['A+B', 'a%2Bb'],
    ['to-do', 'to%2Ddo'],
    ['a.b', 'a%2Eb'],
    ["-_.!~*'()", '%2D%5F%2E%21%7E%2A%27%28%29'],
    ['two words', 'two%20words'],
    ['Straße', 'stra%C3%9Fe'],
    ['İstanbul', 'i%CC%87stanbul'], // en-US lower-casing, not Turkish
    ['e\u0301', '%C3%A9'], // composed before encoding
    ['東京', '%E6%9D%B1%E4%BA%AC'],
    ['🚀', '%F0%9F%9A%80'],
    ['2024', '2024'],
  ])('%s → %s', (name, hash) => {
    expect(tagHash(name)).toBe(hash);
  });

  test('a lone surrogate hashes instead of throwing', () => {
    expect(tagHash('a\uD800')).toBe('a%EF%BF%BD');
  });

  test('the reverse gives the normalised lower-case name', () => {
    expect(tagNameFromHash(tagHash('To-Do Liste É'))).toBe('to-do liste é');
    expect(tagNameFromHash('%E0%A4')).toBe('%E0%A4'); // not valid UTF-8: kept as it is
  });
});

describe('tag-name lists', () => {
  test('adding a name that is already there returns the very same list', () => {
    const list = ['Work'];
    expect(addTagName(list, 'work')).toBe(list);
    expect(addTagName(list, 'home')).toEqual(['Work', 'home']);
  });

  test('removing drops every spelling, and returns the same list when none matched', () => {
    expect(removeTagName(['Work', 'home', 'work'], 'WORK')).toEqual(['home']);
    const list = ['a'];
    expect(removeTagName(list, 'b')).toBe(list);
  });
});

describe('collaborator addresses', () => {
  test.each([
    ['jane@example.com', true],
    ['a@b.co', true],
    ['a@b.c', false],
    ['@b.com', false],
    ['a@@b.com', true], // one or more characters after the at sign, whatever they are
    ['a@b.com.', false],
    ['work', false],
    ['a@bcom', false],
  ])('%s → %s', (name, expected) => {
    expect(isCollaboratorAddress(name)).toBe(expected);
  });

  test('are kept on the note but left out of visible tags and the tag count', () => {
    expect(visibleTags({ tags: ['a', 'jane@example.com', 'b'] })).toEqual(['a', 'b']);
    const tags = new Map([
      ['a', { name: 'a' }],
      ['jane', { name: 'jane@example.com' }],
    ]);
    expect(tagCount(tags)).toBe(1);
  });
});

describe('note sameness', () => {
  const base: NoteRecord = {
    content: 'x',
    creationDate: 1,
    modificationDate: 2,
    deleted: false,
    publishURL: '',
    shareURL: '',
    systemTags: ['pinned', 'markdown'],
    tags: ['a', 'b'],
  };
  test.each<[string, Partial<NoteRecord> | null, boolean]>([
    ['identical', {}, true],
    ['tags in another order', { tags: ['b', 'a'], systemTags: ['markdown', 'pinned'] }, true],
    ['deleted missing vs false', { deleted: undefined }, true],
    ['other publish address', { publishURL: 'x' }, true],
    ['content differs', { content: 'y' }, false],
    ['modification date differs', { modificationDate: 3 }, false],
    ['trashed', { deleted: true }, false],
    ['one tag more', { tags: ['a', 'b', 'c'] }, false],
    ['same length, other member', { tags: ['a', 'c'] }, false],
    ['missing', null, false],
  ])('%s', (_name, change, same) => {
    const other = change === null ? null : ({ ...base, ...change } as NoteRecord);
    expect(isSameNote(base, other)).toBe(same);
  });
});

test('the note link', () => {
  expect(noteLink('abc-1')).toBe('quillet://note/abc-1');
});
