import { expect, test } from 'vitest';
import type { NoteRecord } from '../core/types';
import { dispatchNotes } from './add-notes';

test('notes go in one action each, with a turn for the page between slices', async () => {
  const log: string[] = [];
  let clock = 0;
  const add = dispatchNotes((action) => log.push(`${action.type} ${action.note.content}`), {
    sliceMs: 2,
    now: () => clock++,
    yieldToPage: async () => void log.push('yield'),
  });
  const notes = ['a', 'b', 'c', 'd', 'e'].map((content) => ({ content }) as NoteRecord);
  await add(notes, (count) => log.push(`added ${count}`));
  expect(log).toEqual([
    'IMPORT_NOTE a',
    'IMPORT_NOTE b',
    'added 2',
    'yield',
    'IMPORT_NOTE c',
    'IMPORT_NOTE d',
    'added 2',
    'yield',
    'IMPORT_NOTE e',
    'added 1',
  ]);
});
