import { describe, expect, test } from 'vitest';
import { fieldKeyOutcome, type FieldKey, type FieldKeyOutcome, type FieldKeyState } from './field-keys';

const state = (over: Partial<FieldKeyState> = {}): FieldKeyState => ({
  text: '',
  caretAtEnd: true,
  selectedTag: '',
  noteTags: ['a', 'b'],
  suggestion: null,
  ...over,
});

describe('keys in the tag field', () => {
  test.each<[string, Partial<FieldKeyState>, FieldKey, FieldKeyOutcome]>([
    ['Space commits the trimmed text', { text: 'work ' }, { key: ' ' }, { consumed: true, commit: 'work', select: '' }],
    ['Enter commits', { text: 'work' }, { key: 'Enter' }, { consumed: true, commit: 'work', select: '' }],
    ['comma commits', { text: 'work' }, { key: ',' }, { consumed: true, commit: 'work', select: '' }],
    ['Space on an empty entry is swallowed', {}, { key: ' ' }, { consumed: true }],
    ['Tab takes and commits the suggestion', { text: 'wo', suggestion: 'work' }, { key: 'Tab' }, { consumed: true, setText: 'work', commit: 'work', select: '' }],
    ['Tab without a suggestion keeps the focus', { text: 'wo' }, { key: 'Tab' }, { consumed: true }],
    ['Shift+Tab leaves the field', { text: 'wo', suggestion: 'work' }, { key: 'Tab', shiftKey: true }, { consumed: false }],
    ['Right at the end takes the suggestion without committing', { text: 'wo', suggestion: 'work' }, { key: 'ArrowRight' }, { consumed: true, setText: 'work', select: '' }],
    ['Right inside the text moves the caret', { text: 'wo', suggestion: 'work', caretAtEnd: false }, { key: 'ArrowRight' }, { consumed: false }],
    ['Right with a chip selected goes back to the entry', { selectedTag: 'b' }, { key: 'ArrowRight' }, { consumed: false, select: '', focusEntry: true }],
    ['first Backspace on an empty entry selects the last tag', {}, { key: 'Backspace' }, { consumed: true, select: 'b' }],
    ['next Backspace removes it and selects the one before', { selectedTag: 'b' }, { key: 'Backspace' }, { consumed: true, remove: 'b', select: 'a' }],
    ['removing by hash: a selected chip takes every spelling with it', { selectedTag: 'A', noteTags: ['a', 'x', 'A'] }, { key: 'Backspace' }, { consumed: true, remove: 'A', select: 'x' }],
    ['Backspace on the last remaining tag leaves nothing selected', { selectedTag: 'a', noteTags: ['a'] }, { key: 'Backspace' }, { consumed: true, remove: 'a', select: '' }],
    ['Backspace in typed text deletes as usual', { text: 'wo' }, { key: 'Backspace' }, { consumed: false }],
    ['an e-mail-like last tag is selected even without a chip', { noteTags: ['a', 'jane@example.com'] }, { key: 'Backspace' }, { consumed: true, select: 'jane@example.com' }],
    ['any other key clears the chip selection', { selectedTag: 'b' }, { key: 'x' }, { consumed: false, select: '' }],
    ['keys of a composition are left to it', { text: 'ka' }, { key: 'Enter', composing: true }, { consumed: false }],
    ['Ctrl+Enter is not a commit', { text: 'work' }, { key: 'Enter', ctrlKey: true }, { consumed: false }],
  ])('%s', (_case, over, key, outcome) => {
    expect(fieldKeyOutcome(state(over), key)).toEqual(outcome);
  });
});
