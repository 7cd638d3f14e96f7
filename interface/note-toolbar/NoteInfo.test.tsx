// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { NoteInfo } from './NoteInfo';
import { renderWithStore, withNotes } from './test-support';

afterEach(cleanup);

const link = (id: string) => `quillet://note/${id}`;
const rowValue = (name: string) => screen.getByText(name).nextElementSibling!;
const shown = { ui: { showNoteInfo: true } };

describe('NoteInfo', () => {
  it('counts words and characters and lists the dates with machine-readable timestamps', () => {
    const { store } = renderWithStore(
      <NoteInfo />,
      withNotes({ a: { content: "¿Qué? it's a well-known \u{1F600}\nline", creationDate: 1_700_000_000, modificationDate: 1_700_000_600 } }, {
        ...shown,
        syncwell: { lastSync: new Map([['a', 1_700_000_900_000]]) },
      }),
    );
    expect(rowValue('Words').textContent).toBe('6');
    expect(rowValue('Characters').textContent).toBe('30');
    expect(rowValue('Created').querySelector('time')!.getAttribute('datetime')).toBe('2023-11-14T22:13:20.000Z');
    expect(rowValue('Modified').querySelector('time')!.getAttribute('datetime')).toBe('2023-11-14T22:23:20.000Z');
    expect(rowValue('Last synced').querySelector('time')!.getAttribute('datetime')).toBe('2023-11-14T22:28:20.000Z');
    const note = store.getState().data.notes.get('a')!;
    act(() => void store.dispatch({ type: 'REMOTE_NOTE_UPDATE', noteId: 'a', note: { ...note, content: 'one two three' } }));
    expect(rowValue('Words').textContent).toBe('3');
  });

  it('leaves the last-sync value empty for a note never synced', () => {
    renderWithStore(<NoteInfo />, withNotes({ a: { content: 'x' } }, shown));
    expect(rowValue('Last synced').textContent).toBe('');
  });

  it('lists referring notes in map order with singular and plural wording, itself included, and opens one', () => {
    const { store } = renderWithStore(
      <NoteInfo />,
      withNotes(
        {
          a: { content: `self ${link('a')}` },
          b: { content: `Twice\n${link('a')} and QUILLET://NOTE/a`, modificationDate: 0 },
          c: { content: 'Nothing here' },
          d: { content: `Once\n${link('a')}`, deleted: true },
        },
        shown,
      ),
    );
    const list = within(screen.getByRole('region', { name: 'Referenced In' }));
    const rows = list.getAllByRole('button').map((b) => [...b.children].map((c) => c.textContent));
    expect(rows.map(([title]) => title)).toEqual(['self quillet://note/a', 'Twice', 'Once']);
    expect(rows[1][1]).toBe('2 References');
    expect(rows[2][1]).toMatch(/^1 Reference, last modified /);
    fireEvent.click(list.getByText('Once'));
    expect(store.getState().ui.openedNote).toBe('d');
  });

  it('has no reference list when nothing links here, and closes from its button and Escape', () => {
    const { store } = renderWithStore(<NoteInfo />, withNotes({ a: { content: 'x' } }, shown));
    expect(screen.queryByText('Referenced In')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Close note info' }));
    expect(store.getState().ui.showNoteInfo).toBe(false);
    act(() => void store.dispatch({ type: 'NOTE_INFO_TOGGLE' }));
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'Document' }), { key: 'Escape', keyCode: 27 });
    expect(store.getState().ui.showNoteInfo).toBe(false);
  });
});
