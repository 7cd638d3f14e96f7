import { describe, expect, test } from 'vitest';
import { sideMargin } from './editor-options';
import { editorThemeName } from './editor-themes';
import { workerKindFor } from './monaco/worker-kind';
import { forgetScrollOffsets, savedScrollOffset, saveScrollOffset } from './note-positions';

class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
}

describe('side margin', () => {
  test.each([
    ['full line length', 'full', 1500, 25],
    ['width not yet known', 'narrow', null, 25],
    ['a narrow column gets a tenth', 'narrow', 800, 80],
    ['up to 1072 pixels', 'narrow', 1072, 107.2],
    ['wider columns centre 768 pixels of text', 'narrow', 1568, 400],
  ] as const)('%s', (_name, lineLength, width, margin) => {
    expect(sideMargin(lineLength, width)).toBeCloseTo(margin);
  });
});

test('editor theme follows scheme and appearance', () => {
  expect(editorThemeName('nord', 'light')).toBe('nord');
  expect(editorThemeName('solarized', 'dark')).toBe('solarized-dark');
});

test.each([
  ['json', 'json'],
  ['scss', 'css'],
  ['handlebars', 'html'],
  ['javascript', 'typescript'],
  ['plaintext', 'editor'],
  ['anything', 'editor'],
])('worker for %s', (label, kind) => {
  expect(workerKindFor(label)).toBe(kind);
});

describe('scroll offsets for the session', () => {
  test('saved per note and forgotten all at once', () => {
    const storage = new MemoryStorage();
    saveScrollOffset('a', 120, storage);
    saveScrollOffset('b', 40, storage);
    expect(savedScrollOffset('a', storage)).toBe(120);
    expect(savedScrollOffset('c', storage)).toBe(0);
    forgetScrollOffsets(storage);
    expect(savedScrollOffset('a', storage)).toBe(0);
  });

  test.each(['not json', '[1,2]', '{"a":"high"}', 'null'])('unreadable %s counts as none and is rewritten', (stored) => {
    const storage = new MemoryStorage();
    storage.setItem('note_positions', stored);
    expect(savedScrollOffset('a', storage)).toBe(0);
    saveScrollOffset('b', 10, storage);
    expect(savedScrollOffset('b', storage)).toBe(10);
  });
});
