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

export type LocalOperation =
  | { type: 'modify'; id: string; data: ObjectData }
  | { type: 'remove'; id: string }
  | { type: 'full'; id: string; change: Change; ghost: Ghost };

export interface Revision {
  id: string;
  version: number;
  data: ObjectData;
}

/** The error reported for a rejection the engine does not handle itself. */
export class ChangeError extends Error {
  constructor(
    readonly code: number,
    readonly change: Change,
    readonly ghost: Ghost,
  ) {
    super(`${code} - Could not apply change to: ${change.id}`);
  }
}

export const isEmptyChange = (change: Change) => change.o === 'M' && Object.keys(change.v ?? {}).length === 0;

export function buildChange(op: LocalOperation, ghost: Ghost): Change {
  switch (op.type) {
    case 'modify': {
      const change: Change = { o: 'M', id: op.id, ccid: uuid(), v: jsonDiff.object_diff(ghost.data, op.data) };
      if ((ghost.version ?? 0) > 0) change.sv = ghost.version;
      return change;
    }
    case 'remove':
      return { o: '-', id: op.id, ccid: uuid() };
    case 'full':
      return { ...op.change, d: op.ghost };
  }
}

/** Object data at a version, shared by every channel for as long as the interface runs. */
export const revisionCache = new Map<string, ObjectData>();

/**
 * Local operations waiting to be sent, with at most one change in flight per
 * object. Events: `queued`, `wait`, `send` (change).
 */
export class LocalQueue extends Emitter {
  readonly queues = new Map<string, LocalOperation[]>();
  readonly sent = new Map<string, Change>();
  /**
   * For each change in flight, the data this client expects the server to
   * hold once it is applied, kept up to date as remote changes are merged in.
   */
  readonly expected = new WeakMap<Change, ObjectData>();
  ready = false;

  constructor(private readonly ghostStore: GhostStore) {
    super();
  }

  queue(op: LocalOperation): void {
    const list = this.queues.get(op.id);
    if (list) list.push(op);
    else this.queues.set(op.id, [op]);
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

  /** Takes a change out of flight without acknowledging it. */
  release(id: string, change: Change): void {
    if (this.sent.get(id) === change) this.sent.delete(id);
  }

  /** Sends again those of `changes` that are still in flight (all when not given). */
  resendSentChanges(changes?: Change[]): void {
    for (const change of [...this.sent.values()]) {
      if (!changes || changes.includes(change)) this.emit('send', change);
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
    const ops = this.queues.get(id);
    if (!ops || ops.length === 0 || !this.ready) return;
    // The first remove wins; otherwise the latest operation does.
    let chosen = ops[0];
    for (const op of ops.slice(1)) if (chosen.type !== 'remove') chosen = op;
    this.queues.delete(id);
    const change = buildChange(chosen, ghost);
    if (isEmptyChange(change)) return;
    if (chosen.type === 'modify') this.expected.set(change, chosen.data);
    else if (chosen.type === 'full') {
      const expected = this.expected.get(chosen.change);
      if (expected) this.expected.set(change, expected);
    }
    this.sent.set(id, change);
    this.emit('send', change);
  }
}

/** Serial task queues per object; queues for different objects run independently. */
export class NetworkQueue {
  private readonly tails = new Map<string, Promise<void>>();

  add(id: string, task: () => Promise<void>): Promise<void> {
    const previous = this.tails.get(id) ?? Promise.resolve();
    const next = previous.then(task).catch((error: unknown) => {
      log('remote change for', id, 'not applied:', error);
    });
    this.tails.set(id, next);
    void next.then(() => {
      if (this.tails.get(id) === next) this.tails.delete(id);
    });
    return next;
  }

  get size(): number {
    return this.tails.size;
  }
}

const log = createLogger('syncwell-channel');

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * The protocol of one bucket on its numbered channel.
 * Events: `send` (text), `update` (id, data, original, patch, isIndexing),
 * `remove` (id), `acknowledge` (id, change), `unauthorized` (details),
 * `indexingStateChange` (boolean), `index` (cv), `ready`, `change-version` (cv),
 * `error` (error, change), `unmodified` (id), `version` (id, version, data) and
 * "version." + id, "version." + id + "." + version.
 */
export class Channel extends Emitter {
  readonly session_id = 'node-' + uuid();
  isIndexing = false;
  index_last_id: string | undefined;
  index_cv: string | undefined;
  changeResolver: (id: string) => Promise<ObjectData | undefined> | ObjectData | undefined = () => undefined;
  readonly localQueue: LocalQueue;
  readonly networkQueue = new NetworkQueue();
  // Changes in flight when the channel was last accepted; sent again on the next `ready`.
  private resendOnReady: Change[] | null = null;

  constructor(
    readonly name: string,
    readonly appId: string,
    readonly accessToken: string,
    readonly ghostStore: GhostStore,
  ) {
    super();
    this.localQueue = new LocalQueue(ghostStore);
    this.localQueue.on('send', (change: Change) => this.send('c:' + JSON.stringify(change)));
    this.on('ready', () => {
      const pending = this.resendOnReady;
      if (!pending) return;
      this.resendOnReady = null;
      this.localQueue.resendSentChanges(pending);
    });
  }

  private send(text: string): void {
    this.emit('send', text);
  }

  /** Sent on every (re)connect. */
  onConnect(): void {
    const init = {
      name: this.name,
      clientid: this.session_id,
      api: '1.1',
      token: this.accessToken,
      app_id: this.appId,
      library: 'node-syncwell',
      version: '0.0.1',
    };
    this.send('init:' + JSON.stringify(init));
  }

  private readonly logFailure = (error: unknown) => log(`${this.name}: message not handled:`, error);

  handleMessage(text: string): void {
    const colon = text.indexOf(':');
    const command = colon < 0 ? text : text.slice(0, colon);
    const payload = colon < 0 ? '' : text.slice(colon + 1);
    switch (command) {
      case 'auth':
        this.onAuth(payload).catch(this.logFailure);
        break;
      case 'i':
        this.onIndexPage(payload).catch(this.logFailure);
        break;
      case 'c':
        this.onChanges(payload);
        break;
      case 'e':
        this.onVersion(payload);
        break;
      case 'cv':
        this.onChangeVersionReply(payload).catch(this.logFailure);
        break;
    }
  }

  private async onAuth(payload: string): Promise<void> {
    let refusal: unknown;
    let refused = true;
    try {
      refusal = JSON.parse(payload);
    } catch {
      refused = false;
    }
    if (refused) {
      this.emit('unauthorized', refusal);
      return;
    }
    const inFlight = [...this.localQueue.sent.values()];
    const cv = await this.ghostStore.getChangeVersion();
    if (cv) {
      this.resendOnReady = null;
      this.localQueue.start();
      this.send('cv:' + cv);
      // The server need not answer a catch-up that has nothing to report, so
      // waiting for its changes could hold these back for good. Sent after
      // "cv", they reach the server after the catch-up is computed; one it has
      // already applied is answered with a 409 and counts as acknowledged.
      this.localQueue.resendSentChanges(inFlight);
    } else {
      this.resendOnReady = inFlight;
      this.startIndexing();
    }
  }

  private setIndexing(value: boolean): void {
    this.isIndexing = value;
    this.emit('indexingStateChange', value);
  }

  startIndexing(): void {
    this.localQueue.pause();
    this.index_last_id = undefined;
    this.index_cv = undefined;
    this.setIndexing(true);
    this.requestIndexPage('');
  }

  private requestIndexPage(mark: string): void {
    this.send(`i:1:${mark}::10`);
  }

  private async onIndexPage(payload: string): Promise<void> {
    let page: unknown;
    try {
      page = JSON.parse(payload);
    } catch {
      return;
    }
    if (!isObject(page) || !Array.isArray(page.index)) return;
    const entries = page.index.filter(
      (e): e is { id: string; v: number; d: ObjectData } => isObject(e) && typeof e.id === 'string' && isObject(e.d),
    );
    const mark = typeof page.mark === 'string' && page.mark !== '' ? page.mark : undefined;
    if (!mark) {
      // Known before the entries are stored, so the store of the last one finishes the index.
      this.index_cv = typeof page.current === 'string' ? page.current : undefined;
      if (entries.length > 0) this.index_last_id = entries[entries.length - 1].id;
    }
    for (const entry of entries) {
      const version = typeof entry.v === 'number' ? entry.v : Number(entry.v);
      await this.updateObjectVersion(entry.id, version, entry.d, undefined, undefined, undefined);
    }
    if (mark) this.requestIndexPage(mark);
    else if (entries.length === 0) await this.indexingComplete();
  }

  private async indexingComplete(): Promise<void> {
    const cv = this.index_cv;
    this.setIndexing(false);
    this.index_last_id = undefined;
    this.index_cv = undefined;
    const stored = this.ghostStore.setChangeVersion(cv);
    this.emit('index', cv);
    this.emit('ready');
    await stored;
    this.emit('change-version', cv);
    this.localQueue.start();
  }

  private async onChangeVersionReply(payload: string): Promise<void> {
    if (payload !== '?') return;
    await this.ghostStore.setChangeVersion(undefined);
    this.startIndexing();
  }

  private onChanges(payload: string): void {
    let changes: unknown;
    try {
      changes = JSON.parse(payload);
    } catch {
      return;
    }
    if (!Array.isArray(changes)) return;
    for (const change of changes) {
      if (!isObject(change) || typeof change.id !== 'string') continue;
      const remote = change as unknown as Change;
      void this.networkQueue.add(remote.id, async () => {
        const ghost = await this.ghostStore.get(remote.id);
        await this.applyChange(remote, ghost);
      });
    }
    this.emit('ready');
  }

  /** A local object was stored; with sync on, its difference from the ghost is queued. */
  async update(record: { id: string; data?: ObjectData }, sync = true): Promise<void> {
    if (this.isIndexing && this.index_last_id !== undefined && this.index_cv !== undefined && record.id === this.index_last_id) {
      await this.indexingComplete();
    }
    if (!sync || record.data === undefined) return;
    const ghost = await this.ghostStore.get(record.id);
    const change = buildChange({ type: 'modify', id: record.id, data: record.data }, ghost);
    if (isEmptyChange(change)) {
      this.emit('unmodified', record.id);
      return;
    }
    this.localQueue.queue({ type: 'modify', id: record.id, data: record.data });
  }

  async remove(id: string): Promise<void> {
    await this.ghostStore.get(id);
    this.localQueue.queue({ type: 'remove', id });
  }

  private acknowledged(remote: Change): Change | undefined {
    const inFlight = this.localQueue.sent.get(remote.id);
    if (!inFlight || !Array.isArray(remote.ccids) || inFlight.ccid === undefined) return undefined;
    return remote.ccids.includes(inFlight.ccid) ? inFlight : undefined;
  }

  private acknowledge(id: string, change: Change): void {
    if (this.localQueue.sent.get(id) !== change) return;
    this.localQueue.acknowledge(id, change);
    this.emit('acknowledge', id, change);
  }

  private async storeChangeVersion(cv: unknown): Promise<void> {
    if (typeof cv !== 'string') return;
    await this.ghostStore.setChangeVersion(cv);
    this.emit('change-version', cv);
  }

  async applyChange(change: Change, ghost: Ghost): Promise<void> {
    const acknowledged = this.acknowledged(change);
    if (change.error !== undefined) {
      await this.handleRejection(change, acknowledged);
      return;
    }
    if (change.o === 'M') {
      const ghostVersion = ghost.version || undefined;
      const sourceVersion = change.sv || undefined;
      // An end version the ghost already has or passed is a replay of an applied change.
      if (ghostVersion !== undefined && typeof change.ev === 'number' && change.ev <= ghostVersion) {
        if (acknowledged) this.acknowledge(change.id, acknowledged);
        return;
      }
      if (ghostVersion !== sourceVersion) {
        if (sourceVersion === undefined) {
          // Made from nothing (the object was created again): apply to an empty base.
          await this.applyChange(change, { key: change.id, data: {} });
          return;
        }
        void this.requestObjectVersion(change.id, sourceVersion).then((data) =>
          this.networkQueue.add(change.id, () => this.applyFetched(change, { key: change.id, version: sourceVersion, data })),
        );
        return;
      }
      const data = jsonDiff.apply_object_diff<ObjectData>(ghost.data, change.v ?? {});
      await this.updateObjectVersion(change.id, change.ev ?? 0, data, ghost.data, change.v ?? {}, acknowledged);
      await this.storeChangeVersion(change.cv);
    } else if (change.o === '-') {
      await this.ghostStore.remove(change.id);
      if (acknowledged) this.acknowledge(change.id, acknowledged);
      else this.emit('remove', change.id);
      await this.storeChangeVersion(change.cv);
    }
  }

  /**
   * Applies a change to the source version fetched for it. The local object
   * was made from the stored ghost, not from that version, so the local edits
   * are measured from the stored ghost and rebased over everything between it
   * and the change's result; measured from the fetched version instead, an
   * unedited object would send back a revert of the versions it skipped.
   */
  private async applyFetched(change: Change, source: Ghost): Promise<void> {
    const stored = await this.ghostStore.get(change.id);
    if (stored.version !== undefined && typeof change.ev === 'number' && change.ev <= stored.version) {
      const acknowledged = this.acknowledged(change);
      if (acknowledged) this.acknowledge(change.id, acknowledged);
      return;
    }
    const data = jsonDiff.apply_object_diff<ObjectData>(source.data, change.v ?? {});
    const acknowledged = this.acknowledged(change);
    const patch = jsonDiff.object_diff(stored.data, data);
    await this.updateObjectVersion(change.id, change.ev ?? 0, data, stored.data, patch, acknowledged);
    await this.storeChangeVersion(change.cv);
  }

  private async handleRejection(change: Change, acknowledged: Change | undefined): Promise<void> {
    const id = change.id;
    switch (change.error) {
      case 405:
      case 440: {
        if (!acknowledged) return;
        if (acknowledged.d === undefined) {
          const ghost = await this.ghostStore.get(id);
          this.localQueue.release(id, acknowledged);
          this.localQueue.queue({ type: 'full', id, change: acknowledged, ghost });
        } else {
          this.localQueue.dequeueChangesFor(id);
        }
        return;
      }
      case 409:
      case 412:
        if (acknowledged) this.acknowledge(id, acknowledged);
        return;
      default: {
        const ghost = await this.ghostStore.get(id);
        this.emit('error', new ChangeError(Number(change.error), change, ghost), change);
      }
    }
  }

  /**
   * Accepts a server version of an object. Without an acknowledged change the
   * local edits not yet acknowledged are rebased over the remote patch.
   */
  async updateObjectVersion(
    id: string,
    version: number,
    data: ObjectData,
    base: ObjectData | undefined,
    patch: ObjectDiff | undefined,
    acknowledged: Change | undefined,
  ): Promise<void> {
    if (acknowledged) {
      await this.ghostStore.put(id, version, data);
      await this.adoptServerMerge(id, acknowledged, data);
      this.acknowledge(id, acknowledged);
      return;
    }
    if (this.isBeingRemoved(id)) {
      // The local removal wins: the object must not come back while it goes out.
      await this.ghostStore.put(id, version, data);
      return;
    }
    const local = await this.changeResolver(id);
    const localDiff = base && local ? jsonDiff.object_diff(base, local) : {};
    const rebased = jsonDiff.transform_object_diff(localDiff, patch ?? {}, base);
    this.localQueue.dequeueChangesFor(id);
    this.rebaseExpected(id, base, patch, data);
    await this.ghostStore.put(id, version, data);
    let result = data;
    if (Object.keys(rebased).length > 0) {
      // Throws when the rebased edit does not fit the new data; the ghost is already stored.
      result = jsonDiff.apply_object_diff<ObjectData>(data, rebased);
      this.localQueue.queue({ type: 'modify', id, data: result });
    }
    this.emit('update', id, result, base, patch, this.isIndexing);
  }

  private isBeingRemoved(id: string): boolean {
    return this.localQueue.sent.get(id)?.o === '-' || (this.localQueue.queues.get(id)?.some((op) => op.type === 'remove') ?? false);
  }

  // A remote change merged into the local data is merged into what the change in flight should produce, too.
  private rebaseExpected(id: string, base: ObjectData | undefined, patch: ObjectDiff | undefined, data: ObjectData): void {
    const inFlight = this.localQueue.sent.get(id);
    const expected = inFlight && this.localQueue.expected.get(inFlight);
    if (!inFlight || !expected) return;
    try {
      const own = base ? jsonDiff.object_diff(base, expected) : {};
      this.localQueue.expected.set(inFlight, jsonDiff.apply_object_diff(data, jsonDiff.transform_object_diff(own, patch ?? {}, base)));
    } catch {
      this.localQueue.expected.delete(inFlight);
    }
  }

  /**
   * The server may have merged the acknowledged change with changes this
   * client merged differently (the same words in another order, say). Its
   * result is what every other device now holds, so the local data takes it
   * over, keeping local edits made since; otherwise the next change would
   * move text back and forth and concurrent edits of the moved text could be
   * torn apart.
   */
  private async adoptServerMerge(id: string, acknowledged: Change, server: ObjectData): Promise<void> {
    const expected = this.localQueue.expected.get(acknowledged);
    if (!expected || jsonDiff.equals(expected, server)) return;
    const local = await this.changeResolver(id);
    if (!local) return;
    let next: ObjectData;
    let rebased: ObjectDiff;
    try {
      rebased = jsonDiff.transform_object_diff(jsonDiff.object_diff(expected, local), jsonDiff.object_diff(expected, server), expected);
      next = jsonDiff.apply_object_diff<ObjectData>(server, rebased);
    } catch (error) {
      log('server merge of', id, 'not taken over:', error);
      return;
    }
    if (jsonDiff.equals(next, local)) return;
    this.localQueue.dequeueChangesFor(id);
    if (Object.keys(jsonDiff.object_diff(server, next)).length > 0) this.localQueue.queue({ type: 'modify', id, data: next });
    this.emit('update', id, next, local, jsonDiff.object_diff(local, next), this.isIndexing);
  }

  requestObjectVersion(id: string, version: number): Promise<ObjectData> {
    return new Promise((resolve) => {
      this.once(`version.${id}.${version}`, (data: ObjectData) => resolve(data));
      this.send(`e:${id}.${version}`);
    });
  }

  private onVersion(payload: string): void {
    const newline = payload.indexOf('\n');
    if (newline < 0) return;
    const head = payload.slice(0, newline);
    const body = payload.slice(newline + 1);
    const dot = head.indexOf('.');
    if (dot < 0) return;
    const id = head.slice(0, dot);
    const version = Number(head.slice(dot + 1));
    if (!Number.isInteger(version) || body === '?') return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(body);
    } catch {
      return;
    }
    if (!isObject(parsed) || !isObject(parsed.data)) return;
    const data = parsed.data as ObjectData;
    this.emit('version', id, version, data);
    this.emit(`version.${id}`, id, version, data);
    this.emit(`version.${id}.${version}`, data);
  }

  /** Earlier versions of an object, newest first. */
  getRevisions(id: string): Promise<Revision[]> {
    return new Promise((resolve) => {
      const results = new Map<number, ObjectData>();
      const requested = new Set<number>();
      let expected = -1; // unknown until the ghost has been read
      let done = false;
      let timer: ReturnType<typeof setTimeout> | undefined;

      const finish = () => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        this.off(`version.${id}`, onVersion);
        const list = [...results].map(([version, data]) => ({ id, version, data }));
        resolve(list.sort((a, b) => b.version - a.version));
      };
      const arm = (ms: number) => {
        clearTimeout(timer);
        timer = setTimeout(finish, ms);
      };
      const request = (from: number) => {
        if (done) return;
        let v = from;
        while (v > 0 && requested.has(v)) v--;
        if (v <= 0) return;
        requested.add(v);
        const cached = revisionCache.get(`${id}.${v}`);
        if (cached) onVersion(id, v, cached);
        else this.send(`e:${id}.${v}`);
      };
      const onVersion = (_id: string, version: number, data: ObjectData) => {
        if (done) return;
        revisionCache.set(`${id}.${version}`, data);
        results.set(version, data);
        if (results.size === expected) {
          finish();
          return;
        }
        request(version);
        arm(200);
      };

      this.on(`version.${id}`, onVersion);
      arm(800);
      void this.ghostStore.get(id).then((ghost) => {
        const n = ghost.version ?? 0;
        expected = n;
        if (n <= 0) return;
        for (let i = 0; i < 60 && n - i > 0; i++) request(n - i);
        const b = Math.round((n - 60) / 10) * 10 + 1;
        for (let j = 0; j < 100 && b - 10 * j > 0; j++) request(b - 10 * j);
      });
    });
  }
}
