// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Provider } from 'react-redux';
import { afterEach, describe, expect, test } from 'vitest';
import { buildStore, tagHash, type PreloadedAppState, type TagRecord } from '../core';
import { dropIndex, TagList } from './TagList';

function setup(entries: Array<[string, number?]>, ui: PreloadedAppState['ui'] = {}, sortTagsAlpha = false) {
  const tags = new Map<string, TagRecord>(
    entries.map(([name, index]) => [tagHash(name), index === undefined ? { name } : { name, index }]),
  );
  const store = buildStore({ data: { tags }, ui, settings: { sortTagsAlpha } }, { exposeGlobals: false, storeSettings: false });
  const view = render(
    <Provider store={store}>
      <TagList />
    </Provider>,
  );
  const rows = () => [...view.container.querySelectorAll('.tag-list__item')];
  return { store, view, rows };
}

afterEach(cleanup);

describe('TagList', () => {
  test('lists topic tags in the user order, marks the open one, and opens a view on click', () => {
    const { store, rows } = setup([['zeta', 1], ['alpha'], ['Mid', 0], ['jane@example.com', 2]], { collection: { type: 'tag', tagName: 'MID' } });
    expect(rows().map((r) => r.textContent)).toEqual(['Mid', 'zeta', 'alpha']);
    expect(rows().map((r) => r.classList.contains('is-selected'))).toEqual([true, false, false]);
    fireEvent.click(screen.getByRole('button', { name: 'alpha' }));
    expect(store.getState().ui.collection).toEqual({ type: 'tag', tagName: 'alpha' });
  });

  test('editing mode: rename fields, delete buttons, and reorder handles only in the user order', () => {
    const { store, view } = setup([['b', 0], ['a', 1]]);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(screen.getByRole('button', { name: 'Done' })).toBeTruthy();
    expect(view.container.querySelectorAll('.tag-list__reorder')).toHaveLength(2);
    act(() => void store.dispatch({ type: 'TOGGLE_SORT_TAGS_ALPHA' }));
    expect(view.container.querySelectorAll('.tag-list__reorder')).toHaveLength(0);
    expect([...view.container.querySelectorAll('input')].map((i) => i.value)).toEqual(['a', 'b']);
    fireEvent.click(screen.getByRole('button', { name: 'Delete tag b' }));
    expect(store.getState().ui.dialogs).toEqual([{ type: 'TRASH-TAG-CONFIRMATION', tagName: 'b' }]);
  });

  test('a rename field takes no separators, and renames only on leaving with a new name', () => {
    const { store } = setup([['home', 0]], { editingTags: true });
    const field = screen.getByLabelText('Rename tag home') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'my home,', selectionStart: 8 } });
    expect(field.value).toBe('myhome');
    fireEvent.change(field, { target: { value: 'home', selectionStart: 4 } });
    const before = store.getState();
    fireEvent.blur(field);
    expect(store.getState()).toBe(before);
    fireEvent.change(field, { target: { value: 'House', selectionStart: 5 } });
    fireEvent.blur(field);
    expect([...store.getState().data.tags]).toEqual([['house', { name: 'House', index: 0 }]]);
  });

  test('the Edit button is there only when there are tags to edit', () => {
    setup([['jane@example.com']]);
    expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull();
  });
});

test.each<[string, string | null, number]>([
  ['onto the first row', 'a', 0],
  ['onto its own row', 'c', 2],
  ['outside the list', null, 2],
])('a drop %s', (_case, over, index) => {
  expect(dropIndex(['a', 'b', 'c'], 'c', over)).toBe(index);
});
