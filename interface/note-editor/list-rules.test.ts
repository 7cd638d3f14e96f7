import { describe, expect, test } from 'vitest';
import { listContinuation, listPrefixOf, tabIndentsLines, type TextChange } from './list-rules';

const O = '\uE000';
const X = '\uE001';

/** Lines after the edit, numbered from 1. */
const reader = (text: string) => {
  const lines = text.split('\n');
  return (n: number) => lines[n - 1] ?? null;
};
const enterOn = (line: number, text = '\n'): TextChange[] => [{ startLine: line, endLine: line, text }];

describe('list prefixes', () => {
  test.each([
    ['- milk', '- '],
    ['  * indented', '  * '],
    ['+\ttabbed', '+\t'],
    ['\u2022 bullet', '\u2022 '],
    [`${O} task`, `${O} `],
    [`  ${X}   done`, `  ${X}   `],
    ['-no space', null],
    ['plain text', null],
    ['1. numbered', null],
    ['-', null],
  ])('%j', (line, prefix) => {
    expect(listPrefixOf(line)).toBe(prefix);
    expect(tabIndentsLines(line)).toBe(prefix !== null);
  });
});

describe('Enter in a list', () => {
  test.each<[string, string, TextChange[], ReturnType<typeof listContinuation>]>([
    ['continues a dash item', '- milk\n', enterOn(1), { kind: 'continue', line: 2, prefix: '- ' }],
    ['keeps the indent that the editor carried over', '  * eggs\n  ', enterOn(1, '\n  '), { kind: 'continue', line: 2, prefix: '  * ' }],
    ['a ticked item continues with an open box', `${X} done\n`, enterOn(1), { kind: 'continue', line: 2, prefix: `${O} ` }],
    ['an open box continues open', `${O} todo\n`, enterOn(1), { kind: 'continue', line: 2, prefix: `${O} ` }],
    ['CR LF counts as Enter', '- a\r\n', enterOn(1, '\r\n'), { kind: 'continue', line: 2, prefix: '- ' }],
    ['an empty item ends the list', 'x\n- \n', enterOn(2), { kind: 'end-list', line: 2 }],
    ['an empty box item ends the list', `${O} \n`, enterOn(1), { kind: 'end-list', line: 1 }],
    ['Enter in the middle of an item only splits it', '- mi\nlk', enterOn(1), null],
    ['not a list line', 'milk\n', enterOn(1), null],
    ['typing other text', '- milkx', enterOn(1, 'x'), null],
    ['a paste with a break and text', '- milk\nmore', enterOn(1, '\nmore'), null],
    ['a break replacing several lines', '- milk\n', [{ startLine: 1, endLine: 2, text: '\n' }], null],
  ])('%s', (_name, after, changes, expected) => {
    expect(listContinuation(changes, reader(after))).toEqual(expected);
  });

  test('the first Enter among several changes decides', () => {
    const changes: TextChange[] = [
      { startLine: 1, endLine: 1, text: 'x' },
      { startLine: 3, endLine: 3, text: '\n' },
    ];
    expect(listContinuation(changes, reader('a\nb\n+ c\n'))).toEqual({ kind: 'continue', line: 4, prefix: '+ ' });
  });
});
