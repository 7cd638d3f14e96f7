// One "EDIT_NOTE" through the whole chain and the reducers over 10,000 notes.
import { buildStore } from '../interface/core';
import { corpusNotes, fmt, time } from './corpus';

const notes = corpusNotes();
const store = buildStore({ data: { notes } }, { exposeGlobals: false, storeSettings: false });
const ids = [...notes.keys()];

// Count large map copies by watching the Map constructor while one edit runs.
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
store.dispatch({ type: 'EDIT_NOTE', noteId: ids[42], changes: { content: 'edited once' } });
globalThis.Map = RealMap;
const after = store.getState();
let replaced = 0;
for (const [id, n] of before.data.notes) if (after.data.notes.get(id) !== n) replaced++;

const rounds = 2000;
const [, total] = time(() => {
  for (let i = 0; i < rounds; i++) {
    store.dispatch({ type: 'EDIT_NOTE', noteId: ids[i % ids.length], changes: { content: `typing ${i}` } });
  }
});
const [, tagged] = time(() => {
  for (let i = 0; i < 200; i++) store.dispatch({ type: 'EDIT_NOTE', noteId: ids[i], changes: { tags: ['work', `t${i % 7}`] } });
});

console.log(`notes in the store:                      ${notes.size}`);
console.log(`map copies of 1000+ entries in one edit: ${bigCopies}`);
console.log(`note records replaced by one edit:       ${replaced}`);
console.log(`EDIT_NOTE (content), mean of ${rounds}:     ${fmt(total / rounds)}`);
console.log(`EDIT_NOTE (tags), mean of 200:           ${fmt(tagged / 200)}`);
