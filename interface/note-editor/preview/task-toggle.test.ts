import { describe, expect, it } from 'vitest';
import { toggleTaskMarker } from './task-toggle';

describe('toggleTaskMarker', () => {
  it.each([
    ['ticks the first box', '- [ ] a\n- [ ] b', 0, '- [x] a\n- [ ] b'],
    ['ticks the second box only', '- [ ] a\n- [ ] b', 1, '- [ ] a\n- [x] b'],
    ['unticks a box', '- [x] a', 0, '- [ ] a'],
    ['a capital X comes back lower case, also on boxes not clicked', '- [X] a\n- [ ] b', 1, '- [x] a\n- [x] b'],
    ['a capital X unticks', '- [X] a', 0, '- [ ] a'],
    ['indented markers count', 'text\n  - [ ] nested\n- [ ] top', 0, 'text\n  - [x] nested\n- [ ] top'],
    ['a marker needs white space after it', '- [ ]x\n- [ ] real', 0, '- [ ]x\n- [x] real'],
    ['a marker must start its line', 'say - [ ] no\n- [ ] yes', 0, 'say - [ ] no\n- [x] yes'],
    ['an index past the last marker changes nothing but the case', '- [X] a', 3, '- [x] a'],
  ])('%s', (_name, content, index, expected) => {
    expect(toggleTaskMarker(content, index)).toBe(expected);
  });
});
