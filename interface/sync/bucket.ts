import type { Channel, Revision } from './channel';
import { Emitter } from './emitter';
import type { ObjectDiff } from './json-diff';
import type { ObjectData, ObjectRecord, ObjectStore } from './stores';

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/**
 * The data with every lone surrogate (half of a character, as a cut through
 * an emoji leaves) replaced by U+FFFD. Such text can be neither
 * percent-encoded into a text delta nor read as JSON by the server, so the
 * object could never be sent; the same object comes back when nothing needs it.
 */
export function wellFormed<T>(value: T): T {
  if (typeof value === 'string') {
    LONE_SURROGATE.lastIndex = 0;
    return (LONE_SURROGATE.test(value) ? value.replace(LONE_SURROGATE, '\uFFFD') : value) as T;
  }
  if (Array.isArray(value)) {
    const items = value.map(wellFormed);
    return (items.some((v, i) => v !== value[i]) ? items : value) as T;
  }
  if (typeof value === 'object' && value !== null) {
    let out: Record<string, unknown> | null = null;
    for (const [k, v] of Object.entries(value)) {
      const w = wellFormed(v);
      if (w !== v) (out ??= { ...(value as Record<string, unknown>) })[k] = w;
    }
    return (out ?? value) as T;
  }
  return value;
}

export interface RemoteInfo {
  original?: ObjectData;
  patch?: ObjectDiff;
  isIndexing: boolean;
}

/**
 * The application side of a synced collection: reads and writes the
 * application's objects and hands local changes to its channel.
 * Events: `update` (record, remote information), `remove` (id), `index` (cv), `error`.
 */
export class Bucket extends Emitter {
  isIndexing = false;

  constructor(
    readonly name: string,
    readonly store: ObjectStore,
    readonly channel: Channel,
  ) {
    super();
    channel.changeResolver = async (id) => (await store.get(id)).data;
    channel.on('update', (id: string, data: ObjectData, original?: ObjectData, patch?: ObjectDiff, isIndexing = false) => {
      void this.update(id, data, { original, patch, isIndexing }, { sync: false });
    });
    channel.on('remove', (id: string) => void this.remove(id));
    channel.on('indexingStateChange', (indexing: boolean) => {
      this.isIndexing = indexing;
    });
    channel.on('index', (cv: string | undefined) => this.emit('index', cv));
    channel.on('error', (...args: unknown[]) => this.emit('error', ...args));
  }

  /** Stores the data, then lets the channel build a change unless `sync` is off. */
  async update(id: string, data: ObjectData, remote?: RemoteInfo, options: { sync?: boolean } = {}): Promise<ObjectRecord> {
    const sync = options.sync ?? true;
    // The store is called before any await so that its dispatch precedes the listeners of the channel's event.
    const record = await this.store.update(id, sync ? wellFormed(data) : data, this.isIndexing);
    this.emit('update', record, remote);
    await this.channel.update(record, sync);
    return record;
  }

  /** Sends the object's difference from its ghost, if it exists and differs. */
  async touch(id: string): Promise<void> {
    const record = await this.store.get(id);
    if (record.data === undefined) return;
    await this.update(id, record.data);
  }

  get(id: string): Promise<ObjectRecord> {
    return this.store.get(id);
  }

  async remove(id: string): Promise<void> {
    await this.store.remove(id);
    this.emit('remove', id);
    await this.channel.remove(id);
  }

  getRevisions(id: string): Promise<Revision[]> {
    return this.channel.getRevisions(id);
  }
}
