import { expect, it } from 'vitest';
import { noteAfterLeaving } from './next-note';

it.each([
  [['A', 'B', 'C'], 'B', 'C'],
  [['A', 'B', 'C'], 'C', 'B'],
  [['A', 'B', 'C'], 'A', 'B'],
  [['A'], 'A', null],
  [['A', 'B'], 'X', 'A'],
  [[], 'X', null],
])('leaving %j at %s opens %s', (list, leaving, next) => {
  expect(noteAfterLeaving(list, leaving)).toBe(next);
});
