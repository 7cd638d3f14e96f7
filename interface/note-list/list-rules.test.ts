import { describe, expect, it } from 'vitest';
import { initialBrowser, initialSettings, initialUi, type AppState } from '../core';
import { noteListKeyAction, isRecentlyUpdated } from './keys';
import { placeholderFor } from './placeholder';
import { highlight, highlightTerms, rowText } from './row-text';
import { listRows, slotKey } from './rows';

describe('row sequence', () => {
  const all = (ids: string[], query: string, suggestions: number) => {
    const rows = listRows(ids, query, suggestions);
    return Array.from({ length: rows.length }, (_, i) => ({ ...rows.at(i), key: rows.key(i) }));
  };
  const kinds = (ids: string[], query: string, suggestions: number) => all(ids, query, suggestions).map((r) => r.kind);
  it.each([
    [['a', 'b'], '', 0, ['note', 'note']],
    [['a', 'b'], '', 3, ['note', 'note']],
    [['a'], 'wo', 0, ['note']],
    [['a'], 'wo', 2, ['suggestions', 'header', 'note']],
    [[], 'wo', 2, ['suggestions', 'header', 'no-notes']],
    [[], 'zzz', 0, []],
    [[], '', 0, []],
  ])('%j searching %j with %i suggestions', (ids, query, suggestions, expected) => {
    expect(kinds(ids, query, suggestions)).toEqual(expected);
  });

  it('keys note rows so they never meet the fixed rows', () => {
    const keys = all(['-1', 'row-1', 'row-2', '-2'], 'x', 1).map((r) => r.key);
    expect(new Set(keys).size).toBe(keys.length);
  });

  // Elements are keyed by place, except the focused row's, which follows its note.
  it('gives the focused row a key of its note that no place or fixed row takes', () => {
    const ids = ['-1', 'row-1', 'slot2', '2'];
    const rows = listRows(ids, 'x', 1);
    for (let focused = 0; focused < rows.length; focused++) {
      const keys = Array.from({ length: rows.length }, (_, i) => slotKey(i, rows.key(i), rows.key(focused)));
      expect(new Set(keys).size).toBe(keys.length);
      // the same note focused at another place keeps its element's key
      const moved = listRows([...ids].reverse(), 'x', 1);
      const at = Array.from({ length: moved.length }, (_, i) => i).find((i) => moved.key(i) === rows.key(focused))!;
      expect(slotKey(at, moved.key(at), rows.key(focused))).toBe(keys[focused]);
    }
  });

  it.each([
    [['a', 'b'], '', 0, 'b', 1],
    [['a', 'b'], 'wo', 2, 'b', 3],
    [['a', 'b'], 'wo', 2, 'c', -1],
    [['a'], '', 0, null, -1],
  ])('%j searching %j with %i suggestions: %s is row %i', (ids, query, suggestions, noteId, index) => {
    const rows = listRows(ids, query, suggestions);
    expect(rows.indexOfNote(noteId)).toBe(index);
    if (index >= 0) expect(rows.at(index)).toEqual({ kind: 'note', noteId });
  });
});

describe('row text', () => {
  const note = (content: string, systemTags: string[] = []) => ({ content, systemTags });
  it.each([
    ['comfy', 'Title\nline one\nline two', 'Title', ['line one line two']],
    ['condensed', 'Title\nline one\nline two', 'Title', []],
    ['expanded', 'Title\nline one\nline two', 'Title', ['line one', 'line two']],
    ['comfy', '', 'New Note\u2026', []],
    ['comfy', '- [x] milk\n  - [ ] eggs\n-[ ] not a task', '\uE001 milk', ['  \uE000 eggs -[ ] not a task'.trim()]],
    ['comfy', 'T\n' + 'y'.repeat(300), 'T', ['y'.repeat(200)]],
    ['expanded', 'T\n' + 'z'.repeat(250) + '\nshort', 'T', ['z'.repeat(200), 'short']],
  ] as const)('%s: %j', (display, content, title, excerpt) => {
    const text = rowText(note(content), '', display);
    expect([text.title, text.excerpt]).toEqual([title, excerpt]);
  });

  it('labels with the plain title', () => {
    expect(rowText(note('- [ ] call Bo'), '', 'comfy')).toMatchObject({ plainTitle: '- [ ] call Bo', title: '\uE000 call Bo' });
  });

  it.each([
    ['Milk and honey', 'milk', [['Milk', true], [' and honey', false]]],
    ['banana', 'an', [['b', false], ['an', true], ['an', true], ['a', false]]],
    // the second term only matches what the first left unwrapped
    ['abcabc', 'abc bc', [['abc', true], ['abc', true]]],
    ['abcd', 'bc abcd', [['a', false], ['bc', true], ['d', false]]],
    ['a (b) c', '"(b)"', [['a ', false], ['(b)', true], [' c', false]]],
    ['tag:x home', '"tag:x home"', [['tag:x', false], [' home', true]]],
    ['nothing here', 'tag:x', [['nothing here', false]]],
  ])('highlights %j for %j', (text, query, segments) => {
    expect(highlight(text, highlightTerms(query)).map((s) => [s.text, s.match])).toEqual(segments);
  });
});

describe('placeholder', () => {
  it.each([
    ['groceries tag:x', { type: 'all' }, null, 'No Results', 'Create a new note titled "groceries tag:x"'],
    ['', { type: 'tag', tagName: 'Work' }, 'tag', 'No notes tagged "Work"', null],
    ['', { type: 'trash' }, 'trash', 'Your trash is empty', null],
    ['', { type: 'untagged' }, 'untagged', 'No untagged notes', null],
    ['', { type: 'all' }, 'notes', '', 'Create your first note'],
  ] as const)('%j in %j', (query, collection, icon, message, button) => {
    const p = placeholderFor(query, collection);
    expect([p.icon, p.message, p.button?.label ?? null]).toEqual([icon, message, button]);
  });
});

describe('key bindings', () => {
  const state = (width: number, showNoteList = true, keyboardShortcuts = true, dialogs = 0) =>
    ({
      browser: { ...initialBrowser, windowWidth: width },
      settings: { ...initialSettings, keyboardShortcuts },
      ui: { ...initialUi, showNoteList, dialogs: Array.from({ length: dialogs }, () => ({ type: 'ABOUT' })) },
    }) as unknown as AppState;
  const press = (init: Partial<KeyboardEvent>, s: AppState) =>
    noteListKeyAction({ key: '', ctrlKey: false, metaKey: false, shiftKey: false, target: null, ...init }, s)?.type ?? null;
  const input = { tagName: 'INPUT' } as unknown as EventTarget;
  const button = { tagName: 'BUTTON' } as unknown as EventTarget;

  it.each([
    [{ key: 'K', ctrlKey: true, shiftKey: true }, state(1200), 'SELECT_NOTE_ABOVE'],
    [{ key: 'J', metaKey: true, shiftKey: true }, state(1200), 'SELECT_NOTE_BELOW'],
    [{ key: 'J', ctrlKey: true, metaKey: true, shiftKey: true }, state(1200), null],
    [{ key: 'j', ctrlKey: true }, state(1200), null],
    [{ key: 'K', ctrlKey: true, shiftKey: true }, state(1200, true, false), null],
    [{ key: 'L', ctrlKey: true, shiftKey: true }, state(750), 'NOTE_LIST_TOGGLE'],
    [{ key: 'L', ctrlKey: true, shiftKey: true }, state(751), null],
    [{ key: 'Enter', target: input }, state(750), 'OPEN_NOTE'],
    [{ key: 'Enter', target: input }, state(750, false), null],
    [{ key: 'Enter', target: input }, state(1200), null],
    [{ key: 'Enter', target: button }, state(750), null],
    [{ key: 'Enter', target: input }, state(750, true, true, 1), null],
  ])('%j -> %s', (init, s, type) => {
    expect(press(init, s)).toBe(type);
  });

  it.each([
    [undefined, 0, 5000, false],
    [2001, 1000, 2100, true],
    [2000, 1000, 2100, false],
    [2001, 1000, 3200, true],
    [2001, 1000, 3201, false],
  ])('remote update at %s, row made at %i, now %i: nudge %s', (update, created, now, expected) => {
    expect(isRecentlyUpdated(update, created, now)).toBe(expected);
  });
});
