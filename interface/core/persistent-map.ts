// An immutable map with structural sharing. Setting or deleting one key copies
// only the few small nodes on the path to it, so a per-note action costs about
// the same with ten notes as with ten thousand, and the map it came from stays
// valid and unchanged. Keys are text; iteration keeps the order in which keys
// were first set, as Map does.
//
// Two bitmap tries over 30-bit positions, five bits a level, most significant
// first: one finds a key's entry by the key's hash, the other lists the keys
// by the sequence number each got when it was first set. A node that holds a
// single entry is a leaf wherever it sits, so a trie is only as deep as its
// positions need to tell them apart.

const BITS = 5;
const TOP_SHIFT = 25;
const MAX_POSITION = 2 ** 30 - 1;

// One node class for both kinds keeps every property access monomorphic:
// a leaf has no children, a branch no value. A node made inside an edit
// (see `edit`) carries that edit as its owner and is changed in place for
// the rest of the edit, since nothing outside it can see the node yet;
// every other node is never changed.
class Node<T> {
  constructor(
    public bitmap: number,
    public children: Array<Node<T>> | null,
    readonly pos: number,
    public value: T | undefined,
    readonly owner: Owner,
  ) {}
}

/** The edit a node was made in; null: made outside any, shared as it is. */
type Owner = object | null;

type Trie<T> = Node<T>;

function leaf<T>(pos: number, value: T, owner: Owner): Node<T> {
  return new Node<T>(0, null, pos, value, owner);
}

function branch<T>(bitmap: number, children: Array<Node<T>>, owner: Owner): Node<T> {
  return new Node<T>(bitmap, children, 0, undefined, owner);
}

const isLeaf = <T>(node: Node<T>): boolean => node.children === null;

function bitCount(x: number): number {
  x -= (x >>> 1) & 0x55555555;
  x = (x & 0x33333333) + ((x >>> 2) & 0x33333333);
  return (((x + (x >>> 4)) & 0x0f0f0f0f) * 0x01010101) >>> 24;
}

function lookup<T>(root: Trie<T> | null, pos: number): T | undefined {
  let node = root;
  let shift = TOP_SHIFT;
  while (node) {
    const children = node.children;
    if (children === null) return node.pos === pos ? node.value : undefined;
    const bit = 1 << ((pos >>> shift) & 31);
    if ((node.bitmap & bit) === 0) return undefined;
    node = children[bitCount(node.bitmap & (bit - 1))];
    shift -= BITS;
  }
  return undefined;
}

/** Two leaves under one new branch (or a chain of them while their positions agree). */
function join<T>(a: Node<T>, b: Node<T>, shift: number, owner: Owner): Node<T> {
  const ia = (a.pos >>> shift) & 31;
  const ib = (b.pos >>> shift) & 31;
  if (ia === ib) return branch(1 << ia, [join(a, b, shift - BITS, owner)], owner);
  return branch((1 << ia) | (1 << ib), ia < ib ? [a, b] : [b, a], owner);
}

/** A branch's children to change: its own array when the edit owns it, else a copy. */
function writable<T>(node: Node<T>, owner: Owner): Array<Node<T>> {
  return owner !== null && node.owner === owner ? node.children! : node.children!.slice();
}

/** The branch with `children` and `bitmap`: the node itself when the edit owns it. */
function withChildren<T>(node: Node<T>, bitmap: number, children: Array<Node<T>>, owner: Owner): Node<T> {
  if (owner !== null && node.owner === owner) {
    node.bitmap = bitmap;
    node.children = children;
    return node;
  }
  return branch(bitmap, children, owner);
}

/**
 * The trie with `value` at `pos` (undefined: none there). The very same node
 * comes back when nothing changed; nodes `owner` owns are changed in place.
 */
function update<T>(node: Trie<T> | null, pos: number, shift: number, value: T | undefined, owner: Owner): Trie<T> | null {
  if (node === null) return value === undefined ? null : leaf(pos, value, owner);
  const children = node.children;
  if (children === null) {
    if (node.pos !== pos) return value === undefined ? node : join(node, leaf(pos, value, owner), shift, owner);
    if (value === node.value) return node;
    if (value === undefined) return null;
    if (owner !== null && node.owner === owner) {
      node.value = value;
      return node;
    }
    return leaf(pos, value, owner);
  }
  const bit = 1 << ((pos >>> shift) & 31);
  const i = bitCount(node.bitmap & (bit - 1));
  if ((node.bitmap & bit) === 0) {
    if (value === undefined) return node;
    const copy = writable(node, owner);
    copy.splice(i, 0, leaf(pos, value, owner));
    return withChildren(node, node.bitmap | bit, copy, owner);
  }
  const child = children[i];
  const next = update(child, pos, shift - BITS, value, owner);
  if (next === child) return node;
  if (next === null) {
    const bitmap = node.bitmap & ~bit;
    if (bitmap === 0) return null;
    const copy = writable(node, owner);
    copy.splice(i, 1);
    // A branch left with one leaf gives way to the leaf.
    return copy.length === 1 && isLeaf(copy[0]) ? copy[0] : withChildren(node, bitmap, copy, owner);
  }
  if (children.length === 1 && isLeaf(next)) return next;
  const copy = writable(node, owner);
  copy[i] = next;
  return withChildren(node, node.bitmap, copy, owner);
}

function* leafValues<T>(root: Trie<T> | null): Generator<T, undefined, unknown> {
  if (!root) return undefined;
  const stack: Trie<T>[] = [root];
  while (stack.length > 0) {
    const node = stack.pop()!;
    const children = node.children;
    if (children === null) yield node.value as T;
    else for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]);
  }
  return undefined;
}

function eachLeaf<T>(node: Trie<T> | null, visit: (value: T) => void): void {
  if (!node) return;
  if (node.children === null) visit(node.value as T);
  else for (const child of node.children) eachLeaf(child, visit);
}

// Hashing a 36-character note id costs several times a lookup in the
// engine's own Map, which keeps each string's hash; remember ours there.
const hashes = new Map<string, number>();
const HASHES_KEPT = 200_000;

/** FNV-1a over the UTF-16 units, cut to a position. */
export function hashOf(key: string): number {
  const known = hashes.get(key);
  if (known !== undefined) return known;
  let h = 0x811c9dc5;
  for (let i = 0; i < key.length; i++) h = Math.imul(h ^ key.charCodeAt(i), 0x01000193);
  h = (h ^ (h >>> 30)) & MAX_POSITION;
  if (hashes.size >= HASHES_KEPT) hashes.clear();
  hashes.set(key, h);
  return h;
}

/** One key's entry; keys whose hashes meet share a slot as a short chain. */
class Entry<V> {
  constructor(
    readonly key: string,
    readonly value: V,
    readonly seq: number,
    readonly next: Entry<V> | null,
  ) {}
}

function find<V>(slot: Entry<V> | null | undefined, key: string): Entry<V> | undefined {
  for (let e = slot; e; e = e.next) if (e.key === key) return e;
  return undefined;
}

/** The chain with `key`'s entry replaced (or dropped, for null). */
function replaced<V>(slot: Entry<V> | null, key: string, by: Entry<V> | null): Entry<V> | null {
  if (!slot) return null;
  if (slot.key === key) return by ? new Entry(by.key, by.value, by.seq, slot.next) : slot.next;
  return new Entry(slot.key, slot.value, slot.seq, replaced(slot.next, key, by));
}

/** A map being edited (see `PersistentMap.edit`): changed in place, read as it stands. */
export interface MapDraft<V> {
  readonly size: number;
  get(key: string): V | undefined;
  has(key: string): boolean;
  set(key: string, value: V): void;
  delete(key: string): void;
}

/**
 * The fields of a map as changes leave them: changed in place by a draft,
 * or once by a single set or delete.
 */
/** Reading by key, the same for a map and for its drafts. */
abstract class Keyed<V> {
  protected abstract readonly byHash: Trie<Entry<V>> | null;

  protected entry(key: string): Entry<V> | undefined {
    return find(lookup(this.byHash, hashOf(key)), key);
  }

  get(key: string): V | undefined {
    return this.entry(key)?.value;
  }

  has(key: string): boolean {
    return this.entry(key) !== undefined;
  }
}

class Roots<V> extends Keyed<V> implements MapDraft<V> {
  /** Whether a change has been made. */
  changed = false;
  private open = true;

  constructor(
    public size: number,
    public byHash: Trie<Entry<V>> | null,
    public bySeq: Trie<string> | null,
    public nextSeq: number,
    /** The edit whose nodes these roots may change in place; null for a single change. */
    private readonly owner: Owner,
  ) {
    super();
  }

  set(key: string, value: V): void {
    this.writing();
    const hash = hashOf(key);
    const slot = lookup(this.byHash, hash) ?? null;
    const old = find(slot, key);
    if (old) {
      if (Object.is(old.value, value)) return;
      this.byHash = update(this.byHash, hash, TOP_SHIFT, replaced(slot, key, new Entry(key, value, old.seq, null)) ?? undefined, this.owner);
    } else {
      // Sequence numbers only grow; renumbering once they run out keeps the order.
      if (this.nextSeq > MAX_POSITION) this.renumber();
      const seq = this.nextSeq++;
      // Keys whose hashes meet chain in one slot (looked up again: renumbering builds a new trie).
      this.byHash = update(this.byHash, hash, TOP_SHIFT, new Entry(key, value, seq, lookup(this.byHash, hash) ?? null), this.owner);
      this.bySeq = update(this.bySeq, seq, TOP_SHIFT, key, this.owner);
      this.size++;
    }
    this.changed = true;
  }

  delete(key: string): void {
    this.writing();
    const hash = hashOf(key);
    const slot = lookup(this.byHash, hash) ?? null;
    const old = find(slot, key);
    if (!old) return;
    this.byHash = update(this.byHash, hash, TOP_SHIFT, replaced(slot, key, null) ?? undefined, this.owner);
    this.bySeq = update(this.bySeq, old.seq, TOP_SHIFT, undefined, this.owner);
    if (--this.size === 0) {
      this.byHash = null;
      this.bySeq = null;
      this.nextSeq = 0;
    }
    this.changed = true;
  }

  /** Ends the edit: nothing may change through these roots after it. */
  close(): void {
    this.open = false;
  }

  private writing(): void {
    if (!this.open) throw new Error('a map draft is used after its edit');
  }

  /** The same entries in the same order, numbered from 0 again. */
  private renumber(): void {
    const entries: Array<[string, V]> = [];
    for (const key of leafValues(this.bySeq)) entries.push([key, this.entry(key)!.value]);
    this.size = 0;
    this.byHash = null;
    this.bySeq = null;
    this.nextSeq = 0;
    for (const [key, value] of entries) this.set(key, value);
  }
}

export class PersistentMap<V> extends Keyed<V> implements ReadonlyMap<string, V> {
  private static readonly none = new PersistentMap<never>(0, null, null, 0);

  private constructor(
    readonly size: number,
    protected readonly byHash: Trie<Entry<V>> | null,
    private readonly bySeq: Trie<string> | null,
    private readonly nextSeq: number,
  ) {
    super();
  }

  static empty<V>(): PersistentMap<V> {
    return PersistentMap.none;
  }

  static from<V>(entries: Iterable<readonly [string, V]>): PersistentMap<V> {
    return PersistentMap.empty<V>().edit((draft) => {
      for (const [key, value] of entries) draft.set(key, value);
    });
  }

  private static of<V>(roots: Roots<V>): PersistentMap<V> {
    return roots.size === 0 ? PersistentMap.empty() : new PersistentMap(roots.size, roots.byHash, roots.bySeq, roots.nextSeq);
  }

  private roots(owner: Owner): Roots<V> {
    return new Roots(this.size, this.byHash, this.bySeq, this.nextSeq, owner);
  }

  /** The map with `key` set to `value`; this very map when it already holds that value. */
  set(key: string, value: V): PersistentMap<V> {
    const roots = this.roots(null);
    roots.set(key, value);
    return roots.changed ? PersistentMap.of(roots) : this;
  }

  /** The map without `key`; this very map when it has no such key. */
  delete(key: string): PersistentMap<V> {
    const roots = this.roots(null);
    roots.delete(key);
    return roots.changed ? PersistentMap.of(roots) : this;
  }

  /**
   * The map with every change `change` makes to a draft of it, as that many
   * sets and deletes one after the other would leave it; this very map when
   * each of them changed nothing. A node is copied once however many of the
   * changes pass through it, so a batch of many entries costs less than as
   * many single sets. The draft is valid only while `change` runs.
   */
  edit(change: (draft: MapDraft<V>) => void): PersistentMap<V> {
    const draft = this.roots({});
    try {
      change(draft);
    } finally {
      draft.close();
    }
    return draft.changed ? PersistentMap.of(draft) : this;
  }

  *keys(): MapIterator<string> {
    yield* leafValues(this.bySeq);
    return undefined;
  }

  *values(): MapIterator<V> {
    for (const key of leafValues(this.bySeq)) yield this.entry(key)!.value;
    return undefined;
  }

  *entries(): MapIterator<[string, V]> {
    for (const key of leafValues(this.bySeq)) yield [key, this.entry(key)!.value];
    return undefined;
  }

  [Symbol.iterator](): MapIterator<[string, V]> {
    return this.entries();
  }

  forEach(visit: (value: V, key: string, map: ReadonlyMap<string, V>) => void, thisArg?: unknown): void {
    for (const key of leafValues(this.bySeq)) visit.call(thisArg, this.entry(key)!.value, key, this);
  }

  get [Symbol.toStringTag](): string {
    return 'PersistentMap';
  }

  /**
   * Calls `visit` for every key whose value differs between `before` and
   * `after` (absent on one side: undefined), in no particular order. Parts the
   * two maps share are skipped without being looked at, so comparing a map
   * with one derived from it by a few changes costs about those changes.
   */
  static changes<V>(before: PersistentMap<V>, after: PersistentMap<V>, visit: (key: string, was: V | undefined, now: V | undefined) => void): void {
    diffTries(before.byHash, after.byHash, visit);
  }
}

function diffTries<V>(a: Trie<Entry<V>> | null, b: Trie<Entry<V>> | null, visit: (key: string, was: V | undefined, now: V | undefined) => void): void {
  if (a === b) return;
  if (a !== null && b !== null && a.children !== null && b.children !== null) {
    const [ac, bc] = [a.children, b.children];
    let bits = a.bitmap | b.bitmap;
    while (bits !== 0) {
      const bit = bits & -bits;
      bits &= ~bit;
      const ca = a.bitmap & bit ? ac[bitCount(a.bitmap & (bit - 1))] : null;
      const cb = b.bitmap & bit ? bc[bitCount(b.bitmap & (bit - 1))] : null;
      diffTries(ca, cb, visit);
    }
    return;
  }
  // A leaf on one side: the other side holds little that is not shared, so compare entry by entry.
  const was = new Map<string, V>();
  eachLeaf(a, (slot) => {
    for (let e: Entry<V> | null = slot; e; e = e.next) was.set(e.key, e.value);
  });
  eachLeaf(b, (slot) => {
    for (let e: Entry<V> | null = slot; e; e = e.next) {
      const had = was.has(e.key);
      const old = was.get(e.key);
      was.delete(e.key);
      if (!had || !Object.is(old, e.value)) visit(e.key, old, e.value);
    }
  });
  for (const [key, old] of was) visit(key, old, undefined);
}

/** The map as a persistent one: itself when it already is, else a copy made once. */
export function persistent<V>(map: ReadonlyMap<string, V>): PersistentMap<V> {
  return map instanceof PersistentMap ? (map as PersistentMap<V>) : PersistentMap.from(map);
}

/** `map` with the changes `change` makes to a draft of it; the very same map when they change nothing. */
export function editMap<V>(map: ReadonlyMap<string, V>, change: (draft: MapDraft<V>) => void): ReadonlyMap<string, V> {
  const base = persistent(map);
  const edited = base.edit(change);
  return edited === base ? map : edited;
}

/** `map` with `key` set; the very same map when it already holds that value. */
export function withEntry<V>(map: ReadonlyMap<string, V>, key: string, value: V): ReadonlyMap<string, V> {
  if (map.has(key) && Object.is(map.get(key), value)) return map;
  return persistent(map).set(key, value);
}

/** `map` without `key`; the very same map when it has no such key. */
export function withoutEntry<V>(map: ReadonlyMap<string, V>, key: string): ReadonlyMap<string, V> {
  return map.has(key) ? persistent(map).delete(key) : map;
}

/**
 * The keys whose values differ between two maps, added and changed ones
 * (not removed ones). Cheap for two persistent maps that share most of
 * their nodes; a full pass otherwise.
 */
export function changedKeys<V>(before: ReadonlyMap<string, V>, after: ReadonlyMap<string, V>): string[] {
  const keys: string[] = [];
  if (before === after) return keys;
  if (before instanceof PersistentMap && after instanceof PersistentMap) {
    PersistentMap.changes(before as PersistentMap<V>, after as PersistentMap<V>, (key, _was, now) => {
      if (now !== undefined || after.has(key)) keys.push(key);
    });
    return keys;
  }
  for (const [key, value] of after) if (!before.has(key) || !Object.is(before.get(key), value)) keys.push(key);
  return keys;
}
