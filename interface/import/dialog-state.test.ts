import { expect, test } from 'vitest';
import { FILE_TYPE_INCORRECT, importDialogReducer, importStatusText, initialImportDialog, type ImportDialogEvent } from './dialog-state';

const f = (name: string) => new File([''], name);
const names = (state: typeof initialImportDialog) => state.files.map((x) => x.name);
const apply = (...events: ImportDialogEvent[]) => events.reduce(importDialogReducer, initialImportDialog);

test('a drop keeps the files an importer takes and records the others', () => {
  const state = apply({ type: 'drop', files: [f('a.json'), f('photo.png'), f('b.md')] });
  expect(names(state)).toEqual(['a.json', 'b.md']);
  expect(state.dropMessages).toEqual(['The file type for "photo.png" is not recognized']);
});

test('a drop with nothing acceptable clears the files; messages pile up across drops', () => {
  const state = apply(
    { type: 'drop', files: [f('a.json'), f('x.pdf')] },
    { type: 'drop', files: [f('y.doc')] },
  );
  expect(state.files).toEqual([]);
  expect(state.dropMessages).toEqual(['The file type for "x.pdf" is not recognized', FILE_TYPE_INCORRECT]);
});

test('once started, drops and the Markdown option are locked', () => {
  const state = apply(
    { type: 'drop', files: [f('a.json')] },
    { type: 'markdown', on: true },
    { type: 'start' },
    { type: 'drop', files: [f('b.json')] },
    { type: 'markdown', on: false },
  );
  expect(state).toMatchObject({ started: true, markdown: true });
  expect(names(state)).toEqual(['a.json']);
});

test('nothing starts without files', () => {
  expect(apply({ type: 'start' }).started).toBe(false);
});

test.each([
  [{ total: null, added: 0, expected: 0 }, 'Importing...'],
  [{ total: null, added: 2500, expected: 10000 }, 'Importing... 2,500 of 10,000 notes'],
  [{ total: 1, added: 1, expected: 1 }, 'Done! 1 note imported.'],
  [{ total: 0, added: 0, expected: 0 }, 'Done! 0 notes imported.'],
  [{ total: 5, added: 5, expected: 5 }, 'Done! 5 notes imported.'],
])('status %j reads %j', (state, text) => {
  expect(importStatusText(state)).toBe(text);
});
