import type { Channel, Revision } from './channel';
import { Emitter } from './emitter';
import type { ObjectDiff } from './json-diff';
import type { ObjectData, ObjectRecord, ObjectStore } from './stores';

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
    // The store is called before any await so that its dispatch precedes the listeners of the channel's event.
    const record = await this.store.update(id, data, this.isIndexing);
    this.emit('update', record, remote);
    await this.channel.update(record, options.sync ?? true);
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
