// One "EDIT_NOTE" with 10,000 notes: the reducers alone, the whole dispatch
// through the store's own chain and through the chain with the search
// middleware; and one map entry set by copy-and-set beside the persistent
// map. Runs on older trees too (figures they lack are skipped), so a before
// and an after can be taken in one session. Prints figures; asserts nothing.
import { loadavg } from 'node:os';
import { buildStore, rootReducer, type AppState, type NoteRecord } from '../interface/core';
import { createSearchMiddleware } from '../interface/search';
import { corpusNotes, fmt, time } from './corpus';

const notes = corpusNotes();
const ids = [...notes.keys()];
const quiet = { exposeGlobals: false, storeSettings: false } as const;
console.log(`notes: ${notes.size}; load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** Median over batches of the mean time of one call, so one slow moment does not decide. */
function perCall(rounds: number, batches: number, fn: (i: number) => void): number {
  const means: number[] = [];
  let i = 0;
  for (let b = 0; b < batches; b++) {
    const [, total] = time(() => {
      for (let r = 0; r < rounds; r++) fn(i++);
    });
    means.push(total / rounds);
  }
  return median(means);
}

const edit = (i: number) => ({ type: 'EDIT_NOTE', noteId: ids[(i * 7919) % ids.length], changes: { content: `typing ${i}` } });

// Count large map copies by watching the Map constructor while one edit runs.
const store = buildStore({ data: { notes } }, quiet);
store.dispatch(edit(0)); // a store may turn the loaded maps into its own kind on the first change
const RealMap = globalThis.Map;
let bigCopies = 0;
class CountingMap<K, V> extends RealMap<K, V> {
  constructor(entries?: Iterable<readonly [K, V]> | null) {
    super(entries);
    if (this.size >= 1000) bigCopies++;
  }
}
const before = store.getState();
globalThis.Map = CountingMap as MapConstructor;
store.dispatch(edit(42));
globalThis.Map = RealMap;
const after = store.getState();
let replaced = 0;
for (const [id, n] of before.data.notes) if (after.data.notes.get(id) !== n) replaced++;
console.log(`map copies of 1000+ entries in one edit:  ${bigCopies}`);
console.log(`note records replaced by one edit:        ${replaced}`);

let state: AppState = store.getState();
const reducers = perCall(500, 9, (i) => {
  state = rootReducer(state, edit(i) as never);
});
console.log(`EDIT_NOTE, reducers alone:                ${fmt(reducers)}   (goal 0.05 ms)`);

const ownChain = perCall(500, 9, (i) => store.dispatch(edit(i)));
console.log(`EDIT_NOTE, dispatch through the chain:    ${fmt(ownChain)}   (goal 0.5 ms; data, browser, search field, navigation)`);

const search = createSearchMiddleware();
const searching = buildStore({ data: { notes } }, { ...quiet, searchMiddleware: search });
searching.dispatch(edit(0));
const withSearch = perCall(200, 9, (i) => searching.dispatch(edit(i)));
search.stop();
console.log(`EDIT_NOTE, ... and the search middleware: ${fmt(withSearch)}`);

const [, tagged] = time(() => {
  for (let i = 0; i < 200; i++) store.dispatch({ type: 'EDIT_NOTE', noteId: ids[i], changes: { tags: ['work', `t${i % 7}`] } });
});
console.log(`EDIT_NOTE (tags), mean of 200:            ${fmt(tagged / 200)}`);

// The persistent map exists only on trees that have it.
const persistentMap = await import('../interface/core/persistent-map').catch(() => null);
const plain = new Map<string, NoteRecord>(notes);
const copyAndSet = perCall(20, 9, (i) => new Map(plain).set(ids[(i * 7919) % ids.length], plain.get(ids[0])!));
if (persistentMap) {
  const shared = persistentMap.PersistentMap.from(notes);
  const record = notes.get(ids[0])!;
  const persistentSet = perCall(5000, 9, (i) => shared.set(ids[(i * 7919) % ids.length], { ...record }));
  console.log(`one entry set in a 10,000-entry map:     copy-and-set ${fmt(copyAndSet)}, persistent ${fmt(persistentSet)}`);
} else {
  console.log(`one entry set in a 10,000-entry map:     copy-and-set ${fmt(copyAndSet)}`);
}
