// Re-placing one edited note in the search index's three orders: a binary
// search and one shift per order, never a re-sort. Figures at 1,000 and
// 10,000 notes side by side, with a full sort of the same lists for scale.
// Prints figures; asserts nothing.
import { performance } from 'node:perf_hooks';
import { compareNotes, ORDER_NAMES } from '../interface/search/order';
import { recordFromNote, recordWithChanges } from '../interface/search/record';
import { SearchIndex } from '../interface/search/search-index';
import { corpusNotes, fmt } from './corpus';

const all = corpusNotes(10_000);

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function measure(count: number) {
  const notes = new Map([...all].slice(0, count));
  const index = new SearchIndex();
  index.build(notes, 0);
  const ids = [...notes.keys()];
  let now = 2_000_000_000;
  const edit: number[] = [];
  const rename: number[] = [];
  for (let i = 0; i < 2000; i++) {
    const id = ids[(i * 7919) % ids.length];
    const record = index.get(id)!;
    // a keystroke: new content, modified now (moves to the top by date)
    const typed = recordWithChanges(record, { content: record.casedContent + 'x' }, ++now);
    let t = performance.now();
    index.set(id, typed);
    edit.push(performance.now() - t);
    // a change of the first letter: moves far in the name order
    const renamed = recordFromNote({ content: String.fromCharCode(97 + (i % 26)) + record.casedContent, modificationDate: now }, now);
    t = performance.now();
    index.set(id, renamed);
    rename.push(performance.now() - t);
  }
  const sorts: number[] = [];
  for (let i = 0; i < 5; i++) {
    const t = performance.now();
    for (const order of ORDER_NAMES) [...index.order(order)].sort((a, b) => compareNotes(order, index.lookup, a, b));
    sorts.push(performance.now() - t);
  }
  return { edit: median(edit), rename: median(rename), sort: median(sorts) };
}

const small = measure(1_000);
const large = measure(10_000);
console.log('Re-placing one note in the three orders (median of 2,000)');
console.log(`                         1,000 notes   10,000 notes   ratio`);
const row = (name: string, a: number, b: number) =>
  console.log(`  ${name.padEnd(22)} ${fmt(a).padStart(11)}   ${fmt(b).padStart(12)}   ${(b / a).toFixed(1)}x`);
row('edit (to the top)', small.edit, large.edit);
row('first letter changed', small.rename, large.rename);
row('full re-sort, for scale', small.sort, large.sort);
