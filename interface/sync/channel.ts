import { v4 as uuid } from 'uuid';
import { Emitter } from './emitter';
import { mergeIndexed } from './index-merge';
import { jsonDiff, type ObjectDiff } from './json-diff';
import { buildChange, isEmptyChange, isUnversioned, LocalQueue, type Change } from './local-queue';
import { createLogger } from './logger';
import { fetchRevisions, type Revision } from './revisions';
import type { Ghost, GhostStore, ObjectData } from './stores';

export { buildChange, isEmptyChange, LocalQueue, type Change, type LocalOperation } from './local-queue';
export { revisionCache, type Revision } from './revisions';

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
const RETRY_AFTER_MS = 5000;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * The protocol of one bucket on its numbered channel.
 * Events: `send` (text), `update` (id, data, original, patch, isIndexing),
 * `remove` (id), `acknowledge` (id, change), `unauthorized` (details),
 * `indexingStateChange` (boolean), `index` (cv), `ready`, `change-version` (cv),
 * `error` (error, change), `unmodified` (id), `version` (id, version, data),
 * "version." + id, "version." + id + "." + version, and `accepted` and
 * `disconnected` (the connection, for questions awaiting an answer).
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
  // Objects the running index has listed.
  private indexSeen = new Set<string>();
  // Objects a remote change named since the running index began, until its
  // unlisted objects are settled.
  private changedSinceIndex: Set<string> | null = null;
  // Each start of an index counts up, so pages of an abandoned one are dropped.
  private indexRun = 0;
  // Settles when the last entry received so far has been accepted.
  private indexTurn: Promise<void> = Promise.resolve();
  // Changes in flight when the server said it does not know our change
  // version: it may merge them over a copy that lacks acknowledged text.
  private readonly doubtful = new WeakSet<Change>();
  // Until the client says the connection dropped, a silent server is waited for.
  private connected = true;

  constructor(
    readonly name: string,
    readonly appId: string,
    // Replaced when the account gets a fresh token (a password change revokes the old one).
    public accessToken: string,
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

  /** The connection dropped: answers asked for on it will not come. */
  onDisconnect(): void {
    this.connected = false;
    this.emit('disconnected');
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
    this.connected = true;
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
    this.emit('accepted');
  }

  private setIndexing(value: boolean): void {
    this.isIndexing = value;
    this.emit('indexingStateChange', value);
  }

  startIndexing(): void {
    this.localQueue.pause();
    this.index_last_id = undefined;
    this.index_cv = undefined;
    this.indexSeen = new Set();
    this.changedSinceIndex = new Set();
    this.indexRun++;
    this.indexTurn = Promise.resolve();
    this.setIndexing(true);
    this.requestIndexPage('');
  }

  private requestIndexPage(mark: string): void {
    this.send(`i:1:${mark}::10`);
  }

  private onIndexPage(payload: string): Promise<void> {
    let page: unknown;
    try {
      page = JSON.parse(payload);
    } catch {
      return Promise.resolve();
    }
    if (!isObject(page) || !Array.isArray(page.index)) return Promise.resolve();
    const entries = page.index.filter(
      (e): e is { id: string; v: number; d: ObjectData } => isObject(e) && typeof e.id === 'string' && isObject(e.d),
    );
    const mark = typeof page.mark === 'string' && page.mark !== '' ? page.mark : undefined;
    const current = page.current;
    // The next page is asked for at once, so its round trip overlaps storing
    // this one. Each entry takes its object's place in the network queue at
    // once, ahead of remote changes arriving after the page: those must meet
    // the indexed ghost, not the one it replaces (after a server restore the
    // old ghost's version makes a new change look like a replay, and it would
    // be dropped). The entries are still accepted one after the other, in the
    // order they came, across pages.
    if (mark) this.requestIndexPage(mark);
    const run = this.indexRun;
    const stillRunning = () => run === this.indexRun;
    let turn = this.indexTurn;
    if (!mark) {
      turn = turn.then(() => {
        if (!stillRunning()) return;
        // Known before the entries are stored, so the store of the last one finishes the index.
        this.index_cv = typeof current === 'string' ? current : undefined;
        if (entries.length > 0) this.index_last_id = entries[entries.length - 1].id;
      });
    }
    for (const entry of entries) {
      const version = typeof entry.v === 'number' ? entry.v : Number(entry.v);
      const previous = turn;
      turn = this.networkQueue.add(entry.id, async () => {
        await previous;
        if (!stillRunning()) return;
        this.indexSeen.add(entry.id);
        await this.acceptServerCopy(entry.id, version, entry.d);
      });
    }
    if (!mark && entries.length === 0) turn = turn.then(() => (stillRunning() ? this.indexingComplete() : undefined));
    this.indexTurn = turn.catch(() => undefined);
    return turn;
  }

  // The index finishes once its last entry has been taken, not when a remote
  // change of that object is stored before it: the unlisted objects would be
  // settled before the entries ahead of it were seen.
  private async finishIndexAt(id: string): Promise<void> {
    if (this.isIndexing && this.index_last_id !== undefined && this.index_cv !== undefined && id === this.index_last_id && this.indexSeen.has(id)) {
      await this.indexingComplete();
    }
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
    await this.settleUnlisted(this.indexSeen);
  }

  /**
   * A server copy taken without a change that leads to it: an index entry, or
   * an object another device sent back to a restored server. A local copy
   * that differs from it holds edits this device has not had acknowledged (or
   * that a server restored from a backup lost): they are kept and queued, not
   * replaced by the server's copy.
   */
  private async acceptServerCopy(id: string, version: number, data: ObjectData, grewFromGhost?: boolean): Promise<void> {
    const ghost = await this.ghostStore.get(id);
    const local = await this.changeResolver(id);
    if (!local || this.isBeingRemoved(id) || jsonDiff.equals(local, data)) {
      await this.updateObjectVersion(id, version, data, undefined, undefined, undefined);
      return;
    }
    const descends = grewFromGhost ?? (await this.serverPassedThrough(ghost, version));
    if (descends && jsonDiff.equals(local, ghost.data)) {
      await this.updateObjectVersion(id, version, data, undefined, undefined, undefined);
      return;
    }
    let merged = local;
    try {
      merged = mergeIndexed(ghost, local, data, descends);
    } catch (error) {
      log(`${this.name}: local edits of`, id, 'kept whole:', error);
    }
    this.localQueue.dequeueChangesFor(id);
    const inFlight = this.localQueue.sent.get(id);
    if (inFlight?.o === 'M') {
      // Its acknowledgement carries the server's merge of it, perhaps over
      // another copy: whatever that holds beyond this merge is taken in then,
      // and nothing this device holds is given up for it.
      this.localQueue.expected.set(inFlight, merged);
      this.doubtful.add(inFlight);
    }
    await this.ghostStore.put(id, version, data);
    if (!jsonDiff.equals(merged, data)) this.localQueue.queue({ type: 'modify', id, data: merged });
    this.emit('update', id, merged, undefined, undefined, this.isIndexing);
  }

  /**
   * Whether the server's copy at `version` grew from the ghost: the server
   * still holds the ghost's version as this device knew it. A version number
   * alone does not tell, as a server restored from a backup numbers new
   * versions again from an older point.
   */
  private async serverPassedThrough(ghost: Ghost, version: number): Promise<boolean> {
    if (!ghost.version || version <= ghost.version) return false;
    const then = await this.fetchVersion(ghost.key, ghost.version, 10_000);
    return then !== undefined && then !== null && jsonDiff.equals(then, ghost.data);
  }

  /**
   * Ghosts of objects a finished index did not list: the server removed the
   * object, or (restored from a backup) never had it. The server still holding
   * the ghost's version tells the two apart; an object it never had, or one
   * with local edits, is sent again as new.
   */
  private async settleUnlisted(listed: Set<string>): Promise<void> {
    const unlisted: Ghost[] = [];
    await this.ghostStore.eachGhost((ghost) => {
      if (!listed.has(ghost.key)) unlisted.push(ghost);
    });
    const changed = this.changedSinceIndex;
    await Promise.all(
      unlisted.map((ghost) =>
        this.settleUnlistedObject(ghost, changed).catch((error: unknown) => log(`${this.name}: unlisted`, ghost.key, 'not settled:', error)),
      ),
    );
    if (this.changedSinceIndex === changed) this.changedSinceIndex = null;
  }

  private async settleUnlistedObject(ghost: Ghost, changed: Set<string> | null): Promise<void> {
    const id = ghost.key;
    if (this.isBeingRemoved(id) || this.localQueue.sent.has(id)) return;
    const local = await this.changeResolver(id);
    if (!local) {
      await this.ghostStore.remove(id);
      return;
    }
    if (ghost.version && jsonDiff.equals(local, ghost.data)) {
      const known = await this.fetchVersion(id, ghost.version);
      if (known === null) return;
      if (known !== undefined) {
        // Decided in turn with remote changes of the object, which the
        // server sent before this answer.
        await this.networkQueue.add(id, async () => {
          if (changed?.has(id)) {
            // Made again since the index (another device sent it back to a
            // restored server, perhaps with its own edits): it lives there, at
            // the version asked for. Its creation was taken for a replay of the
            // ghost's and dropped, so the copy is merged in as an index entry.
            if (await this.changeResolver(id)) await this.acceptServerCopy(id, ghost.version!, known);
            return;
          }
          await this.ghostStore.remove(id);
          this.emit('remove', id);
        });
        return;
      }
    }
    const current = await this.ghostStore.get(id);
    if (current.version !== ghost.version) return; // the server has sent it meanwhile
    // Sent from the ghost rather than as new: another device may be sending
    // its own copy back at the same time, and the two are merged, not one
    // put in place of the other.
    await this.ghostStore.put(id, 0, ghost.data);
    this.localQueue.queue({ type: 'modify', id, data: (await this.changeResolver(id)) ?? local });
  }

  private async onChangeVersionReply(payload: string): Promise<void> {
    if (payload !== '?') return;
    // The server's history is not the one our ghosts come from (it was restored
    // from a backup, say): a change in flight was merged there over a copy
    // that may lack text acknowledged before, which the merge reads as
    // deleted. Its result must not replace the local copy: only what the
    // server added is taken in, and the index decides the rest.
    for (const change of this.localQueue.sent.values()) this.doubtful.add(change);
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
      this.changedSinceIndex?.add(remote.id);
      void this.networkQueue.add(remote.id, async () => {
        const ghost = await this.ghostStore.get(remote.id);
        await this.applyChange(remote, ghost);
      });
    }
    this.emit('ready');
  }

  /** A local object was stored; with sync on, its difference from the ghost is queued. */
  async update(record: { id: string; data?: ObjectData }, sync = true): Promise<void> {
    await this.finishIndexAt(record.id);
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
    // Mid-index this device does not hold all that the change version stands
    // for: stored, it would make the next connection catch up from it and
    // leave the index unfinished for good.
    if (typeof cv !== 'string' || this.isIndexing) return;
    await this.ghostStore.setChangeVersion(cv);
    this.emit('change-version', cv);
  }

  async applyChange(change: Change, ghost: Ghost): Promise<void> {
    const acknowledged = this.acknowledged(change);
    if (change.error !== undefined) {
      await this.handleRejection(change, acknowledged);
      return;
    }
    if (change.o === 'M' && !acknowledged && isUnversioned(ghost)) {
      await this.takeIntoUnversioned(change);
    } else if (change.o === 'M') {
      const ghostVersion = ghost.version || undefined;
      const sourceVersion = change.sv || undefined;
      // An end version the ghost already has or passed is a replay of an applied change. Not so
      // for the change in flight, which the ghost cannot hold yet: the server's versions went back
      // (a restore), and the ghost follows them so that later changes apply.
      if (!acknowledged && ghostVersion !== undefined && typeof change.ev === 'number' && change.ev <= ghostVersion) return;
      if (ghostVersion !== sourceVersion) {
        if (sourceVersion === undefined) {
          // Made from nothing (the object was created again): apply to an empty base.
          await this.applyChange(change, { key: change.id, data: {} });
          return;
        }
        this.takeFromServer(change, sourceVersion, ghostVersion !== undefined);
        return;
      }
      let data: ObjectData;
      try {
        data = jsonDiff.apply_object_diff<ObjectData>(ghost.data, change.v ?? {});
      } catch (error) {
        // The ghost has the source version's number but not its data: a
        // server restored from a backup gave that number to other data. Left
        // here, an acknowledgement would keep its change in flight for good;
        // the one it acknowledges keeps what this device holds.
        log(`${this.name}: change of`, change.id, 'does not fit its ghost:', error);
        if (acknowledged) this.doubtful.add(acknowledged);
        this.takeFromServer(change, sourceVersion, ghostVersion !== undefined);
        return;
      }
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
   * Another device's copy of an object whose ghost the server has no version
   * of: made again there, or sent back from a copy like this one. It is
   * merged in like an index entry, so neither side's text goes.
   */
  private async takeIntoUnversioned(change: Change): Promise<void> {
    const source = change.sv ? await this.fetchVersion(change.id, change.sv) : {};
    if (!source) return;
    const data = jsonDiff.apply_object_diff<ObjectData>(source, change.v ?? {});
    await this.acceptServerCopy(change.id, change.ev ?? 0, data);
    await this.storeChangeVersion(change.cv);
  }

  /** Applies a change whose base this device lacks, from what the server holds. */
  private takeFromServer(change: Change, sourceVersion: number | undefined, held: boolean): void {
    void this.fetchResult(change, sourceVersion).then((data) =>
      data ? this.networkQueue.add(change.id, () => this.applyFetched(change, data, held)) : undefined,
    );
  }

  /**
   * What the object holds after a change made from a version this device
   * skipped or holds other data of: that version with the change applied or, when the server no
   * longer keeps it (a change behind more versions than it keeps, or a
   * restore renumbered them), the version the change ended at. Undefined
   * when the server has neither or stays silent.
   */
  private async fetchResult(change: Change, sourceVersion: number | undefined): Promise<ObjectData | undefined> {
    const source = sourceVersion === undefined ? undefined : await this.fetchVersion(change.id, sourceVersion);
    if (source) {
      try {
        return jsonDiff.apply_object_diff<ObjectData>(source, change.v ?? {});
      } catch (error) {
        log(`${this.name}: change of`, change.id, 'does not fit its source version:', error);
      }
    } else if (source === null) {
      return undefined;
    }
    if (typeof change.ev !== 'number') return undefined;
    return (await this.fetchVersion(change.id, change.ev)) ?? undefined;
  }

  /**
   * Applies a change whose source version this device skipped, given its
   * result. The local object was made from the stored ghost, not from that
   * version, so the local edits are measured from the stored ghost and
   * rebased over everything between it and the change's result; measured
   * from the source version instead, an unedited object would send back a
   * revert of the versions it skipped. A ghost `held` when the change arrived
   * and gone now was removed meanwhile: the change must not bring the object back.
   */
  private async applyFetched(change: Change, data: ObjectData, held: boolean): Promise<void> {
    const stored = await this.ghostStore.get(change.id);
    const acknowledged = this.acknowledged(change);
    if (!acknowledged && stored.version === undefined && held) return;
    if (!acknowledged && stored.version !== undefined && typeof change.ev === 'number' && change.ev <= stored.version) return;
    if (!acknowledged && stored.version && change.sv && !(await this.serverPassedThrough(stored, change.sv))) {
      // A server restored from a backup (its "?" to the change version may
      // still be on its way) numbers versions again from an older point: the
      // fetched version did not grow from the ghost, and the step from one to
      // the other would take out text this device holds. Taken in as an index
      // entry instead, which keeps it.
      await this.acceptServerCopy(change.id, change.ev ?? 0, data, false);
      await this.storeChangeVersion(change.cv);
      return;
    }
    const patch = jsonDiff.object_diff(stored.data, data);
    await this.updateObjectVersion(change.id, change.ev ?? 0, data, stored.data, patch, acknowledged);
    await this.storeChangeVersion(change.cv);
  }

  private async handleRejection(change: Change, acknowledged: Change | undefined): Promise<void> {
    const id = change.id;
    const code = Number(change.error);
    switch (code) {
      case 405:
      case 440:
        if (acknowledged) await this.expressAgain(id, acknowledged, code);
        return;
      case 409:
      case 412:
        if (!acknowledged) return;
        // The server holds no such object now (a restored server may never
        // have had it). A ghost left behind would make another device's copy,
        // sent back later at a lower version, look like a replay.
        if (acknowledged.o === '-' && this.localQueue.sent.get(id) === acknowledged) await this.ghostStore.remove(id);
        this.acknowledge(id, acknowledged);
        return;
      case 503:
        // Not stored this time (the server could not write it): sent again a little later.
        if (acknowledged && this.localQueue.sent.get(id) === acknowledged) {
          this.localQueue.release(id, acknowledged);
          setTimeout(() => void this.queueLocal(id), RETRY_AFTER_MS);
        }
        return;
      default: {
        const ghost = await this.ghostStore.get(id);
        this.emit('error', new ChangeError(code, change, ghost), change);
        // A refusal of the change itself (too large, malformed) would only
        // come back on a resend: it leaves flight, and the next edit goes out
        // as a fresh diff from the ghost.
        if (acknowledged && this.localQueue.sent.get(id) === acknowledged) {
          this.localQueue.release(id, acknowledged);
          this.emit('refused', id, code, acknowledged);
        }
      }
    }
  }

  private async queueLocal(id: string): Promise<void> {
    const local = await this.changeResolver(id);
    if (local && !this.isBeingRemoved(id)) this.localQueue.queue({ type: 'modify', id, data: local });
  }

  /**
   * The server could not place a change on its versions: it no longer keeps
   * the source version, or the diff did not fit. The object's current data is
   * expressed again against the ghost this client now holds and sent with
   * that ghost, so the server can rebase it; a catch-up that moved the ghost
   * is taken in that way, whether it arrived before the rejection or after.
   */
  private async expressAgain(id: string, rejected: Change, code: number): Promise<void> {
    const ghost = await this.ghostStore.get(id);
    const local = await this.changeResolver(id);
    if (this.localQueue.sent.get(id) !== rejected) return;
    const sameBase = rejected.d !== undefined && rejected.d.version === ghost.version && jsonDiff.equals(rejected.d.data, ghost.data);
    if (sameBase || local === undefined) {
      // Refused with this very ghost: a resend would be refused again. The
      // object goes out again with its next edit or the next remote change.
      this.localQueue.release(id, rejected);
      if (local !== undefined) this.emit('refused', id, code, rejected);
      return;
    }
    this.localQueue.queue({ type: 'full', id, data: local, ccid: rejected.ccid });
    this.localQueue.release(id, rejected);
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
      // Nothing is stored, so an index that ends with this object ends here.
      await this.ghostStore.put(id, version, data);
      await this.finishIndexAt(id);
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
   * torn apart. A result the server may have merged over a copy that lost
   * text only adds what it holds beyond the expected one: the ghost now holds
   * it, so what the local copy lacked would go out as its deletion.
   */
  private async adoptServerMerge(id: string, acknowledged: Change, server: ObjectData): Promise<void> {
    const expected = this.localQueue.expected.get(acknowledged);
    if (!expected || jsonDiff.equals(expected, server)) return;
    const local = await this.changeResolver(id);
    if (!local) return;
    let next: ObjectData;
    try {
      if (this.doubtful.has(acknowledged)) {
        next = mergeIndexed({ key: id, data: expected }, local, server, false);
      } else {
        const rebased = jsonDiff.transform_object_diff(jsonDiff.object_diff(expected, local), jsonDiff.object_diff(expected, server), expected);
        next = jsonDiff.apply_object_diff<ObjectData>(server, rebased);
      }
    } catch (error) {
      log('server merge of', id, 'not taken over:', error);
      return;
    }
    if (jsonDiff.equals(next, local)) return;
    this.localQueue.dequeueChangesFor(id);
    if (Object.keys(jsonDiff.object_diff(server, next)).length > 0) this.localQueue.queue({ type: 'modify', id, data: next });
    this.emit('update', id, next, local, jsonDiff.object_diff(local, next), this.isIndexing);
  }

  /** One version of an object from the server: its data, undefined when the server does not have it, null when it stays silent. */
  fetchVersion(id: string, version: number, waitMs = 30_000): Promise<ObjectData | undefined | null> {
    return new Promise((resolve) => {
      const found = `version.${id}.${version}`;
      const missing = `version-missing.${id}.${version}`;
      let timer: ReturnType<typeof setTimeout> | undefined;
      // An answer on a connection that dropped never comes: the question is
      // asked again on the next one, and only silence on a live connection
      // counts as the server's. Left unanswered, an unlisted object would
      // stay on this device for good, whatever the server did with it.
      const ask = () => {
        clearTimeout(timer);
        if (this.connected) timer = setTimeout(() => done(null), waitMs);
        this.send(`e:${id}.${version}`);
      };
      const pause = () => clearTimeout(timer);
      const done = (data: ObjectData | undefined | null) => {
        clearTimeout(timer);
        this.off(found, done);
        this.off(missing, done);
        this.off('accepted', ask);
        this.off('disconnected', pause);
        resolve(data);
      };
      this.on(found, done);
      this.on(missing, done);
      this.on('accepted', ask);
      this.on('disconnected', pause);
      ask();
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
    if (!Number.isInteger(version)) return;
    if (body === '?') {
      this.emit(`version-missing.${id}`, version);
      this.emit(`version-missing.${id}.${version}`);
      return;
    }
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
    return fetchRevisions(
      {
        ghostVersion: async (objectId) => (await this.ghostStore.get(objectId)).version ?? 0,
        ask: (objectId, version) => this.send(`e:${objectId}.${version}`),
        listen: (objectId, answer) => {
          const found = (_id: string, version: number, data: ObjectData) => answer(version, data);
          const missing = (version: number) => answer(version, undefined);
          this.on(`version.${objectId}`, found);
          this.on(`version-missing.${objectId}`, missing);
          return () => {
            this.off(`version.${objectId}`, found);
            this.off(`version-missing.${objectId}`, missing);
          };
        },
      },
      id,
    );
  }
}
