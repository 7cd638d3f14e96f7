import { describe, expect, it } from 'vitest';
import { characterCount, wordCount } from './counts';
import { publicAddress } from './public-address';

describe('wordCount', () => {
  it.each([
    ['', 0],
    [null, 0],
    ['one two  three', 3],
    ["don't stop", 2],
    ['well-known fact', 2],
    ['a - b', 2],
    ['... !!! ?', 0],
    ['¿Qué?', 1],
    ['¡Hola!', 1],
    ['\u200B\u200Bzero width', 2],
    ['line\nbreak\ttab', 3],
    ['"quoted"; words: here.', 3],
  ])('%j → %i', (text, expected) => {
    expect(wordCount(text)).toBe(expected);
  });
});

describe('characterCount', () => {
  it.each([
    ['', 0],
    ['abc', 3],
    ['\u{1F600}', 1],
    ['a\nb', 3],
    ['e\u0301', 2],
    [' \t', 2],
  ])('%j → %i', (text, expected) => {
    expect(characterCount(text)).toBe(expected);
  });
});

describe('publicAddress', () => {
  it.each([
    ['https://notes.example', 'abc', 'https://notes.example/p/abc'],
    ['https://notes.example/', 'abc', 'https://notes.example/p/abc'],
    ['https://notes.example/base//', 'k1', 'https://notes.example/base/p/k1'],
    ['https://notes.example', '', null],
    ['https://notes.example', undefined, null],
  ])('%s + %j → %j', (server, url, expected) => {
    expect(publicAddress(server, url)).toBe(expected);
  });
});
