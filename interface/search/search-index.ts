// The private index of the search middleware: one record per note, the three
// orders, and how many notes carry each tag (for the suggestions).
import { PersistentMap } from '../core/persistent-map';
import type { NoteId, NotesMap, TagHash } from '../core/types';
import { compareNotes, insertionPoint, mergeSorted, moveEntry, ORDER_NAMES, placeOf, type OrderName } from './order';
import { loweredContent, recordFromNote, type SearchRecord } from './record';

export class SearchIndex {
  private readonly records = new Map<NoteId, SearchRecord>();
  private readonly orders: Record<OrderName, NoteId[]> = { name: [], created: [], modified: [] };
  private readonly tagNotes = new Map<TagHash, number>();
  // Per order, the notes stored by `setMany` and not yet placed in it, and
  // whether some of them were listed there before. An order is placed when
  // it is read, so the orders no query reads wait.
  private readonly unplaced: Record<OrderName, { ids: Set<NoteId>; wereListed: boolean }> = {
    name: { ids: new Set(), wereListed: false },
    created: { ids: new Set(), wereListed: false },
    modified: { ids: new Set(), wereListed: false },
  };
  readonly lookup = (id: NoteId): SearchRecord | undefined => this.records.get(id);
  // Bumped by every change of a record or an order; what is derived from
  // them below is kept while it stays the same.
  private version = 0;
  private readonly inOrder: Record<OrderName, { version: number; records: SearchRecord[] }> = {
    name: { version: -1, records: [] },
    created: { version: -1, records: [] },
    modified: { version: -1, records: [] },
  };
  private absent: { version: number; notes: NotesMap; ids: ReadonlySet<NoteId> } | null = null;
  // Where `lowerCaseAhead` goes on.
  private ahead: Iterator<SearchRecord> | null = null;

  /** Indexes every note at once: one sort per order gives the places repeated insertion would. */
  build(notes: NotesMap, now: number): void {
    this.version++;
    this.records.clear();
    this.ahead = null;
    this.tagNotes.clear();
    for (const order of ORDER_NAMES) this.unplaced[order] = { ids: new Set(), wereListed: false };
    for (const [id, note] of notes) {
      const record = recordFromNote(note, now);
      this.records.set(id, record);
      this.countTags(record, 1);
    }
    for (const order of ORDER_NAMES) {
      const list = [...this.records.keys()];
      list.sort((a, b) => compareNotes(order, this.lookup, a, b));
      this.orders[order] = list;
    }
  }

  get size(): number {
    return this.records.size;
  }

  has(id: NoteId): boolean {
    return this.records.has(id);
  }

  get(id: NoteId): SearchRecord | undefined {
    return this.records.get(id);
  }

  order(name: OrderName): readonly NoteId[] {
    this.place(name);
    return this.orders[name];
  }

  /**
   * The records in the order of `order(name)`: a query's pass reads them
   * from one array instead of looking each id up.
   */
  recordsInOrder(name: OrderName): readonly SearchRecord[] {
    const ids = this.order(name);
    const kept = this.inOrder[name];
    if (kept.version !== this.version) {
      const records = new Array<SearchRecord>(ids.length);
      for (let i = 0; i < ids.length; i++) records[i] = this.records.get(ids[i])!;
      this.inOrder[name] = { version: this.version, records };
    }
    return this.inOrder[name].records;
  }

  /**
   * The indexed notes missing from `notes` (a note the reducers have not
   * stored yet, or one that left the state without an action here). Kept
   * while neither the index nor the immutable notes map change, so a run of
   * keystrokes looks each note up once.
   */
  absentFrom(notes: NotesMap): ReadonlySet<NoteId> {
    const kept = this.absent;
    if (kept && kept.version === this.version && kept.notes === notes) return kept.ids;
    const ids = new Set<NoteId>();
    for (const id of this.records.keys()) if (!notes.has(id)) ids.add(id);
    // A plain map may change in place; only a persistent one is known by its identity.
    this.absent = notes instanceof PersistentMap ? { version: this.version, notes, ids } : null;
    return ids;
  }

  /**
   * Lower-cases the content of up to `count` more records, so the first
   * search after thousands of notes arrived finds them ready; false once
   * every record has been passed.
   */
  lowerCaseAhead(count: number): boolean {
    this.ahead ??= this.records.values();
    for (let i = 0; i < count; i++) {
      const next = this.ahead.next();
      if (next.done) {
        this.ahead = null;
        return false;
      }
      loweredContent(next.value);
    }
    return true;
  }

  /** Notes carrying a tag, trashed ones included. */
  notesWithTag(hash: TagHash): number {
    return this.tagNotes.get(hash) ?? 0;
  }

  /** Stores a note's record and re-places it in each order: a binary search and one shift per order. */
  set(id: NoteId, record: SearchRecord): void {
    this.placeAll();
    this.version++;
    const old = this.records.get(id);
    const from: Record<OrderName, number> = { name: -1, created: -1, modified: -1 };
    if (old) {
      for (const order of ORDER_NAMES) from[order] = placeOf(this.orders[order], id, this.comparer(order));
      this.countTags(old, -1);
    }
    this.records.set(id, record);
    this.countTags(record, 1);
    for (const order of ORDER_NAMES) {
      const list = this.orders[order];
      const to = insertionPoint(list, id, this.comparer(order), from[order]);
      if (from[order] === -1) list.splice(to, 0, id);
      else moveEntry(list, from[order], to);
    }
  }

  /**
   * Stores many records at once, as `set` would one by one. They take their
   * places when an order is next read: the notes listed before are dropped
   * from it in one pass, the arrivals sorted once and merged in. A first sync
   * brings thousands in small batches, where one insertion each would shift
   * the whole order every time.
   */
  setMany(entries: ReadonlyArray<readonly [NoteId, SearchRecord]>): void {
    this.version++;
    for (const [id, record] of entries) {
      const old = this.records.get(id);
      if (old) this.countTags(old, -1);
      this.records.set(id, record);
      this.countTags(record, 1);
      for (const order of ORDER_NAMES) {
        const unplaced = this.unplaced[order];
        if (old && !unplaced.ids.has(id)) unplaced.wereListed = true;
        unplaced.ids.add(id);
      }
    }
  }

  private place(order: OrderName): void {
    const { ids, wereListed } = this.unplaced[order];
    if (ids.size === 0) return;
    const compare = this.comparer(order);
    const kept = wereListed ? this.orders[order].filter((id) => !ids.has(id)) : this.orders[order];
    this.orders[order] = mergeSorted(kept, [...ids].sort(compare), compare);
    this.unplaced[order] = { ids: new Set(), wereListed: false };
  }

  private placeAll(): void {
    for (const order of ORDER_NAMES) this.place(order);
  }

  remove(id: NoteId): void {
    this.placeAll();
    const old = this.records.get(id);
    if (!old) return;
    this.version++;
    for (const order of ORDER_NAMES) {
      const list = this.orders[order];
      const at = placeOf(list, id, this.comparer(order));
      if (at !== -1) list.splice(at, 1);
    }
    this.countTags(old, -1);
    this.records.delete(id);
  }

  /** Ids of the records holding a tag. */
  idsWithTag(hash: TagHash): NoteId[] {
    const ids: NoteId[] = [];
    for (const [id, record] of this.records) if (record.tags.has(hash)) ids.push(id);
    return ids;
  }

  private comparer(order: OrderName) {
    return (a: NoteId, b: NoteId) => compareNotes(order, this.lookup, a, b);
  }

  private countTags(record: SearchRecord, delta: number): void {
    for (const hash of record.tags) {
      const count = (this.tagNotes.get(hash) ?? 0) + delta;
      if (count > 0) this.tagNotes.set(hash, count);
      else this.tagNotes.delete(hash);
    }
  }
}
