// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { Provider } from 'react-redux';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { buildStore, tagHash, type NoteRecord, type TagRecord } from '../core';
import { DialogRenderer } from '../shell/DialogRenderer';
import { TagField, type TagFieldHandle } from './TagField';

const note = (tags: string[], deleted = false): NoteRecord => ({
  content: 'text', creationDate: 1, modificationDate: 1, deleted, publishURL: '', shareURL: '', systemTags: [], tags,
});

function setup(tags: string[], known: string[] = [], deleted = false) {
  const store = buildStore(
    {
      data: {
        notes: new Map([['n', note(tags, deleted)]]),
        tags: new Map<string, TagRecord>(known.map((name) => [tagHash(name), { name }])),
      },
      ui: { openedNote: 'n' },
    },
    { exposeGlobals: false, storeSettings: false },
  );
  const handle = createRef<TagFieldHandle>();
  const view = render(
    <Provider store={store}>
      <TagField noteId="n" ref={handle} />
      <DialogRenderer />
    </Provider>,
  );
  const entry = () => screen.queryByLabelText('Add tag…') as HTMLInputElement;
  const noteTags = () => store.getState().data.notes.get('n')!.tags;
  const chips = () => [...view.container.querySelectorAll('.tag-chip')].map((c) => c.textContent);
  const type = (text: string) => fireEvent.change(entry(), { target: { value: text, selectionStart: text.length } });
  const press = (key: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(entry(), { key, ...init });
  return { store, view, handle, entry, noteTags, chips, type, press };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('TagField', () => {
  test('typed words become tags on Space and the entry empties', () => {
    const f = setup(['Work']);
    f.type('home');
    expect(f.press(' ')).toBe(false); // default prevented: the space is not typed
    f.type('WORK');
    f.press('Enter');
    expect(f.noteTags()).toEqual(['Work', 'home']);
    expect(f.entry().value).toBe('');
    expect(f.chips()).toEqual(['Work', 'home']);
  });

  test('the hint completes from the tag list and Tab adds the suggested tag', () => {
    const f = setup(['wo'], ['wo', 'work']);
    f.type('wo');
    expect(f.view.container.querySelector('.tag-input__suggestion')?.textContent).toBe('rk');
    f.press('Tab');
    expect(f.noteTags()).toEqual(['wo', 'work']);
  });

  test('a paste adds all but the last part and leaves the last in the entry', () => {
    const f = setup([]);
    fireEvent.paste(f.entry(), { clipboardData: { getData: () => 'first, second third' } });
    expect(f.noteTags()).toEqual(['first', 'second']);
    expect(f.entry().value).toBe('third');
    fireEvent.blur(f.entry());
    expect(f.noteTags()).toEqual(['first', 'second', 'third']);
  });

  test('Backspace walks back through the chips; a click removes any chip', () => {
    const f = setup(['a', 'b', 'c']);
    f.press('Backspace');
    expect(f.view.container.querySelector('.tag-chip.selected')?.textContent).toBe('c');
    expect(f.view.container.querySelector('.tag-editor')!.classList.contains('has-selection')).toBe(true);
    f.press('Backspace');
    expect(f.noteTags()).toEqual(['a', 'b']);
    f.press('Backspace');
    expect(f.noteTags()).toEqual(['a']);
    fireEvent.click(screen.getByRole('button', { name: 'a' }));
    expect(f.noteTags()).toEqual([]);
  });

  test('an e-mail address is added without a chip and shows the hint for 5 seconds', () => {
    vi.useFakeTimers();
    const f = setup([]);
    f.type('jane@example.com');
    f.press('Enter');
    expect(f.noteTags()).toEqual(['jane@example.com']);
    expect(f.chips()).toEqual([]);
    expect(screen.getByRole('status').textContent).toBe(
      'Collaboration has moved. Press the Share icon in the toolbar to access the\u00a0Collaborate screen.',
    );
    act(() => void vi.advanceTimersByTime(5000));
    expect(screen.queryByRole('status')).toBeNull();
  });

  test("the hint's link shows the note's collaborators, each of which can be taken off", () => {
    const f = setup(['a', 'jane@example.com']);
    f.type('bo@example.org');
    f.press(',');
    fireEvent.click(screen.getByRole('button', { name: 'Collaborate screen' }));
    const dialog = document.querySelector('.dialog.collaborators')!;
    expect([...dialog.querySelectorAll('.collaborators__address')].map((a) => a.textContent)).toEqual(['jane@example.com', 'bo@example.org']);
    fireEvent.click(screen.getByRole('button', { name: 'Remove jane@example.com' }));
    expect(f.noteTags()).toEqual(['a', 'bo@example.org']);
  });

  test('text cannot grow past the length limit by typing', () => {
    const f = setup([]);
    const full = 'é'.repeat(42) + 'aaaa';
    f.type(full);
    f.type(full + 'é');
    expect(f.entry().value).toBe(full);
  });

  test('the focus handle puts the caret back where it was', () => {
    const f = setup([]);
    f.type('abcdef');
    fireEvent.select(f.entry(), { target: { selectionStart: 2, selectionEnd: 2 } });
    act(() => f.handle.current!.focus());
    expect(f.handle.current!.hasFocus()).toBe(true);
    expect(f.entry().selectionStart).toBe(2);
  });

  test('is absent for a note in the trash', () => {
    const f = setup(['a'], [], true);
    expect(f.view.container.querySelector('.tag-field')).toBeNull();
  });
});
