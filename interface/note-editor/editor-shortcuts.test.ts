import { describe, expect, test } from 'vitest';
import { rootReducer } from '../core/reducers/root';
import type { AppState, NoteRecord } from '../core/types';
import { editorShortcutFor } from './editor-shortcuts';

const note = (systemTags: string[]): NoteRecord => ({
  content: 'x', creationDate: 1, modificationDate: 1, deleted: false, publishURL: '', shareURL: '', systemTags, tags: [],
});

function stateWith(opts: { markdown?: boolean; shortcuts?: boolean; search?: string; drawer?: boolean; opened?: string | null }): AppState {
  const base = rootReducer(undefined, { type: '@@init' });
  return {
    ...base,
    data: { ...base.data, notes: new Map([['n1', note(opts.markdown ? ['markdown'] : [])]]) },
    settings: { ...base.settings, keyboardShortcuts: opts.shortcuts ?? true },
    ui: { ...base.ui, openedNote: opts.opened === undefined ? 'n1' : opts.opened, searchQuery: opts.search ?? '', showNavigation: opts.drawer ?? false },
  };
}

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey', boolean>> = {}) => ({
  key: k, ctrlKey: true, metaKey: false, shiftKey: true, ...mods,
});

describe('note column shortcuts', () => {
  test.each([
    ['Ctrl+Shift+M turns Markdown on', key('M'), stateWith({}), true, { kind: 'dispatch', action: { type: 'MARKDOWN_NOTE', noteId: 'n1', shouldEnableMarkdown: true } }],
    ['Ctrl+Shift+M turns it off again', key('m'), stateWith({ markdown: true }), true, { kind: 'dispatch', action: { type: 'MARKDOWN_NOTE', noteId: 'n1', shouldEnableMarkdown: false } }],
    ['Ctrl+Shift+M with no note open', key('m'), stateWith({ opened: null }), false, null],
    ['Ctrl+Shift+P toggles the preview of a Markdown note', key('p'), stateWith({ markdown: true }), true, { kind: 'dispatch', action: { type: 'TOGGLE_EDIT_MODE' } }],
    ['Ctrl+Shift+P on a plain note', key('p'), stateWith({}), true, null],
    ['Ctrl+Shift+Y from elsewhere focuses the editor', key('y'), stateWith({}), false, { kind: 'focus-editor' }],
    ['Ctrl+Shift+Y from the editor focuses the tags', key('y'), stateWith({}), true, { kind: 'focus-tags' }],
    ['Ctrl+Shift+Y during a search focuses the editor', key('y'), stateWith({ search: 'milk' }), true, { kind: 'focus-editor' }],
    ['Ctrl+Shift+Y with the drawer open', key('y'), stateWith({ drawer: true }), true, null],
    ['shortcuts switched off', key('m'), stateWith({ shortcuts: false }), true, null],
    ['without Shift', key('m', { shiftKey: false }), stateWith({}), true, null],
    ['Ctrl and Cmd together are no modifier', key('m', { metaKey: true }), stateWith({}), true, null],
    ['Cmd alone is', key('m', { ctrlKey: false, metaKey: true }), stateWith({}), true, { kind: 'dispatch', action: { type: 'MARKDOWN_NOTE', noteId: 'n1', shouldEnableMarkdown: true } }],
  ])('%s', (_name, event, state, editorHasFocus, expected) => {
    expect(editorShortcutFor(event, state, editorHasFocus)).toEqual(expected);
  });
});
