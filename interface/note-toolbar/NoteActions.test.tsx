// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVER_URL_KEY } from '../storage/keys';
import { NoteActions } from './NoteActions';
import { noteWith, renderWithStore, withNotes } from './test-support';

const open = { ui: { showNoteActions: true } };
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.setItem(SERVER_URL_KEY, 'https://notes.example/');
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
});

const copyLink = () => screen.getByText(/Copy Link|Copied!/).closest('.note-actions__item')!;

describe('NoteActions', () => {
  it('ticks the rows from the note and dispatches the opposite on a click anywhere on the row', () => {
    const { types, actions } = renderWithStore(<NoteActions />, withNotes({ a: { systemTags: ['pinned', 'published'] } }, open));
    expect(screen.getByLabelText<HTMLInputElement>('Pin to top').checked).toBe(true);
    expect(screen.getByLabelText<HTMLInputElement>('Markdown').checked).toBe(false);
    fireEvent.click(screen.getByText('Pin to top'));
    fireEvent.click(screen.getByText('Markdown'));
    fireEvent.click(screen.getByText('Publish'));
    fireEvent.click(screen.getByRole('button', { name: 'Move to Trash' }));
    expect(types()).toEqual(['PIN_NOTE', 'MARKDOWN_NOTE', 'PUBLISH_NOTE', 'TRASH_NOTE']);
    expect(actions.slice(0, 3)).toMatchObject([{ shouldPin: false }, { shouldEnableMarkdown: true }, { shouldPublish: false }]);
  });

  it('offers history only when revisions are loaded', () => {
    renderWithStore(<NoteActions />, withNotes({ a: {} }, open));
    expect(screen.getByText('History (unavailable)').tagName).not.toBe('BUTTON');
    cleanup();
    const { types } = renderWithStore(
      <NoteActions />,
      withNotes({ a: {} }, { ...open, data: { noteRevisions: new Map([['a', new Map([[1, noteWith()]])]]) } }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'History…' }));
    expect(types()).toEqual(['REVISIONS_TOGGLE']);
  });

  it('shows Copy Link greyed, then with a spinner until the address arrives, then as a button', () => {
    const { store } = renderWithStore(<NoteActions />, withNotes({ a: {} }, open));
    expect(copyLink().getAttribute('aria-disabled')).toBe('true');
    expect(screen.queryByRole('progressbar')).toBeNull();
    act(() => void store.dispatch({ type: 'PUBLISH_NOTE', noteId: 'a', shouldPublish: true }));
    expect(copyLink().getAttribute('aria-disabled')).toBe('true');
    expect(screen.getByRole('progressbar')).toBeTruthy();
    const note = store.getState().data.notes.get('a')!;
    act(() => void store.dispatch({ type: 'REMOTE_NOTE_UPDATE', noteId: 'a', note: { ...note, publishURL: 'k3y' } }));
    expect(screen.getByRole('button', { name: 'Copy Link' })).toBeTruthy();
    expect(screen.queryByRole('progressbar')).toBeNull();
  });

  it('copies the public address, reads "Copied!" for four seconds, and stays put when the write fails', async () => {
    vi.useFakeTimers();
    renderWithStore(<NoteActions />, withNotes({ a: { systemTags: ['published'], publishURL: 'k3y' } }, open));
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Copy Link' })));
    expect(writeText).toHaveBeenCalledWith('https://notes.example/p/k3y');
    expect(screen.getByRole('button', { name: 'Copied!' })).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(3900));
    expect(screen.getByRole('button', { name: 'Copied!' })).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(200));
    expect(screen.getByRole('button', { name: 'Copy Link' })).toBeTruthy();
    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Copy Link' })));
    expect(screen.getByRole('button', { name: 'Copy Link' })).toBeTruthy();
  });

  it('closes 200 ms after Escape', async () => {
    vi.useFakeTimers();
    const { store } = renderWithStore(<NoteActions />, withNotes({ a: {} }, open));
    await act(async () => void fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' }));
    expect(store.getState().ui.showNoteActions).toBe(true);
    await act(async () => void vi.advanceTimersByTime(250));
    expect(store.getState().ui.showNoteActions).toBe(false);
  });
});
