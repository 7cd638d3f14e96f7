// The middleware's current result kept alive between actions: a term that
// grows only narrows it, and one edited note is re-tested and re-placed by
// binary search, so neither a keystroke in the search field nor one in the
// editor walks every note again.
import { PersistentMap } from '../core/persistent-map';
import type { NoteId, NotesMap } from '../core/types';
import { compareNotes, insertionPoint, moveEntry, placeOf } from './order';
import { matches, runCompiled, type CompiledQuery } from './query';
import type { SearchRecord } from './record';
import type { SearchIndex } from './search-index';

/** Whether every note matching `narrower` also matches `wider`, in the same walk order. */
export function narrows(wider: CompiledQuery, narrower: CompiledQuery): boolean {
  if (wider.order !== narrower.order || wider.reversed !== narrower.reversed) return false;
  if (wider.inTrash !== narrower.inTrash || wider.titleOnly !== narrower.titleOnly) return false;
  if (wider.onlyUntagged && !narrower.onlyUntagged) return false;
  if (wider.viewTag !== null && wider.viewTag !== narrower.viewTag) return false;
  if (!wider.requiredTags.every((hash) => narrower.requiredTags.includes(hash))) return false;
  if (wider.excluded && ![...wider.excluded].every((id) => narrower.excluded?.has(id))) return false;
  // A text holding a longer term holds every part of it.
  return wider.terms.every((term) => narrower.terms.some((longer) => longer.includes(term)));
}

/** Whether two maps hold the same keys; cheap for persistent maps that share most of their nodes. */
function sameKeys(a: NotesMap, b: NotesMap): boolean {
  if (a === b) return true;
  if (a.size !== b.size || !(a instanceof PersistentMap) || !(b instanceof PersistentMap)) return false;
  let same = true;
  PersistentMap.changes(a, b, (_key, was, now) => {
    if ((was === undefined) !== (now === undefined)) same = false;
  });
  return same;
}

export class LiveResults {
  private query: CompiledQuery | null = null;
  private ids: NoteId[] = [];
  /** The notes whose presence `ids` reflects. */
  private notes: NotesMap | null = null;

  constructor(private readonly index: SearchIndex) {}

  /** The result of `query` over the index and `notes`: the very same array while it is unchanged. */
  results(query: CompiledQuery, notes: NotesMap): NoteId[] {
    this.check(notes);
    if (this.query === null || !narrows(this.query, query)) {
      this.ids = runCompiled(this.index, notes, query);
    } else if (!narrows(query, this.query)) {
      const kept = this.ids.filter((id) => matches(query, id, this.index.get(id), notes));
      if (kept.length !== this.ids.length) this.ids = kept;
    }
    this.query = query;
    this.notes = notes;
    return this.ids;
  }

  /** Stores one note's record in the index and moves it within the kept result. */
  set(id: NoteId, record: SearchRecord, notes: NotesMap): void {
    this.check(notes);
    const query = this.query;
    if (query === null) {
      this.index.set(id, record);
      return;
    }
    const compare = listOrder(query, this.index);
    const ids = this.ids;
    const from = matches(query, id, this.index.get(id), notes) ? placeOf(ids, id, compare) : -1;
    this.index.set(id, record);
    const stays = matches(query, id, record, notes);
    if (from === -1 && !stays) return;
    const to = stays ? insertionPoint(ids, id, compare, from) : -1;
    if (from === to) return;
    const next = ids.slice();
    if (from === -1) next.splice(to, 0, id);
    else if (to === -1) next.splice(from, 1);
    else moveEntry(next, from, to);
    this.ids = next;
  }

  /** Drops the kept result after a change it cannot follow. */
  forget(): void {
    this.query = null;
    this.notes = null;
    this.ids = [];
  }

  // The result is exact only for the notes present when it was made.
  private check(notes: NotesMap): void {
    if (this.notes !== null && !sameKeys(this.notes, notes)) this.forget();
    else if (this.notes !== null) this.notes = notes;
  }
}

/** The order a query's walk yields: pinned first, and within each group reversed when asked. */
function listOrder(query: CompiledQuery, index: SearchIndex) {
  return (a: NoteId, b: NoteId): number => {
    const byOrder = compareNotes(query.order, index.lookup, a, b);
    if (!query.reversed) return byOrder;
    const pinnedA = index.get(a)?.isPinned;
    return pinnedA !== index.get(b)?.isPinned ? byOrder : -byOrder;
  };
}
