import { createServer, connect, type Server, type Socket } from 'node:net';
import WebSocket from 'ws';
import { Client, syncEndpoint, type SocketConstructor } from '../interface/sync/client';
import type { Bucket } from '../interface/sync/bucket';
import type { Change } from '../interface/sync/channel';
import { MemoryGhostStore, MemoryObjectStore } from '../interface/sync/stores';

export const NodeWebSocket = WebSocket as unknown as SocketConstructor;

/**
 * A TCP relay in front of the server whose link can be cut and restored, so a
 * client sees its connection drop and its reconnection attempts fail.
 */
export class Relay {
  private server: Server | null = null;
  private readonly links = new Set<Socket>();
  port = 0;

  constructor(private targetPort: number) {}

  async start(port = 0): Promise<void> {
    const server = createServer((inbound) => {
      const outbound = connect(this.targetPort, '127.0.0.1');
      this.links.add(inbound).add(outbound);
      const drop = () => {
        inbound.destroy();
        outbound.destroy();
        this.links.delete(inbound);
        this.links.delete(outbound);
      };
      inbound.on('error', drop).on('close', drop);
      outbound.on('error', drop).on('close', drop);
      inbound.pipe(outbound);
      outbound.pipe(inbound);
    });
    await new Promise<void>((resolve) => server.listen(port, '127.0.0.1', resolve));
    this.port = (server.address() as { port: number }).port;
    this.server = server;
  }

  get isCut(): boolean {
    return this.server === null;
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** Drops every connection and refuses new ones until `restore`. */
  async cut(): Promise<void> {
    const server = this.server;
    this.server = null;
    for (const s of this.links) s.destroy();
    this.links.clear();
    if (server) await new Promise<void>((resolve) => server.close(() => resolve()));
  }

  async restore(): Promise<void> {
    await this.start(this.port);
  }

  /** Points the relay at another server port (a restarted server), dropping the links to the old one. */
  retarget(port: number): void {
    this.targetPort = port;
    for (const s of this.links) s.destroy();
    this.links.clear();
  }

  async stop(): Promise<void> {
    await this.cut();
  }
}

/** One device: a client with the three buckets over in-memory stores. */
export interface Device {
  client: Client;
  note: Bucket;
  tag: Bucket;
  notes: MemoryObjectStore;
  tags: MemoryObjectStore;
  noteGhosts: MemoryGhostStore;
  /** Every text this device wrote to its socket. */
  sent: string[];
  /** The start of every text written (">") and read ("<"), in order. */
  transcript: string[];
  /** Acknowledgements of note changes, in order. */
  acknowledged: Array<{ id: string; change: Change }>;
  end(): void;
}

export function device(serverUrl: string, token: string): Device {
  const objects = new Map<string, MemoryObjectStore>();
  const ghosts = new Map<string, MemoryGhostStore>();
  const store = <T>(map: Map<string, T>, name: string, make: () => T) => {
    if (!map.has(name)) map.set(name, make());
    return map.get(name)!;
  };
  const client = new Client('quillet', token, {
    url: syncEndpoint(serverUrl),
    objectStoreProvider: (name) => store(objects, name, () => new MemoryObjectStore()),
    ghostStoreProvider: (name) => store(ghosts, name, () => new MemoryGhostStore()),
    WebSocket: NodeWebSocket,
  });
  const sent: string[] = [];
  const transcript: string[] = [];
  client.on('send', (t: string) => {
    sent.push(t);
    transcript.push('> ' + t.slice(0, 400));
  });
  client.on('message', (t: string) => transcript.push('< ' + t.slice(0, 400)));
  // Writes into a closed socket are expected while a link is down.
  client.on('error', () => undefined);
  const note = client.bucket('note');
  const tag = client.bucket('tag');
  client.bucket('preferences');
  const acknowledged: Device['acknowledged'] = [];
  note.channel.on('acknowledge', (id: string, change: Change) => acknowledged.push({ id, change }));
  return {
    client,
    note,
    tag,
    notes: objects.get('note')!,
    tags: objects.get('tag')!,
    noteGhosts: ghosts.get('note')!,
    sent,
    transcript,
    acknowledged,
    end: () => client.end(),
  };
}

/** Whether the device has nothing queued, nothing in flight and nothing being applied. */
export function isQuiet(d: Device): boolean {
  return [d.note, d.tag].every(
    (b) =>
      !b.isIndexing &&
      b.channel.localQueue.sent.size === 0 &&
      b.channel.localQueue.queues.size === 0 &&
      b.channel.networkQueue.size === 0,
  );
}

/** What keeps the device from being quiet, bucket by bucket, for a failure message. */
export function unsettled(d: Device): string[] {
  const out: string[] = [];
  if (!d.client.connected) out.push('not connected');
  for (const b of [d.note, d.tag]) {
    const q = b.channel.localQueue;
    const parts = [
      b.isIndexing && 'indexing',
      q.sent.size > 0 && `in flight ${[...q.sent.keys()].join(',')}`,
      q.queues.size > 0 && `queued ${[...q.queues.keys()].join(',')}${q.ready ? '' : ' (paused)'}`,
      b.channel.networkQueue.size > 0 && `applying ${b.channel.networkQueue.size}`,
    ].filter(Boolean);
    if (parts.length > 0) out.push(`${b.name}: ${parts.join('; ')}`);
    // What this device last said and heard about each object in flight.
    for (const id of q.sent.keys()) {
      const talk = d.transcript.filter((t) => t.includes(`"${id}"`) || t.includes(`:${id}.`)).slice(-8);
      out.push(`  ${id}:\n    ${talk.join('\n    ')}`);
    }
  }
  return out;
}

export async function waitFor(check: () => boolean, timeoutMs = 10_000, what = 'condition'): Promise<void> {
  const start = Date.now();
  while (!check()) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** Waits until the device has connected and its note bucket has a change version. */
export async function ready(d: Device): Promise<void> {
  await waitFor(() => d.client.connected && d.noteGhosts.cv !== undefined && !d.note.isIndexing, 10_000, 'the first index');
}

/** The notes the server holds, as a fresh device indexes them: id → data. */
export async function serverNotes(serverUrl: string, token: string): Promise<Map<string, Record<string, unknown>>> {
  const probe = device(serverUrl, token);
  try {
    await ready(probe);
    return new Map(probe.notes.objects);
  } finally {
    probe.end();
  }
}

/** Waits until every device is connected and has nothing queued, in flight or being applied. */
export async function settled(devices: Device[], timeoutMs = 30_000): Promise<void> {
  await waitFor(() => devices.every((d) => d.client.connected && isQuiet(d)), timeoutMs, 'every device to settle');
}
