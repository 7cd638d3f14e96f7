import { expect, it } from 'vitest';
import { shiftIntoWindow } from './Tooltip';

it.each([
  // box (left, right, top, bottom) in a 900 x 600 window -> shift
  [[10, 200, 50, 80], { x: 0, y: 0 }],
  [[800, 1000, 50, 80], { x: -104, y: 0 }],
  [[-20, 100, 50, 80], { x: 24, y: 0 }],
  [[10, 200, 580, 620], { x: 0, y: -24 }],
  // wider than the window: the start stays visible
  [[100, 1100, 50, 80], { x: -96, y: 0 }],
])('a box at %j moves by %j', ([left, right, top, bottom], shift) => {
  expect(shiftIntoWindow({ left, right, top, bottom }, 900, 600)).toEqual(shift);
});
