import { describe, expect, test } from 'vitest';
import { toggleLineTask, toggleTaskAt, type LineEdit } from './checklist';

const O = '\uE000';
const X = '\uE001';

const apply = (line: string, edit: LineEdit) =>
  line.slice(0, edit.column) + edit.insert + line.slice(edit.column + edit.deleteCount);

describe('flipping a line between task and plain line', () => {
  test.each([
    ['plain text gets a box', 'milk', `${O} milk`],
    ['an empty line gets a box', '', `${O} `],
    ['the indent stays before the box', '   milk', `   ${O} milk`],
    ['a dash bullet keeps its place before the box', '  - milk', `  - ${O} milk`],
    ['other bullets too', '\u2022 milk', `\u2022 ${O} milk`],
    ['an open box goes', `${O} milk`, 'milk'],
    ['a ticked box goes', `  ${X}  milk`, '  milk'],
    ['a box after a bullet goes', `- ${O} milk`, '- milk'],
    ['a box alone at the end of a line goes', `${O}`, ''],
    ['a dash without a space is text, not a bullet', '-5 degrees', `${O} -5 degrees`],
  ])('%s', (_name, line, expected) => {
    expect(apply(line, toggleLineTask(line))).toBe(expected);
  });

  test('toggling twice gives the line back', () => {
    for (const line of ['milk', '  - eggs', '\t* bread', '']) {
      const once = apply(line, toggleLineTask(line));
      expect(apply(once, toggleLineTask(once))).toBe(line);
    }
  });

  test('each line of a selection flips on its own', () => {
    const lines = ['one', `${O} two`, 'three'];
    expect(lines.map((l) => apply(l, toggleLineTask(l)))).toEqual([`${O} one`, 'two', `${O} three`]);
  });
});

describe('ticking the box under the pointer', () => {
  test.each([
    ['ticks an open box', `a\n${O} milk`, 2, `a\n${X} milk`],
    ['unticks a done box', `${X} milk`, 0, `${O} milk`],
    ['ignores text', `${O} milk`, 2, null],
    ['ignores an offset past the end', `${O}`, 1, null],
  ])('%s', (_name, text, offset, expected) => {
    expect(toggleTaskAt(text, offset)).toBe(expected);
  });
});
