// @vitest-environment jsdom
import { act, cleanup, fireEvent, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { noteWith, renderWithStore, withNotes } from '../../note-toolbar/test-support';
import { NotePreview } from './NotePreview';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const markdownNote = (content: string) => ({ content, systemTags: ['markdown'] });
const preview = (container: HTMLElement) => container.querySelector<HTMLElement>('[data-markdown-root]')!;

async function rendered(content: string, extra: Parameters<typeof withNotes>[1] = {}, notes: Record<string, object> = {}) {
  const view = renderWithStore(<NotePreview />, withNotes({ a: markdownNote(content), ...notes }, { ...extra, ui: { editMode: false, ...extra.ui } }));
  await waitFor(() => expect(preview(view.container).childElementCount).toBeGreaterThan(0));
  return view;
}

describe('NotePreview', () => {
  it('renders inside the preview structure', async () => {
    const { container } = await rendered('# Title');
    expect(container.querySelector('.note-detail-wrapper > .note-detail.note-detail-preview > .note-detail-markdown.note-preview')).toBe(preview(container));
    expect(preview(container).innerHTML).toBe('<h1>Title</h1>');
  });

  it('shows the display form as plain text while editing or for a plain note', () => {
    const { container } = renderWithStore(<NotePreview />, withNotes({ a: { content: '- [ ] task\n# not a heading' } }));
    expect(preview(container).innerHTML).toBe('\uE000 task\n# not a heading');
  });

  it('ticks the box that was clicked by order, writing lower-case markers', async () => {
    const { container, store } = await rendered('- [X] one\n- [ ] two\n- [ ] three');
    fireEvent.click(preview(container).querySelectorAll('input')[1]);
    expect(store.getState().data.notes.get('a')!.content).toBe('- [x] one\n- [x] two\n- [ ] three');
    await waitFor(() => expect(preview(container).querySelectorAll('input')[1].checked).toBe(true));
    fireEvent.click(preview(container).querySelectorAll('li')[0]);
    expect(store.getState().data.notes.get('a')!.content).toBe('- [ ] one\n- [x] two\n- [ ] three');
  });

  it('opens existing linked notes, ignores missing ones and loopback addresses, and hands web links to the opener', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { container, store, types } = await rendered(
      // The existing note last: opening it replaces the preview.
      '[gone](quillet://note/zz) [local](http://localhost:8080/x) [web](https://example.com/) [bad](javascript:alert(1)) [b](quillet://note/b)',
      {},
      { b: { content: 'B' } },
    );
    const links = preview(container).querySelectorAll('a');
    for (const link of links) fireEvent.click(link);
    expect(types()).toEqual(['SELECT_NOTE']);
    expect(store.getState().ui.openedNote).toBe('b');
    expect(open.mock.calls.map(([url]) => url)).toEqual(['https://example.com/']);
  });

  it('marks every search term occurrence, also mid-word and in any case', async () => {
    const { container } = await rendered('Cat concatenate CAT', { ui: { searchQuery: 'cat tag:pets' } });
    expect([...preview(container).querySelectorAll('.search-match')].map((m) => m.textContent)).toEqual(['Cat', 'cat', 'CAT']);
  });

  it('shows a given revision read-only: its boxes do not tick', async () => {
    const revision = noteWith(markdownNote('- [ ] old'));
    const { container, types } = renderWithStore(<NotePreview noteId="a" note={revision} />, withNotes({ a: markdownNote('- [ ] now') }, { ui: { editMode: false } }));
    await waitFor(() => expect(preview(container).querySelector('input')).not.toBeNull());
    expect(preview(container).textContent).toBe(' old');
    fireEvent.click(preview(container).querySelector('input')!);
    expect(types()).toEqual([]);
  });

  it('follows the rendered-view flag', async () => {
    const { container, store } = await rendered('**bold**');
    expect(preview(container).innerHTML).toBe('<p><strong>bold</strong></p>');
    act(() => void store.dispatch({ type: 'TOGGLE_EDIT_MODE' }));
    expect(preview(container).innerHTML).toBe('**bold**');
  });
});
