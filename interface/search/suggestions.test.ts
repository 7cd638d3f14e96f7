import { describe, expect, it } from 'vitest';
import { tagSuggestions } from './suggestions';

const counts: Record<string, number> = { work: 3, world: 5, wo: 1, home: 2, 'ann%40example%2Ecom': 4, homework: 1 };
const suggest = (text: string, tags = Object.keys(counts)) => tagSuggestions(text, tags, (hash) => counts[hash] ?? 0);

describe('tag suggestions', () => {
  it.each([
    ['', []],
    ['   ', []],
    ['tag:wo', ['world', 'work']],
    ['tag:work', []],
    ['tag:WO', ['world', 'work']],
    ['wo', ['world', 'work', 'wo', 'homework']],
    ['unt', ['untagged']],
    ['tag:x unt', []],
    ['milk   ho', ['home', 'homework']],
    ['ann@', ['ann%40example%2Ecom']],
    ['tag:', []],
    ['o', ['world', 'ann%40example%2Ecom', 'work', 'home', 'homework']],
    ['zzz', []],
  ])('%j suggests %j', (text, hashes) => {
    expect(suggest(text)).toEqual(hashes);
  });

  it('a real tag named untagged is not suggested twice', () => {
    expect(tagSuggestions('untag', ['untagged'], () => 2)).toEqual(['untagged']);
  });
});
