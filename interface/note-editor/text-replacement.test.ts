import { describe, expect, test } from 'vitest';
import { minimalReplacement } from './text-replacement';

const applied = (oldText: string, newText: string) => {
  const r = minimalReplacement(oldText, newText);
  return r === null ? oldText : oldText.slice(0, r.start) + r.text + oldText.slice(r.end);
};

describe('replacing an editor text with the least change', () => {
  test.each([
    ['same text', 'abc', 'abc', null],
    ['one character in the middle', 'a\uE000b', 'a\uE001b', { start: 1, end: 2, text: '\uE001' }],
    ['insertion at the start', 'bc', 'abc', { start: 0, end: 0, text: 'a' }],
    ['deletion at the end', 'abc', 'ab', { start: 2, end: 3, text: '' }],
    ['repeated letters', 'aaa', 'aaaa', { start: 3, end: 3, text: 'a' }],
    ['whole text', 'abc', 'xyz', { start: 0, end: 3, text: 'xyz' }],
    ['a surrogate pair is never split', 'x\uD83D\uDE00', 'x\uD83D\uDE01', { start: 1, end: 3, text: '\uD83D\uDE01' }],
    ['a CR LF is never split', 'a\r\nb', 'a\rb', { start: 1, end: 3, text: '\r' }],
  ])('%s', (_name, oldText, newText, expected) => {
    expect(minimalReplacement(oldText, newText)).toEqual(expected);
    expect(applied(oldText, newText)).toBe(newText);
  });
});
