// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { tagHash } from '../core/note-model';
import type { NoteRecord } from '../core/types';
import { noteWith, renderWithStore, withNotes } from '../note-toolbar/test-support';
import { NoteRevisions } from './NoteRevisions';
import { RevisionSelector } from './RevisionSelector';

afterEach(cleanup);

function historyOf(count: number, fields: (i: number) => Partial<NoteRecord> = () => ({})): Map<number, NoteRecord> {
  return new Map(Array.from({ length: count }, (_, i) => [i + 1, noteWith({ content: `v${i + 1}`, modificationDate: 1_700_000_000 + i * 60, ...fields(i) })]));
}

function setup(revisions: Map<number, NoteRecord>, current: Partial<NoteRecord> = {}, tags: string[] = []) {
  return renderWithStore(
    <>
      <NoteRevisions />
      <RevisionSelector />
    </>,
    withNotes(
      { a: { content: 'now', ...current } },
      {
        ui: { showRevisions: true },
        data: { noteRevisions: new Map([['a', revisions]]), tags: new Map(tags.map((name) => [tagHash(name), { name }])) },
      },
    ),
  );
}

const slider = () => screen.getByRole<HTMLInputElement>('slider', { name: 'Select revision' });
const restoreButton = () => screen.getByRole<HTMLButtonElement>('button', { name: /^Restore revision from / });

describe('the history view', () => {
  it('ranges the slider over the revisions after the oldest, starting at the current one', () => {
    setup(historyOf(4));
    expect([slider().min, slider().max, slider().value]).toEqual(['1', '3', '3']);
    expect(restoreButton().disabled).toBe(true);
  });

  it.each([
    [1, '0'],
    [2, '1'],
  ])('with %i revision(s) nothing can be restored', (count, max) => {
    setup(historyOf(count));
    expect(slider().max).toBe(max);
    expect(restoreButton().disabled).toBe(true);
  });

  it('shows the chosen revision read-only and restores it, keeping pinning', () => {
    const { store, container } = setup(historyOf(3), { systemTags: ['pinned'] });
    fireEvent.change(slider(), { target: { value: '1' } });
    expect(store.getState().ui.openedRevision).toEqual(['a', 2]);
    expect(slider().getAttribute('aria-valuetext')).toMatch(/^Revision from [A-Z][a-z]{2} \d{1,2}, \d{4} \d{1,2}:\d{2} (AM|PM)$/);
    expect(container.querySelector('.note-revisions .note-preview')!.textContent).toBe('v2');
    expect(restoreButton().disabled).toBe(false);
    fireEvent.click(restoreButton());
    const note = store.getState().data.notes.get('a')!;
    expect([note.content, note.systemTags, note.modificationDate]).toEqual(['v2', ['pinned'], 1_700_000_060]);
    expect(store.getState().ui.showRevisions).toBe(false);
  });

  it('marks deleted tags and brings them back only while "Restore deleted tags" is ticked', () => {
    const revisions = historyOf(3, () => ({ tags: ['kept', 'gone', 'ann@example.com'] }));
    const { store, container } = setup(revisions, { tags: ['bob@example.com', 'kept'] }, ['kept']);
    const chips = () => [...container.querySelectorAll('.note-revisions-tag-list li')].map((li) => `${li.textContent}${li.classList.contains('deleted') ? '*' : ''}`);
    fireEvent.change(slider(), { target: { value: '1' } });
    expect(chips()).toEqual(['kept', 'gone*']);
    fireEvent.click(screen.getByLabelText('Restore deleted tags'));
    expect(chips()).toEqual(['kept']);
    fireEvent.click(restoreButton());
    expect(store.getState().data.notes.get('a')!.tags).toEqual(['bob@example.com', 'kept']);
    expect(store.getState().data.tags.has(tagHash('gone'))).toBe(false);
  });

  it('re-creates a deleted tag when restoring with the option ticked', () => {
    const { store } = setup(historyOf(3, () => ({ tags: ['gone'] })));
    fireEvent.change(slider(), { target: { value: '1' } });
    fireEvent.click(restoreButton());
    expect(store.getState().data.notes.get('a')!.tags).toEqual(['gone']);
    expect(store.getState().data.tags.get(tagHash('gone'))).toEqual({ name: 'gone' });
  });

  it('closes on Cancel and grows the slider when more revisions arrive', () => {
    const { store } = setup(historyOf(3));
    act(() => void store.dispatch({ type: 'LOAD_REVISIONS', noteId: 'a', revisions: [[4, noteWith({ content: 'v4' })]] }));
    expect(slider().max).toBe('3');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(store.getState().ui.showRevisions).toBe(false);
  });
});
