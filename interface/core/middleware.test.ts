// @vitest-environment jsdom
import { describe, expect, test, vi } from 'vitest';
import { buildStore, registerSearchField } from './index';

const quiet = { exposeGlobals: false, storeSettings: false } as const;

describe('search-field middleware', () => {
  test('focuses mounted fields after the reducers ran, selecting the text only on FOCUS_SEARCH_FIELD', () => {
    const store = buildStore({ ui: { showNoteList: false } }, quiet);
    const calls: Array<[boolean, boolean, string]> = [];
    const unregister = registerSearchField({
      focus: (selectAll) => calls.push([selectAll, store.getState().ui.showNoteList, store.getState().ui.searchQuery]),
    });
    store.dispatch({ type: 'SEARCH', searchQuery: 'abc' });
    store.dispatch({ type: 'FOCUS_SEARCH_FIELD' });
    store.dispatch({ type: 'NOTE_LIST_TOGGLE' });
    unregister();
    store.dispatch({ type: 'SEARCH', searchQuery: 'gone' });
    expect(calls).toEqual([
      [false, false, 'abc'],
      [true, true, 'abc'],
    ]);
  });
});

describe('browser middleware', () => {
  test('window resizes become WINDOW_RESIZE with the inner width', () => {
    const store = buildStore({}, quiet);
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(640);
    window.dispatchEvent(new Event('resize'));
    expect(store.getState().browser.windowWidth).toBe(640);
    vi.restoreAllMocks();
  });
});

describe('data middleware', () => {
  test('EXPORT_NOTES hands the notes to the exporter and changes nothing', () => {
    const exportNotes = vi.fn();
    const store = buildStore({ data: { notes: new Map([['a', { content: 'x' } as never]]) } }, { ...quiet, exportNotes });
    const before = store.getState();
    store.dispatch({ type: 'EXPORT_NOTES' });
    expect(exportNotes).toHaveBeenCalledWith(before.data.notes, before);
    expect(store.getState()).toBe(before);
  });

  test('TRASH_TAG carries the number of tags that will remain, collaborators not counted', () => {
    const seen: unknown[] = [];
    const tags = new Map([
      ['work', { name: 'work' }],
      ['home', { name: 'home' }],
      ['jane', { name: 'jane@example.com' }],
    ]);
    const store = buildStore({ data: { tags } }, {
      ...quiet,
      syncMiddleware: () => (next) => (action) => {
        seen.push(action);
        return next(action);
      },
    });
    store.dispatch({ type: 'TRASH_TAG', tagName: 'Work' });
    expect(seen).toEqual([{ type: 'TRASH_TAG', tagName: 'Work', remainingTags: 1 }]);
  });
});
