// The middleware's recent results kept alive between actions: a search that
// narrows one of them only filters it, a growing term is looked for from where
// its shorter self was found, one edited note is re-tested and re-placed by
// binary search, and notes new to the index or the state are merged in. So
// neither a keystroke in the search field nor one in the editor, nor a page
// of arriving notes, walks every note again.
import { PersistentMap } from '../core/persistent-map';
import type { NoteId, NotesMap } from '../core/types';
import { compareNotes, insertionPoint, mergeSorted, moveEntry, placeOf } from './order';
import { matches, passesFilters, runCompiled, searchedText, type CompiledQuery } from './query';
import type { SearchRecord } from './record';
import type { SearchIndex } from './search-index';

// Enough for a word typed and erased again.
const KEPT = 8;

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

/** Given that `wider` narrows to `narrower`: whether the narrower adds a test besides terms. */
function addsFilters(wider: CompiledQuery, narrower: CompiledQuery): boolean {
  return (
    wider.onlyUntagged !== narrower.onlyUntagged ||
    wider.viewTag !== narrower.viewTag ||
    wider.requiredTags.length !== narrower.requiredTags.length ||
    (wider.excluded?.size ?? 0) !== (narrower.excluded?.size ?? 0)
  );
}

/**
 * The keys `b` holds and `a` lacks; null when `a` holds a key `b` lacks, or
 * when the maps cannot be compared cheaply (persistent maps that share most
 * of their nodes can).
 */
function addedKeys(a: NotesMap, b: NotesMap): NoteId[] | null {
  if (a === b) return [];
  if (!(a instanceof PersistentMap) || !(b instanceof PersistentMap) || b.size < a.size) return null;
  const added: NoteId[] = [];
  let removed = false;
  PersistentMap.changes(a, b, (key, was, now) => {
    if (was === undefined && now !== undefined) added.push(key);
    else if (was !== undefined && now === undefined) removed = true;
  });
  return removed ? null : added;
}

interface Kept {
  query: CompiledQuery;
  ids: NoteId[];
  /** The record of each listed note, while they are known to be in step with `ids`. */
  records: SearchRecord[] | null;
  /** Where `term` first occurs in the searched text of each listed note. */
  found: { term: string; at: Int32Array } | null;
}

export class LiveResults {
  /** Oldest first; every one exact for the index and for the presence of `notes`. */
  private kept: Kept[] = [];
  private notes: NotesMap | null = null;
  /** Notes that may have joined the latest result since it was made: new to the index or to `notes`. */
  private joining: NoteId[] = [];

  constructor(private readonly index: SearchIndex) {}

  /** The result of `query` over the index and `notes`: the very same array while it is unchanged. */
  results(query: CompiledQuery, notes: NotesMap): NoteId[] {
    this.check(notes);
    let base: Kept | null = null;
    for (const k of this.kept) if (narrows(k.query, query) && (!base || k.ids.length <= base.ids.length)) base = k;
    const same = base !== null && narrows(query, base.query);
    let next: Kept;
    if (!base) {
      const records: SearchRecord[] = [];
      next = { query, ids: runCompiled(this.index, notes, query, Infinity, records), records, found: null };
    }
    else if (same) next = { ...base, query };
    else next = this.narrowed(base, query);
    this.kept = [...this.kept.filter((k) => k !== base || !same).slice(1 - KEPT), next];
    this.notes = notes;
    return next.ids;
  }

  /** Stores one note's record in the index and moves it within the latest result. */
  set(id: NoteId, record: SearchRecord, notes: NotesMap): void {
    this.check(notes);
    const latest = this.kept.at(-1);
    if (!latest) {
      this.index.set(id, record);
      return;
    }
    // The older results cannot follow the note; the latest loses its places of terms.
    this.kept = [latest];
    latest.found = null;
    latest.records = null;
    const { query, ids } = latest;
    const compare = listOrder(query, this.index);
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
    latest.ids = next;
  }

  /** Drops the kept results after a change they cannot follow. */
  forget(): void {
    this.kept = [];
    this.notes = null;
    this.joining = [];
  }

  /**
   * Notes the index did not hold before, now stored: the latest result takes
   * in those it matches when it is next read (the older ones are dropped).
   */
  added(ids: readonly NoteId[]): void {
    const latest = this.kept.at(-1);
    if (!latest) return;
    this.kept = [latest];
    for (const id of ids) this.joining.push(id);
  }

  /** The joining notes the latest result matches, sorted and merged into it. */
  private join(notes: NotesMap): void {
    const latest = this.kept.at(-1);
    if (this.joining.length === 0 || !latest) return;
    const { query } = latest;
    // None of them is listed yet: each was either not indexed or not in the state when the result was made.
    const fresh = [...new Set(this.joining)].filter((id) => matches(query, id, this.index.get(id), notes));
    this.joining = [];
    if (fresh.length === 0) return;
    // Placed by the order's own comparison, as a full walk would place them.
    const compare = listOrder(query, this.index);
    latest.ids = mergeSorted(latest.ids, fresh.sort(compare), compare);
    latest.found = null;
    latest.records = null;
  }

  /** `base` filtered by what `query` adds to it; its notes are all still present. */
  private narrowed(base: Kept, query: CompiledQuery): Kept {
    // Terms the base already holds need no second look.
    const fresh = query.terms.filter((term) => !base.query.terms.includes(term));
    const from = base.found;
    // One fresh term is followed into the next keystroke; one growing the
    // base's followed term starts where that was found.
    const grows = from ? fresh.findIndex((term) => term.startsWith(from.term)) : -1;
    const followed = grows >= 0 ? fresh[grows] : fresh.at(-1);
    const others = fresh.filter((term) => term !== followed);
    const filters = addsFilters(base.query, query);
    const ids: NoteId[] = [];
    const records: SearchRecord[] = [];
    const at: number[] = [];
    for (let i = 0; i < base.ids.length; i++) {
      const id = base.ids[i];
      const record = base.records ? base.records[i] : this.index.get(id)!;
      if (filters && !passesFilters(query, id, record)) continue;
      const text = searchedText(query, record);
      let place = 0;
      if (followed !== undefined) {
        const start = grows >= 0 ? from!.at[i] : 0;
        place = text.startsWith(followed, start) ? start : text.indexOf(followed, start);
        if (place === -1) continue;
      }
      let all = true;
      for (let t = 0; all && t < others.length; t++) all = text.includes(others[t]);
      if (!all) continue;
      ids.push(id);
      records.push(record);
      at.push(place);
    }
    return {
      query,
      ids: ids.length === base.ids.length ? base.ids : ids,
      records,
      found: followed === undefined ? null : { term: followed, at: Int32Array.from(at) },
    };
  }

  // The results are exact only for the notes present when they were made:
  // notes that have come since join the latest, one that has gone drops them all.
  private check(notes: NotesMap): void {
    if (this.notes === null) return;
    const added = addedKeys(this.notes, notes);
    if (added === null) return this.forget();
    if (added.length > 0) this.added(added);
    this.notes = notes;
    this.join(notes);
  }
}

/** The order a query's walk yields: pinned first, and within each group reversed when asked. */
function listOrder(query: CompiledQuery, index: SearchIndex) {
  return (a: NoteId, b: NoteId): number => {
    const byOrder = compareNotes(query.order, index.lookup, a, b);
    if (!query.reversed) return byOrder;
    return index.get(a)?.isPinned !== index.get(b)?.isPinned ? byOrder : -byOrder;
  };
}
