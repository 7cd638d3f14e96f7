// Title and preview for 10,000 note-list rows, cold cache and warm cache.
import { clearTitleCache, getTitleAndPreview } from '../interface/core';
import { corpusNotes, fmt, time } from './corpus';

const notes = [...corpusNotes().values()];
const run = (search: string) => {
  for (const n of notes) getTitleAndPreview(n, search);
};

for (const search of ['', 'apples']) {
  const label = search === '' ? 'no search' : `search "${search}"`;
  clearTitleCache();
  const [, cold] = time(() => run(search));
  const [, warm] = time(() => run(search));
  console.log(`${notes.length} rows, ${label.padEnd(16)} cold: ${fmt(cold).padStart(10)}   warm: ${fmt(warm).padStart(10)}`);
}
