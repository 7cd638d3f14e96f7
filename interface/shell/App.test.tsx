// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Provider } from 'react-redux';
import type { UnknownAction } from 'redux';
import { buildStore, type AppStore, type PreloadedAppState } from '../core';
import { App } from './App';
import { CONNECTION_TOOLTIPS } from './NavigationBar';

// The real reducers and the core middleware; a recorder at the end of the
// chain shows what the frame dispatched.
function setup(preloaded: PreloadedAppState = {}) {
  const actions: UnknownAction[] = [];
  const store: AppStore = buildStore(preloaded, {
    exposeGlobals: false,
    storeSettings: false,
    syncMiddleware: () => (next) => (action) => {
      actions.push(action as UnknownAction);
      return next(action);
    },
  });
  const view = render(
    <Provider store={store}>
      <App />
    </Provider>,
  );
  return { store, actions, types: () => actions.map((a) => a.type), ...view };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const key = (init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => {
    document.body.dispatchEvent(event);
  });
  return event;
};

describe('App', () => {
  it('puts the resolved theme on the body, follows changes and removes it when it goes away', () => {
    const { store, unmount } = setup({ settings: { theme: 'dark' }, browser: { systemTheme: 'light', windowWidth: 1200 } });
    expect([document.body.dataset.theme, document.body.dataset.scheme]).toEqual(['dark', 'nord']);
    act(() => void store.dispatch({ type: 'setTheme', theme: 'brightleaf-system' }));
    expect([document.body.dataset.theme, document.body.dataset.scheme]).toEqual(['light', 'brightleaf']);
    act(() => void store.dispatch({ type: 'SYSTEM_THEME_UPDATE', prefers: 'dark' }));
    expect([document.body.dataset.theme, document.body.dataset.scheme]).toEqual(['dark', 'brightleaf']);
    act(() => void store.dispatch({ type: 'setTheme', theme: 'solarized-light' }));
    expect([document.body.dataset.theme, document.body.dataset.scheme]).toEqual(['light', 'solarized']);
    unmount();
    expect(document.body.hasAttribute('data-theme') || document.body.hasAttribute('data-scheme')).toBe(false);
  });

  it('marks its containers with the classes of the state', () => {
    const { store, container } = setup({ settings: { lineLength: 'full' } });
    const app = container.querySelector('.app')!;
    expect(app.classList.contains('is-line-length-full')).toBe(true);
    const layout = container.querySelector('.app-layout')!;
    expect(layout.className).toBe('app-layout');
    act(() => void store.dispatch({ type: 'TOGGLE_FOCUS_MODE' }));
    act(() => void store.dispatch({ type: 'NOTE_LIST_TOGGLE' }));
    expect(container.querySelector('.app-layout')!.className).toBe('app-layout is-focus-mode is-note-open');
    act(() => void store.dispatch({ type: 'TOGGLE_FOCUS_MODE' }));
    act(() => void store.dispatch({ type: 'NAVIGATION_TOGGLE' }));
    expect(container.querySelector('.quillet-app')!.classList.contains('navigation-open')).toBe(true);
    expect(container.querySelector('.app-layout')!.classList.contains('is-navigation-open')).toBe(true);
    expect(container.querySelector('.app-layout')!.getAttribute('aria-hidden')).toBe('true');
  });

  it.each([
    [750, true, false],
    [751, true, true],
    [750, false, true],
  ])('at %i pixels with the list shown=%s the note column is present=%s', (width, listShown, noteColumn) => {
    const { container } = setup({ browser: { windowWidth: width, systemTheme: 'light' }, ui: { showNoteList: listShown } });
    expect(container.querySelector('.app-layout__source-column')).not.toBeNull();
    expect(container.querySelector('.app-layout__note-column') !== null).toBe(noteColumn);
  });

  it.each([750, 1200])('focus mode at %i pixels keeps the note column and hides the drawer', (width) => {
    const { container } = setup({
      browser: { windowWidth: width, systemTheme: 'light' },
      settings: { focusModeEnabled: true },
      ui: { showNoteList: true, showNavigation: true },
    });
    expect(container.querySelector('.app-layout__note-column')).not.toBeNull();
    expect(container.querySelector('.navigation-bar')).toBeNull();
    expect(container.querySelector('.app-layout')!.hasAttribute('aria-hidden')).toBe(false);
  });

  it('shows the layout placeholder only after a second', () => {
    vi.useFakeTimers();
    const { container } = setup();
    const placeholder = () => container.querySelector('.app-layout__placeholder')!;
    expect(placeholder().classList.contains('is-visible')).toBe(false);
    act(() => void vi.advanceTimersByTime(999));
    expect(placeholder().classList.contains('is-visible')).toBe(false);
    act(() => void vi.advanceTimersByTime(1));
    expect(placeholder().classList.contains('is-visible')).toBe(true);
  });
});

describe('window shortcuts', () => {
  it.each([
    // keys, shortcuts setting, dispatched type (or null), default prevented
    [{ key: 'S', ctrlKey: true, shiftKey: true }, false, 'FOCUS_SEARCH_FIELD', true],
    [{ key: 'f', ctrlKey: true }, false, 'FOCUS_SEARCH_FIELD', true],
    [{ key: 'f', metaKey: true }, true, 'FOCUS_SEARCH_FIELD', true],
    [{ key: 'f', ctrlKey: true, metaKey: true }, true, null, true],
    [{ key: 'g', ctrlKey: true }, true, null, true],
    [{ key: 'U', ctrlKey: true, shiftKey: true }, true, 'NAVIGATION_TOGGLE', true],
    [{ key: 'U', ctrlKey: true, shiftKey: true }, false, null, false],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true, 'CREATE_NOTE_WITH_ID', true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, false, null, false],
    [{ key: 'F', ctrlKey: true, shiftKey: true }, true, 'TOGGLE_FOCUS_MODE', true],
    [{ key: 'F', ctrlKey: true, shiftKey: true }, false, null, true],
    [{ key: 'u', shiftKey: true }, true, null, false],
    [{ key: 'Escape' }, true, null, false],
  ] as const)('%j with shortcuts %s -> %s', (init, enabled, type, prevented) => {
    const { types } = setup({ settings: { keyboardShortcuts: enabled } });
    const event = key(init);
    const expected = type ? [type] : [];
    expect(types().filter((t) => t !== 'FILTER_NOTES')).toEqual(expected);
    expect(event.defaultPrevented).toBe(prevented);
  });

  it('Escape clears an active search', () => {
    const { types, store } = setup({ ui: { searchQuery: 'milk' } });
    key({ key: 'Escape' });
    expect(types()).toContain('SEARCH');
    expect(store.getState().ui.searchQuery).toBe('');
  });

  it.each([
    [true, [true, false]],
    [false, [false, false]],
  ])('Ctrl+/ with shortcuts %s toggles the shortcuts dialog', (enabled, shown) => {
    const { store } = setup({ settings: { keyboardShortcuts: enabled } });
    const open = () => store.getState().ui.dialogs.some((d) => d.type === 'KEYBINDINGS');
    key({ key: '/', ctrlKey: true });
    expect(open()).toBe(shown[0]);
    if (shown[0]) expect(document.querySelector('.dialog-renderer__content .keybindings')).not.toBeNull();
    key({ key: '/', ctrlKey: true });
    expect(open()).toBe(shown[1]);
  });
});

describe('menu bar', () => {
  it.each([
    [{ type: 'all' }, 'All Notes'],
    [{ type: 'trash' }, 'Trash'],
    [{ type: 'untagged' }, 'Untagged Notes'],
    [{ type: 'tag', tagName: 'Work' }, 'Work'],
  ] as const)('titles the view %j', (collection, title) => {
    const { container } = setup({ ui: { collection } });
    expect(container.querySelector('#notes-title')!.textContent).toBe(title);
  });

  it('makes a note from the search text without its tag filters, in the open tag', () => {
    const { store } = setup({ ui: { searchQuery: 'groceries tag:home', collection: { type: 'tag', tagName: 'Home' } } });
    fireEvent.click(screen.getByRole('button', { name: 'New Note • Ctrl+Shift+I' }));
    const opened = store.getState().ui.openedNote!;
    const note = store.getState().data.notes.get(opened)!;
    expect(note.content).toBe('groceries');
    expect(note.tags).toEqual(['Home']);
  });

  it('opens and closes the drawer', () => {
    const { store } = setup();
    fireEvent.click(screen.getByRole('button', { name: 'Menu • Ctrl+Shift+U' }));
    expect(store.getState().ui.showNavigation).toBe(true);
    expect(document.querySelector('.navigation-bar')).not.toBeNull();
  });
});

describe('navigation bar', () => {
  it('switches views and opens dialogs', () => {
    const { store, types } = setup({ ui: { showNavigation: true } });
    fireEvent.click(screen.getByRole('button', { name: 'Trash' }));
    expect(store.getState().ui.collection).toEqual({ type: 'trash' });
    expect(store.getState().ui.showNavigation).toBe(false);

    act(() => void store.dispatch({ type: 'NAVIGATION_TOGGLE' }));
    fireEvent.click(screen.getByRole('button', { name: /Keyboard Shortcuts/ }));
    expect(store.getState().ui.dialogs.map((d) => d.type)).toEqual(['KEYBINDINGS']);
    expect(store.getState().ui.showNavigation).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Close dialog' }));
    expect(store.getState().ui.dialogs).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(store.getState().ui.showNavigation).toBe(false);
    expect(store.getState().ui.dialogs.map((d) => d.type)).toEqual(['SETTINGS']);
    expect(types()).toEqual(expect.arrayContaining(['SELECT_TRASH', 'SHOW_DIALOG', 'CLOSE_DIALOG']));
  });

  it('shows the tag area only when there are tags other than collaborator addresses', () => {
    const tags = (names: string[]) => new Map(names.map((name) => [name.toLowerCase(), { name }]));
    const withNone = setup({ ui: { showNavigation: true }, data: { tags: tags(['ann@example.com']) } });
    expect(screen.queryByRole('button', { name: 'Untagged Notes' })).toBeNull();
    withNone.unmount();
    setup({ ui: { showNavigation: true }, data: { tags: tags(['work']) } });
    expect(screen.getByRole('button', { name: 'Untagged Notes' })).toBeTruthy();
  });

  it.each(['green', 'red', 'offline'] as const)('explains the %s connection status after a moment', (status) => {
    vi.useFakeTimers();
    const { container } = setup({ ui: { showNavigation: true }, syncwell: { connectionStatus: status } });
    const label = screen.getByText('Server connection');
    expect(container.querySelector('.connection-icon')!.classList.contains('is-connected')).toBe(status === 'green');
    fireEvent.mouseEnter(label);
    expect(screen.queryByRole('tooltip')).toBeNull();
    act(() => void vi.advanceTimersByTime(200));
    expect(screen.getByRole('tooltip').textContent).toBe(CONNECTION_TOOLTIPS[status]);
  });
});

describe('dialog renderer', () => {
  it('stacks dialogs, labels them by name and closes the top one on Escape', () => {
    const { store } = setup();
    act(() => void store.dispatch({ type: 'SHOW_DIALOG', name: 'NO-SUCH-DIALOG' }));
    act(() => void store.dispatch({ type: 'SHOW_DIALOG', name: 'KEYBINDINGS' }));
    const contents = () => [...document.querySelectorAll('.dialog-renderer__content')];
    expect(contents().map((c) => c.getAttribute('aria-label'))).toEqual(['NO-SUCH-DIALOG', 'KEYBINDINGS']);
    expect(contents()[0].textContent).toBe('');
    expect(document.querySelectorAll('.dialog-renderer__portal .dialog-renderer__overlay')).toHaveLength(2);
    fireEvent.keyDown(contents()[1], { key: 'Escape', keyCode: 27 });
    expect(store.getState().ui.dialogs.map((d) => d.type)).toEqual(['NO-SUCH-DIALOG']);
    fireEvent.click(document.querySelector('.dialog-renderer__overlay')!);
    expect(store.getState().ui.dialogs.map((d) => d.type)).toEqual(['NO-SUCH-DIALOG']);
  });

  it('lists the keyboard shortcuts in three sections', () => {
    const { store } = setup();
    act(() => void store.dispatch({ type: 'SHOW_DIALOG', name: 'KEYBINDINGS' }));
    const dialog = document.querySelector('.dialog.keybindings')!;
    expect(dialog.querySelector('.dialog-title-text')!.textContent).toBe('Keyboard Shortcuts');
    expect([...dialog.querySelectorAll('h3')].map((h) => h.textContent)).toEqual(['View', 'Navigation', 'Note Editing']);
    const rows = [...dialog.querySelectorAll('li')].map((li) => li.textContent);
    expect(rows).toHaveLength(13);
    expect(rows[0]).toBe('Ctrl + / - Show keyboard shortcuts');
    expect(rows).toContain('Ctrl + Shift + L - Toggle note list (on narrow screens)');
    expect(rows.at(-1)).toBe('Ctrl + Shift + C - Insert checklist item');
  });
});
