// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NoteActions } from './NoteActions';
import { NoteToolbar } from './NoteToolbar';
import { renderWithStore, withNotes } from './test-support';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const wide = { browser: { windowWidth: 1200, systemTheme: 'light' as const } };
const narrow = { browser: { windowWidth: 700, systemTheme: 'light' as const } };
const labels = () => screen.queryAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent);

describe('NoteToolbar', () => {
  it('shows only the empty strip without an opened note', () => {
    const { container } = renderWithStore(<NoteToolbar />);
    expect(container.querySelector('.note-toolbar-wrapper > .note-toolbar-placeholder')).not.toBeNull();
    expect(screen.queryByRole('toolbar')).toBeNull();
  });

  it.each([
    ['a plain note in a wide window', withNotes({ a: {} }, wide), ['Toggle Focus Mode', 'Insert Checklist • Ctrl+Shift+C', 'Info', 'Actions']],
    ['a Markdown note', withNotes({ a: { systemTags: ['markdown'] } }, wide), ['Toggle Focus Mode', 'Preview • Ctrl+Shift+P', 'Insert Checklist • Ctrl+Shift+C', 'Info', 'Actions']],
    ['a narrow window', withNotes({ a: {} }, narrow), ['Back • Ctrl+Shift+L', 'Insert Checklist • Ctrl+Shift+C', 'Info', 'Actions']],
    ['focus mode', withNotes({ a: {} }, { ...wide, settings: { focusModeEnabled: true } }), ['New Note • Ctrl+Shift+I', 'Toggle Focus Mode', 'Insert Checklist • Ctrl+Shift+C', 'Info', 'Actions']],
    ['a trashed note', withNotes({ a: { deleted: true } }, wide), ['Delete Forever', 'Restore Note']],
    ['a trashed note in a narrow window', withNotes({ a: { deleted: true } }, narrow), ['Back • Ctrl+Shift+L', 'Delete Forever', 'Restore Note']],
  ])('buttons for %s', (_name, state, expected) => {
    renderWithStore(<NoteToolbar />, state);
    expect(labels()).toEqual(expected);
  });

  it('dispatches each button action', () => {
    const { types } = renderWithStore(<NoteToolbar />, withNotes({ a: { systemTags: ['markdown'] } }, wide));
    const checklist = vi.fn();
    window.addEventListener('toggleChecklist', checklist);
    for (const name of ['Toggle Focus Mode', 'Preview • Ctrl+Shift+P', 'Insert Checklist • Ctrl+Shift+C', 'Info', 'Actions']) {
      fireEvent.click(screen.getByRole('button', { name }));
    }
    window.removeEventListener('toggleChecklist', checklist);
    expect(checklist).toHaveBeenCalledTimes(1);
    expect(types()).toEqual(['TOGGLE_FOCUS_MODE', 'TOGGLE_EDIT_MODE', 'NOTE_INFO_TOGGLE', 'NOTE_ACTIONS_TOGGLE']);
  });

  it('swaps the eye while the preview shows', () => {
    const { store, container } = renderWithStore(<NoteToolbar />, withNotes({ a: { systemTags: ['markdown'] } }, wide));
    const preview = () => screen.getByRole('button', { name: 'Preview • Ctrl+Shift+P' });
    expect(preview().getAttribute('aria-pressed')).toBe('false');
    const editingIcon = preview().innerHTML;
    act(() => void store.dispatch({ type: 'TOGGLE_EDIT_MODE' }));
    expect(preview().getAttribute('aria-pressed')).toBe('true');
    expect(preview().innerHTML).not.toBe(editingIcon);
    expect(container.querySelector('.note-toolbar-wrapper')!.hasAttribute('aria-hidden')).toBe(false);
  });

  it('shows the offline badge only while offline and hides itself from assistive technology in the history view', () => {
    const { store, container } = renderWithStore(<NoteToolbar />, withNotes({ a: {} }, { ...wide, syncwell: { connectionStatus: 'offline' } }));
    expect(screen.getByText('OFFLINE')).toBeTruthy();
    act(() => void store.dispatch({ type: 'CHANGE_CONNECTION_STATUS', status: 'green' }));
    expect(screen.queryByText('OFFLINE')).toBeNull();
    act(() => void store.dispatch({ type: 'REVISIONS_TOGGLE' }));
    expect(container.querySelector('.note-toolbar-wrapper')!.getAttribute('aria-hidden')).toBe('true');
  });

  it('deletes a trashed note at once and restores another', () => {
    const { store } = renderWithStore(<NoteToolbar />, withNotes({ a: { deleted: true }, b: { deleted: true } }, wide));
    fireEvent.click(screen.getByRole('button', { name: 'Delete Forever' }));
    expect(store.getState().data.notes.has('a')).toBe(false);
    act(() => void store.dispatch({ type: 'SELECT_NOTE', noteId: 'b' }));
    fireEvent.click(screen.getByRole('button', { name: 'Restore Note' }));
    expect(store.getState().data.notes.get('b')!.deleted).toBe(false);
  });

  it('offers the Preview button as soon as Markdown is ticked in the actions panel', () => {
    const { store } = renderWithStore(
      <>
        <NoteToolbar />
        <NoteActions />
      </>,
      withNotes({ a: {} }, { ...wide, ui: { showNoteActions: true } }),
    );
    expect(screen.queryByRole('button', { name: 'Preview • Ctrl+Shift+P' })).toBeNull();
    fireEvent.click(screen.getByLabelText('Markdown'));
    expect(store.getState().data.notes.get('a')!.systemTags).toEqual(['markdown']);
    expect(screen.getByRole('button', { name: 'Preview • Ctrl+Shift+P' })).toBeTruthy();
  });
});
