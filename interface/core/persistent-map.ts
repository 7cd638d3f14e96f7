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
// a leaf has no children, a branch no value.
class Node<T> {
  constructor(
    readonly bitmap: number,
    readonly children: ReadonlyArray<Node<T>> | null,
    readonly pos: number,
    readonly value: T | undefined,
  ) {}
}

type Trie<T> = Node<T>;

function leaf<T>(pos: number, value: T): Node<T> {
  return new Node<T>(0, null, pos, value);
}

function branch<T>(bitmap: number, children: ReadonlyArray<Node<T>>): Node<T> {
  return new Node<T>(bitmap, children, 0, undefined);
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
function join<T>(a: Node<T>, b: Node<T>, shift: number): Node<T> {
  const ia = (a.pos >>> shift) & 31;
  const ib = (b.pos >>> shift) & 31;
  if (ia === ib) return branch(1 << ia, [join(a, b, shift - BITS)]);
  return branch((1 << ia) | (1 << ib), ia < ib ? [a, b] : [b, a]);
}

/**
 * The trie with the value at `pos` replaced by what `change` makes of it
 * (undefined: absent). The very same node comes back when nothing changed.
 */
function update<T>(node: Trie<T> | null, pos: number, shift: number, change: (old: T | undefined) => T | undefined): Trie<T> | null {
  if (node === null) {
    const value = change(undefined);
    return value === undefined ? null : leaf(pos, value);
  }
  const children = node.children;
  if (children === null) {
    if (node.pos === pos) {
      const value = change(node.value);
      if (value === node.value) return node;
      return value === undefined ? null : leaf(pos, value);
    }
    const value = change(undefined);
    return value === undefined ? node : join(node, leaf(pos, value), shift);
  }
  const bit = 1 << ((pos >>> shift) & 31);
  const i = bitCount(node.bitmap & (bit - 1));
  if ((node.bitmap & bit) === 0) {
    const value = change(undefined);
    if (value === undefined) return node;
    const copy = children.slice();
    copy.splice(i, 0, leaf(pos, value));
    return branch(node.bitmap | bit, copy);
  }
  const child = children[i];
  const next = update(child, pos, shift - BITS, change);
  if (next === child) return node;
  if (next === null) {
    const bitmap = node.bitmap & ~bit;
    if (bitmap === 0) return null;
    const copy = children.slice();
    copy.splice(i, 1);
    // A branch left with one leaf gives way to the leaf.
    return copy.length === 1 && isLeaf(copy[0]) ? copy[0] : branch(bitmap, copy);
  }
  if (children.length === 1 && isLeaf(next)) return next;
  const copy = children.slice();
  copy[i] = next;
  return branch(node.bitmap, copy);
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

export class PersistentMap<V> implements ReadonlyMap<string, V> {
  private static readonly none = new PersistentMap<never>(0, null, null, 0);

  private constructor(
    readonly size: number,
    private readonly byHash: Trie<Entry<V>> | null,
    private readonly bySeq: Trie<string> | null,
    private readonly nextSeq: number,
  ) {}

  static empty<V>(): PersistentMap<V> {
    return PersistentMap.none;
  }

  static from<V>(entries: Iterable<readonly [string, V]>): PersistentMap<V> {
    let map = PersistentMap.empty<V>();
    for (const [key, value] of entries) map = map.set(key, value);
    return map;
  }

  private entry(key: string): Entry<V> | undefined {
    return find(lookup(this.byHash, hashOf(key)), key);
  }

  get(key: string): V | undefined {
    return this.entry(key)?.value;
  }

  has(key: string): boolean {
    return this.entry(key) !== undefined;
  }

  /** The map with `key` set to `value`; this very map when it already holds that value. */
  set(key: string, value: V): PersistentMap<V> {
    const hash = hashOf(key);
    const old = find(lookup(this.byHash, hash), key);
    if (old) {
      if (Object.is(old.value, value)) return this;
      const byHash = update(this.byHash, hash, TOP_SHIFT, (slot) => replaced(slot ?? null, key, new Entry(key, value, old.seq, null)) ?? undefined);
      return new PersistentMap(this.size, byHash, this.bySeq, this.nextSeq);
    }
    // Sequence numbers only grow; renumbering once they run out keeps the order.
    if (this.nextSeq > MAX_POSITION) return PersistentMap.from(this).set(key, value);
    const seq = this.nextSeq;
    const byHash = update(this.byHash, hash, TOP_SHIFT, (slot) => new Entry(key, value, seq, slot ?? null));
    const bySeq = update(this.bySeq, seq, TOP_SHIFT, () => key);
    return new PersistentMap(this.size + 1, byHash, bySeq, seq + 1);
  }

  /** The map without `key`; this very map when it has no such key. */
  delete(key: string): PersistentMap<V> {
    const hash = hashOf(key);
    const old = find(lookup(this.byHash, hash), key);
    if (!old) return this;
    if (this.size === 1) return PersistentMap.empty();
    const byHash = update(this.byHash, hash, TOP_SHIFT, (slot) => replaced(slot ?? null, key, null) ?? undefined);
    const bySeq = update(this.bySeq, old.seq, TOP_SHIFT, () => undefined);
    return new PersistentMap(this.size - 1, byHash, bySeq, this.nextSeq);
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
