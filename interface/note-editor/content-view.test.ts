import { describe, expect, test } from 'vitest';
import { openingView, ShownText } from './content-view';

describe('the first view of a note', () => {
  test.each([
    ['exactly 5000 characters open in the full editor', 5000, 0, 'full', 5000],
    ['5001 characters first show the raw text', 5001, 0, 'fast', 5000],
    ['the raw text reaches 5000 past the remembered selection', 20_000, 7000, 'fast', 12_000],
    ['never past the end', 6000, 5000, 'fast', 6000],
  ])('%s', (_name, length, selectionEnd, mode, shownLength) => {
    const view = openingView('a'.repeat(length), selectionEnd);
    expect(view.mode).toBe(mode);
    expect(view.content.length).toBe(shownLength);
  });

  test('the raw view is not converted; the full view is', () => {
    const tasks = '- [ ] x\n'.repeat(700);
    expect(openingView(tasks, 0).content.startsWith('- [ ] x')).toBe(true);
    expect(openingView('- [ ] x', 0).content).toBe('\uE000 x');
  });
});

describe('remembered display text', () => {
  test('converts new stored text and reuses what the editor itself reported', () => {
    const shown = new ShownText();
    expect(shown.displayFor('- [x] a')).toBe('\uE001 a');
    // The editor shows a marker typed out in full until the store hands back new text.
    shown.remember('- [ ] b', '- [ ] b');
    expect(shown.displayFor('- [ ] b')).toBe('- [ ] b');
    expect(shown.displayFor('- [ ] c')).toBe('\uE000 c');
  });
});
