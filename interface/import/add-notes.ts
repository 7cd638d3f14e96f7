// Hands imported notes to the store one "IMPORT_NOTE" at a time, in slices
// of a few dozen milliseconds, so that a large import lets the window repaint
// its progress and stay responsive between slices.
import type { NoteRecord } from '../core/types';
import type { AddNotes } from './driver';

const SLICE_MS = 40;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function dispatchNotes(
  dispatch: (action: { type: 'IMPORT_NOTE'; note: NoteRecord }) => unknown,
  { sliceMs = SLICE_MS, yieldToPage = nextTask, now = () => performance.now() } = {},
): AddNotes {
  return async (notes, added) => {
    let index = 0;
    while (index < notes.length) {
      const sliceEnd = now() + sliceMs;
      const first = index;
      do dispatch({ type: 'IMPORT_NOTE', note: notes[index++] });
      while (index < notes.length && now() < sliceEnd);
      added(index - first);
      if (index < notes.length) await yieldToPage();
    }
  };
}
