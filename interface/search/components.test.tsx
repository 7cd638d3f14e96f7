// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Provider } from 'react-redux';
import type { ReactElement } from 'react';
import { buildStore, type PreloadedAppState } from '../core';
import { SearchField } from './SearchField';
import { SearchResultsBar } from './SearchResultsBar';

function setup(ui: ReactElement, preloaded: PreloadedAppState = {}) {
  const store = buildStore(preloaded, { exposeGlobals: false, storeSettings: false });
  render(<Provider store={store}>{ui}</Provider>);
  return { store, dispatch: (action: Parameters<typeof store.dispatch>[0]) => act(() => void store.dispatch(action)) };
}

afterEach(cleanup);

describe('search field', () => {
  const field = () => screen.getByRole('searchbox') as HTMLInputElement;

  it('searches on every change and clears with its button', () => {
    const { store } = setup(<SearchField />);
    expect(field().placeholder).toBe('Search all notes and tags');
    expect(screen.queryByRole('button', { name: 'Clear search' })).toBeNull();
    fireEvent.change(field(), { target: { value: 'mil' } });
    expect(store.getState().ui.searchQuery).toBe('mil');
    expect(document.activeElement).toBe(field());
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(store.getState().ui.searchQuery).toBe('');
  });

  it('takes the focus and selects its text on FOCUS_SEARCH_FIELD', () => {
    const { dispatch } = setup(<SearchField />, { ui: { searchQuery: 'groceries' } });
    dispatch({ type: 'FOCUS_SEARCH_FIELD' });
    expect(document.activeElement).toBe(field());
    expect([field().selectionStart, field().selectionEnd]).toEqual([0, 9]);
  });

  it('clears on Escape, and gives up the focus on Escape when already empty', () => {
    const { store } = setup(<SearchField />, { ui: { searchQuery: 'x' } });
    field().focus();
    fireEvent.keyDown(field(), { key: 'Escape' });
    fireEvent.keyUp(field(), { key: 'Escape' });
    expect(store.getState().ui.searchQuery).toBe('');
    expect(document.activeElement).toBe(field());
    fireEvent.keyDown(field(), { key: 'Escape' });
    fireEvent.keyUp(field(), { key: 'Escape' });
    expect(document.activeElement).not.toBe(field());
  });

  it('the search button focuses the field', () => {
    setup(<SearchField />);
    fireEvent.click(screen.getByRole('button', { name: 'Focus search field' }));
    expect(document.activeElement).toBe(field());
  });
});

describe('search results bar', () => {
  const ui = (searchQuery: string, numberOfMatchesInNote: number | null, selectedSearchMatchIndex: number | null = null) => ({
    ui: { searchQuery, numberOfMatchesInNote, selectedSearchMatchIndex },
  });

  it.each([
    ['', 3],
    ['milk', 0],
    ['milk', null],
  ])('is hidden for search %j with %s matches', (query, count) => {
    setup(<SearchResultsBar />, ui(query, count));
    expect(document.querySelector('.search-results')).toBeNull();
  });

  it('counts and steps through the matches, wrapping', () => {
    const { store } = setup(<SearchResultsBar />, ui('milk', 3));
    const text = () => document.querySelector('.search-results__count')!.textContent;
    expect(text()).toBe('3 Results');
    fireEvent.click(screen.getByRole('button', { name: 'Prev' }));
    expect([store.getState().ui.selectedSearchMatchIndex, text()]).toEqual([2, '3 of 3']);
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect([store.getState().ui.selectedSearchMatchIndex, text()]).toEqual([0, '1 of 3']);
  });

  it('disables stepping with a single match', () => {
    setup(<SearchResultsBar />, ui('milk', 1));
    expect(document.querySelector('.search-results__count')!.textContent).toBe('1 Result');
    expect((screen.getByRole('button', { name: 'Next' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Prev' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
