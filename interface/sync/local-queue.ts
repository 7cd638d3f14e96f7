import { v4 as uuid } from 'uuid';
import { Emitter } from './emitter';
import { jsonDiff, type ObjectDiff } from './json-diff';
import { createLogger } from './logger';
import type { Ghost, GhostStore, ObjectData } from './stores';

/** A change as it travels on the wire. */
export interface Change {
  o: 'M' | '-';
  id: string;
  ccid?: string;
  v?: ObjectDiff;
  sv?: number;
  ev?: number;
  cv?: string;
  ccids?: string[];
  error?: number;
  d?: Ghost;
}

/**
 * What to send for an object. `full` is the edit of a change the server could
 * not place on its own versions: built like a modify, but carrying the ghost
 * it was made from, under the rejected change's ccid.
 */
export type LocalOperation =
  | { type: 'modify'; id: string; data: ObjectData }
  | { type: 'remove'; id: string }
  | { type: 'full'; id: string; data: ObjectData; ccid?: string };

export const isEmptyChange = (change: Change) => change.o === 'M' && Object.keys(change.v ?? {}).length === 0;

/**
 * A ghost kept at version 0 holds data this device had acknowledged by a
 * server that no longer knows its version (one restored from a backup). Its
 * changes carry it, so the server merges them from it into whatever it holds
 * of the object, if anything; one that adds nothing still goes out, as the
 * server may hold nothing.
 */
export const isUnversioned = (ghost: Ghost) => ghost.version === 0;

export function buildChange(op: LocalOperation, ghost: Ghost): Change {
  if (op.type === 'remove') return { o: '-', id: op.id, ccid: uuid() };
  const ccid = op.type === 'full' ? (op.ccid ?? uuid()) : uuid();
  const change: Change = { o: 'M', id: op.id, ccid, v: jsonDiff.object_diff(ghost.data, op.data) };
  if ((ghost.version ?? 0) > 0) change.sv = ghost.version;
  // The diff and the ghost come from the same moment, so the server can rebase one over the other.
  if (op.type === 'full' || isUnversioned(ghost)) change.d = ghost;
  return change;
}

/**
 * Folds a new operation into the one already waiting: only the latest state
 * is ever sent, so nothing older needs keeping. A removal stays once queued;
 * new data keeps a pending `full` resend's ghost-carrying form.
 */
export function foldOperation(waiting: LocalOperation | undefined, op: LocalOperation): LocalOperation {
  if (!waiting) return op;
  if (waiting.type === 'remove') return waiting;
  if (waiting.type === 'full' && op.type === 'modify') return { ...waiting, data: op.data };
  return op;
}

const log = createLogger('syncwell-channel');

/**
 * Local operations waiting to be sent, with at most one change in flight per
 * object. Each object keeps at most one waiting operation. Events: `queued`,
 * `wait`, `send` (change).
 */
export class LocalQueue extends Emitter {
  readonly queues = new Map<string, LocalOperation[]>();
  readonly sent = new Map<string, Change>();
  /**
   * For each change in flight, the data this client expects the server to
   * hold once it is applied, kept up to date as remote changes are merged in.
   */
  readonly expected = new WeakMap<Change, ObjectData>();
  /** For each modify change in flight, the ghost its diff was made from. */
  private readonly bases = new WeakMap<Change, Ghost>();
  ready = false;

  constructor(private readonly ghostStore: GhostStore) {
    super();
  }

  queue(op: LocalOperation): void {
    this.queues.set(op.id, [foldOperation(this.queues.get(op.id)?.[0], op)]);
    this.emit('queued', op);
    if (this.ready) this.processQuietly(op.id);
  }

  start(): void {
    this.ready = true;
    for (const id of [...this.queues.keys()]) this.processQuietly(id);
  }

  pause(): void {
    this.ready = false;
  }

  acknowledge(id: string, change: Change): void {
    if (this.sent.get(id) === change) this.sent.delete(id);
    this.processQuietly(id);
  }

  dequeueChangesFor(id: string): void {
    this.queues.delete(id);
  }

  /** Takes a change out of flight without acknowledging it; what waits behind it goes next. */
  release(id: string, change: Change): void {
    if (this.sent.get(id) !== change) return;
    this.sent.delete(id);
    if (this.ready) this.processQuietly(id);
  }

  /**
   * Sends again those of `changes` that are still in flight (all when not
   * given). A modify goes with the ghost it was made from: the server may
   * have lost or renumbered that version meanwhile (restored from a backup),
   * and can then still rebase the diff from its true base.
   */
  resendSentChanges(changes?: Change[]): void {
    for (const change of [...this.sent.values()]) {
      if (changes && !changes.includes(change)) continue;
      const base = this.bases.get(change);
      this.emit('send', change.d === undefined && base?.version !== undefined ? { ...change, d: base } : change);
    }
  }

  // Failures are logged, never thrown into the application.
  private processQuietly(id: string): void {
    this.process(id).catch((error: unknown) => log('local change for', id, 'not sent:', error));
  }

  async process(id: string): Promise<void> {
    const list = this.queues.get(id);
    if (!list) return;
    if (list.length === 0) {
      this.queues.delete(id);
      return;
    }
    if (this.sent.has(id)) {
      this.emit('wait', id);
      return;
    }
    const ghost = await this.ghostStore.get(id);
    if (this.sent.has(id)) {
      this.emit('wait', id);
      return;
    }
    const chosen = this.queues.get(id)?.[0];
    if (!chosen || !this.ready) return;
    this.queues.delete(id);
    const change = buildChange(chosen, ghost);
    if (isEmptyChange(change) && !isUnversioned(ghost)) return;
    if (chosen.type !== 'remove') {
      this.expected.set(change, chosen.data);
      this.bases.set(change, ghost);
    }
    this.sent.set(id, change);
    this.emit('send', change);
  }
}
