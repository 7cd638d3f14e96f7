import { describe, expect, test } from 'vitest';
import { diff_match_patch } from 'diff-match-patch';
import { displayToStoredOffset, storedToDisplayOffset, toDisplayForm, toStoredForm } from './display-form';
import { carrySelection, moveOffsetsThroughDelta } from './selection-carry';

const O = '\uE000';
const X = '\uE001';

describe('display and stored forms', () => {
  test.each([
    ['open and done markers', '- [ ] milk\n- [x] eggs', `${O} milk\n${X} eggs`],
    ['capital X and indentation', '  - [X] done', `  ${X} done`],
    ['marker followed by a line break', '- [ ]\nnext', `${O}\nnext`],
    ['not at a line start', 'a - [ ] b', 'a - [ ] b'],
    ['not followed by white space', '- [ ]x', '- [ ]x'],
    ['at the very end', '- [ ]', '- [ ]'],
  ])('%s', (_name, stored, display) => {
    expect(toDisplayForm(stored)).toBe(display);
  });

  test('back to stored form writes every marker in lower case', () => {
    expect(toStoredForm(toDisplayForm('- [X] a\n  - [ ] b'))).toBe('- [x] a\n  - [ ] b');
    expect(toStoredForm(`text ${O}`)).toBe('text - [ ]');
  });

  test('offsets map both ways around markers', () => {
    const stored = 'ab\n- [ ] milk\n- [x] eggs';
    const display = toDisplayForm(stored);
    for (let d = 0; d <= display.length; d++) {
      const raw = displayToStoredOffset(stored, d);
      expect(toDisplayForm(stored.slice(0, raw)).length === d || stored.slice(raw - 5, raw).startsWith('- [')).toBe(true);
      expect(storedToDisplayOffset(stored, raw)).toBe(d);
    }
    // inside a marker: lands before the marker character
    expect(storedToDisplayOffset(stored, 5)).toBe(3);
    expect(storedToDisplayOffset(stored, 999)).toBe(display.length);
  });
});

describe('moving offsets through a delta', () => {
  test.each<[string, string, [number, number], [number, number]]>([
    ['insert before the selection', '=2\t+XYZ\t=8', [4, 6], [7, 9]],
    ['insert at the caret does not move it', '=4\t+XYZ\t=6', [4, 4], [4, 4]],
    ['delete before the selection', '=1\t-2\t=7', [5, 8], [3, 6]],
    ['deletion covering the caret lands at its start', '=2\t-6\t=2', [5, 9], [2, 3]],
    ['changes after the selection are ignored', '=8\t-2', [1, 3], [1, 3]],
    ['percent-encoded insert counts decoded length', '=0\t+%C3%A9%20', [1, 1], [3, 3]],
    ['unknown operations are skipped', '=1\t*junk\t+ab', [2, 2], [4, 4]],
  ])('%s', (_name, delta, from, to) => {
    expect(moveOffsetsThroughDelta(delta, from[0], from[1])).toEqual(to);
  });
});

describe('carrying the editor selection over a remote change', () => {
  const dmp = new diff_match_patch();
  const deltaOf = (a: string, b: string) => dmp.diff_toDelta(dmp.diff_main(a, b));

  test('a remote insert above the caret keeps the caret on the same word, markers counted as one', () => {
    const original = '- [ ] milk\n- [ ] eggs';
    const updated = 'Shopping\n- [ ] milk\n- [x] eggs';
    const display = toDisplayForm(original);
    const caret = display.indexOf('eggs');
    const [s, e, d] = carrySelection([caret, caret + 4, 'RTL'], original, updated, deltaOf(original, updated));
    expect(toDisplayForm(updated).slice(s, e)).toBe('eggs');
    expect(d).toBe('RTL');
  });

  test('a selection whose text was deleted collapses onto the deletion', () => {
    const original = 'one two three';
    const updated = 'one three';
    const [s, e] = carrySelection([5, 6, 'LTR'], original, updated, '=4\t-4\t=5');
    expect([s, e]).toEqual([4, 4]);
    expect(dmp.diff_fromDelta(original, '=4\t-4\t=5').map((d) => d[1]).join('')).toBe('one two three');
  });

  test('offsets past the new end stay within the content', () => {
    const original = 'abcdef';
    const [s, e] = carrySelection([6, 6, 'LTR'], original, 'ab', '=2\t-4');
    expect([s, e]).toEqual([2, 2]);
  });
});
