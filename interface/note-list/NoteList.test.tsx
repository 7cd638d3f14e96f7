// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { Provider } from 'react-redux';
import { buildStore, defaultNote, type NoteRecord, type PreloadedAppState } from '../core';
import { createSearchMiddleware } from '../search';
import { App } from '../shell/App';

function notes(specs: Record<string, Partial<NoteRecord>>) {
  return new Map(Object.entries(specs).map(([id, fields], i) => [id, { ...defaultNote(100 - i), ...fields } as NoteRecord]));
}

async function setup(preloaded: PreloadedAppState = {}) {
  const searchMiddleware = createSearchMiddleware({ refilterDelayMs: 0 });
  const store = buildStore(preloaded, { searchMiddleware, exposeGlobals: false, storeSettings: false });
  render(
    <Provider store={store}>
      <App />
    </Provider>,
  );
  // The list loads lazily; the first refilter follows at once.
  await waitFor(() => expect(document.querySelector('.note-list, .note-list-placeholder-screen')).not.toBeNull(), { timeout: 10_000 });
  await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
  const dispatch = (action: Parameters<typeof store.dispatch>[0]) => act(() => void store.dispatch(action));
  return { store, dispatch };
}

const list = () => screen.getByRole('table');
const rowTexts = () => within(list()).queryAllByRole('row').map((r) => r.textContent);

// jsdom lays nothing out: give every element a size so the list has a window to fill.
const sizes = { clientHeight: 600, clientWidth: 328, offsetHeight: 64, offsetWidth: 328 };
const saved = Object.keys(sizes).map((name) => [name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)] as const);
beforeAll(() => {
  for (const [name, value] of Object.entries(sizes)) Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value });
});
afterAll(() => {
  for (const [name, descriptor] of saved) if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('note list', () => {
  it('lists notes in order, opens and pins them, and names itself after the view', async () => {
    const { store } = await setup({
      data: { notes: notes({ a: { content: 'Alpha\nfirst body' }, b: { content: 'Beta\nsecond body', systemTags: ['published'] } }) },
    });
    expect(list().getAttribute('aria-label')).toBe('All Notes');
    expect(rowTexts()).toEqual(['Alphafirst body', 'Betasecond body']);
    expect(screen.getByRole('img', { name: 'Published' })).toBeTruthy();
    // nothing has been acknowledged by a server yet
    expect(screen.getAllByRole('img', { name: 'Not synchronized' })).toHaveLength(2);

    fireEvent.click(screen.getByRole('button', { name: 'Edit note Beta' }));
    expect(store.getState().ui.openedNote).toBe('b');
    expect(within(list()).getAllByRole('row')[1].className).toContain('note-list-item-selected');

    fireEvent.click(screen.getByRole('button', { name: 'Pin note Beta' }));
    expect(rowTexts()[0]).toBe('Betasecond body');
    expect(within(list()).getAllByRole('row')[0].className).toContain('note-list-item-pinned');
    expect(screen.getByRole('button', { name: 'Unpin note Beta' })).toBeTruthy();
  });

  it('highlights the search terms in titles and excerpts', async () => {
    const { dispatch } = await setup({ data: { notes: notes({ a: { content: 'Shopping\nmilk and MILK' }, b: { content: 'Other' } }) } });
    dispatch({ type: 'SEARCH', searchQuery: 'milk' });
    expect(rowTexts()).toHaveLength(1);
    expect([...list().querySelectorAll('.search-match')].map((m) => m.textContent)).toEqual(['milk', 'MILK']);
  });

  it('shows tag suggestions above the notes and applies one', async () => {
    const { store, dispatch } = await setup({
      data: {
        notes: notes({ a: { content: 'work item', tags: ['work'] } }),
        tags: new Map([['work', { name: 'Work' }], ['world', { name: 'World' }]]),
      },
    });
    dispatch({ type: 'SEARCH', searchQuery: 'groceries wo' });
    expect(rowTexts()).toEqual(['Search by Tag', 'tag:Work', 'tag:World', 'Notes', 'No Notes']);
    fireEvent.click(screen.getByRole('button', { name: 'tag:Work' }));
    expect(store.getState().ui.searchQuery).toBe('groceries tag:Work ');
    expect(screen.queryByRole('table')).toBeNull();
    expect(screen.getByText('No Results')).toBeTruthy();
  });

  it.each([
    [{}, 'Create your first note', undefined],
    [{ ui: { searchQuery: 'new idea tag:x' } }, 'Create a new note titled "new idea tag:x"', 'new idea tag:x'],
  ])('creates a note from the placeholder %#', async (preloaded, label, content) => {
    const { store } = await setup(preloaded);
    fireEvent.click(screen.getByRole('button', { name: label }));
    const opened = store.getState().ui.openedNote!;
    expect(store.getState().data.notes.get(opened)!.content).toBe(content ?? '');
  });

  it('empties the trash from its bar', async () => {
    const { store, dispatch } = await setup({
      data: { notes: notes({ a: { content: 'kept' }, b: { content: 'gone', deleted: true }, c: { content: 'gone too', deleted: true } }) },
    });
    expect(screen.queryByRole('button', { name: 'Empty Trash' })).toBeNull();
    dispatch({ type: 'SELECT_TRASH' });
    expect(list().getAttribute('aria-label')).toBe('Trash');
    fireEvent.click(screen.getByRole('button', { name: 'Empty Trash' }));
    expect([...store.getState().data.notes.keys()]).toEqual(['a']);
    expect(screen.getByText('Your trash is empty')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Empty Trash' })).toBeNull();
  });

  it('steps through the notes with Ctrl+Shift+J and K', async () => {
    const { store } = await setup({ data: { notes: notes({ a: { content: 'A' }, b: { content: 'B' }, c: { content: 'C' } }) } });
    const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, shiftKey: true })));
    expect(store.getState().ui.openedNote).toBe('a');
    press('J');
    press('J');
    press('J');
    expect(store.getState().ui.openedNote).toBe('c');
    press('K');
    expect(store.getState().ui.openedNote).toBe('b');
  });

  it('reads "Couldn\'t find note" for a listed id without a note', async () => {
    const { dispatch } = await setup({ data: { notes: notes({ a: { content: 'A' } }) } });
    dispatch({ type: 'FILTER_NOTES', noteIds: ['a', 'ghost'], tagHashes: [], meta: { searchResults: { noteIds: ['a', 'ghost'], tagHashes: [] } } });
    expect(rowTexts()).toEqual(['A', "Couldn't find note"]);
  });
});
