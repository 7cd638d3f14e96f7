// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { HAND_OPENING_MS, noteOpening, takesFocusWhenReady } from './opening-focus';

document.body.innerHTML = `
  <button id="new-note">New Note</button>
  <input id="search" type="search">
  <input id="tags" type="text">
  <input id="pin" type="checkbox">
  <textarea id="notes-field"></textarea>
  <div contenteditable="true"><span id="in-editable">x</span></div>
`;
const el = (id: string) => document.getElementById(id);

describe('an opened note takes the focus once its editor is ready', () => {
  test.each([
    ['opened by a click on a button that still holds the focus', 10, el('new-note'), el('new-note'), true],
    ['opened by a shortcut with nothing focused', 10, document.body, document.body, true],
    ['opened just within the hand-opening time', HAND_OPENING_MS, document.body, document.body, true],
    ['restored at start-up, long after any input', HAND_OPENING_MS + 1, document.body, document.body, false],
    ['opened with no input ever', Number.POSITIVE_INFINITY, null, null, false],
    ['the user moved to the search field while it loaded', 10, document.body, el('search'), false],
    ['the user moved to the tag field while it loaded', 10, el('new-note'), el('tags'), false],
    ['stepped to from the search field, which keeps the focus', 10, el('search'), el('search'), false],
    ['from a text area', 10, el('notes-field'), el('notes-field'), false],
    ['from inside an editable element', 10, el('in-editable'), el('in-editable'), false],
    ['from a check box', 10, el('pin'), el('pin'), true],
  ])('%s', (_name, sinceInput, atOpening, whenReady, expected) => {
    expect(takesFocusWhenReady(noteOpening(sinceInput, atOpening), whenReady)).toBe(expected);
  });
});
