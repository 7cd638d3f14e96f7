// The three note orders, kept sorted by binary insertion: a query walks one
// of them and never sorts.
import type { NoteId, SortType } from '../core/types';
import { compareText } from './collation';
import type { SearchRecord } from './record';

export type OrderName = 'name' | 'created' | 'modified';
export const ORDER_NAMES: readonly OrderName[] = ['name', 'created', 'modified'];

export type RecordLookup = (id: NoteId) => SearchRecord | undefined;

/** Pinned first, then the order's own key, then the ids. */
export function compareNotes(order: OrderName, lookup: RecordLookup, a: NoteId, b: NoteId): number {
  const ra = lookup(a);
  const rb = lookup(b);
  if (!ra || !rb) return compareText(a, b);
  if (ra.isPinned !== rb.isPinned) return ra.isPinned ? -1 : 1;
  let byKey: number;
  if (order === 'name') byKey = compareText(ra.casedContent, rb.casedContent);
  else if (order === 'created') byKey = rb.creationDate - ra.creationDate;
  else byKey = rb.modificationDate - ra.modificationDate;
  return byKey || compareText(a, b);
}

export function orderOfSortType(sortType: SortType | string | undefined): OrderName {
  if (sortType === 'alphabetical') return 'name';
  if (sortType === 'creationDate') return 'created';
  return 'modified';
}

type Compare = (a: NoteId, b: NoteId) => number;

/**
 * Where `id` belongs in `list`, treating the entry at `skip` as absent (it is
 * the note's own old place). The result counts positions without that entry.
 */
export function insertionPoint(list: readonly NoteId[], id: NoteId, compare: Compare, skip = -1): number {
  const length = skip === -1 ? list.length : list.length - 1;
  const at = (k: number) => list[skip !== -1 && k >= skip ? k + 1 : k];
  let lo = 0;
  let hi = length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (compare(id, at(mid)) < 0) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The current place of `id`, found by its (unchanged) record; -1 when absent. */
export function placeOf(list: readonly NoteId[], id: NoteId, compare: Compare): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    const c = compare(id, list[mid]);
    if (c === 0) return list[mid] === id ? mid : list.indexOf(id);
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  // A list left out of order by an inconsistent collation still finds its entry.
  return list.indexOf(id);
}

/**
 * Two sorted lists as one, the entries of `b` placed after equal ones of `a`
 * as `insertionPoint` would. Each entry of `b` is placed by a binary search,
 * so a few arrivals cost few comparisons however long `a` is.
 */
export function mergeSorted(a: readonly NoteId[], b: readonly NoteId[], compare: Compare): NoteId[] {
  const out: NoteId[] = [];
  let from = 0;
  for (const id of b) {
    let lo = from;
    let hi = a.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (compare(id, a[mid]) < 0) hi = mid;
      else lo = mid + 1;
    }
    for (let i = from; i < lo; i++) out.push(a[i]);
    out.push(id);
    from = lo;
  }
  for (let i = from; i < a.length; i++) out.push(a[i]);
  return out;
}

/** Moves the entry at `from` to `to` (a place counted without it). */
export function moveEntry(list: NoteId[], from: number, to: number): void {
  if (from === to) return;
  // Two splices: the engine moves the entries in between as one block, far
  // faster than an element-wise copyWithin.
  const [id] = list.splice(from, 1);
  list.splice(to, 0, id);
}

/** How many entries at the head of an order are pinned. */
export function pinnedCount(list: readonly NoteId[], lookup: RecordLookup): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (lookup(list[mid])?.isPinned) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
