// Sync figures: indexing 10,000 notes from the server, the bridge
// middleware's cost per keystroke with 10,000 notes, and the bytes on the
// wire for 10 seconds of typing in a 50 KB note. Prints figures; asserts nothing.
// Uses build/bin/quillet-server (or QUILLET_SERVER_BIN).
import { performance } from 'node:perf_hooks';
import WebSocket from 'ws';
import { buildStore, type AppStore, type NoteRecord } from '../interface/core';
import { createSyncMiddleware, type SyncMiddleware } from '../interface/sync/middleware';
import { syncEndpoint, type SocketConstructor } from '../interface/sync/client';
import { createAccount, startServer } from '../e2e/support/server';
import { device, waitFor } from '../e2e/sync-support';
import { corpusNotes } from './corpus';
import { accountWithNotes } from './upload';

const NodeWebSocket = WebSocket as unknown as SocketConstructor;

// The store writes its settings to local storage after every action.
const items = new Map<string, string>();
(globalThis as Record<string, unknown>).localStorage = {
  getItem: (k: string) => items.get(k) ?? null,
  setItem: (k: string, v: string) => void items.set(k, v),
  removeItem: (k: string) => void items.delete(k),
};

function corpus(count: number): Array<[string, NoteRecord]> {
  return [...corpusNotes(count)];
}

const kb = (bytes: number) => `${(bytes / 1024).toFixed(1)} KB`;
const ms = (t: number) => `${t.toFixed(0)} ms`;

function storeWithBridge(url: string, token: string, notes: Array<[string, NoteRecord]> = [], ghosts = false, Socket = NodeWebSocket) {
  const sync: SyncMiddleware = createSyncMiddleware({
    accessToken: token,
    onSignOut: () => undefined,
    url,
    WebSocket: Socket,
    stopSaving: () => undefined,
    window: new EventTarget(),
    storage: { setItem: () => undefined },
  });
  const noteGhosts = new Map(notes.map(([id, n]) => [id, { key: id, data: n as unknown as Record<string, unknown>, version: 1 }]));
  const store: AppStore = buildStore(
    {
      data: { notes: new Map(notes) },
      syncwell: ghosts ? { ghosts: [new Map([['note', 'cv']]), new Map([['note', noteGhosts]])] } : undefined,
    },
    { syncMiddleware: sync, exposeGlobals: false },
  );
  return { store, sync, bridge: sync.bridge! };
}

async function indexing(notes: Array<[string, NoteRecord]>) {
  const server = await startServer({ allowSignup: true });
  try {
    const { token, uploadMs } = await accountWithNotes(server.url, notes);
    console.log(`upload of ${notes.length} notes by one client: ${ms(uploadMs)}`);

    // Engine only, objects in memory.
    const reader = device(server.url, token);
    let received = 0;
    let receivedBytes = 0;
    reader.client.on('message', (m: string) => {
      received++;
      receivedBytes += Buffer.byteLength(m);
    });
    let t = performance.now();
    await waitFor(() => reader.noteGhosts.cv !== undefined && !reader.note.isIndexing, 600_000, 'the index');
    const engineTime = performance.now() - t;
    const pages = reader.sent.filter((s) => s.startsWith('0:i:')).length;
    console.log(
      `index of ${reader.notes.objects.size} notes, engine with in-memory stores: ${ms(engineTime)}, ` +
        `${pages} page requests, ${received} messages received (${kb(receivedBytes)})`,
    );
    reader.end();

    // The application's path: the bridge writes every object and ghost into the state tree.
    const app = storeWithBridge(syncEndpoint(server.url), token);
    received = 0;
    let sent = 0;
    app.bridge.client.on('message', () => received++);
    app.bridge.client.on('send', () => sent++);
    t = performance.now();
    await waitFor(() => app.store.getState().syncwell.ghosts[0].get('note') !== undefined && !app.bridge.buckets.note.isIndexing, 600_000, 'the index');
    console.log(
      `index of ${app.store.getState().data.notes.size} notes into the state tree through the bridge: ${ms(performance.now() - t)}, ` +
        `${sent} messages sent, ${received} received`,
    );
    app.bridge.close();
  } finally {
    await server.stop();
  }
}

// A socket that never opens: the bridge runs, nothing reaches a network.
class Unconnected {
  readyState = 0;
  onopen = null;
  onmessage = null;
  onclose = null;
  onerror = null;
  send(): void {}
  close(): void {}
}

// Time spent in the bridge itself: around its handler, minus the rest of the chain and the reducers after it.
function keystrokeCost(notes: Array<[string, NoteRecord]>) {
  const id = notes[0][0];
  const sync = createSyncMiddleware({
    accessToken: 'TOKEN',
    onSignOut: () => undefined,
    url: 'ws://127.0.0.1:9/none',
    WebSocket: Unconnected as unknown as SocketConstructor,
    stopSaving: () => undefined,
    window: new EventTarget(),
    storage: { setItem: () => undefined },
  });
  let total = 0;
  let after = 0;
  const timed = ((api: Parameters<SyncMiddleware>[0]) => {
    const chain = sync(api);
    return (next: (a: unknown) => unknown) => {
      const handler = chain((a: unknown) => {
        const t = performance.now();
        const r = next(a);
        after += performance.now() - t;
        return r;
      });
      return (action: unknown) => {
        const t = performance.now();
        const r = handler(action);
        total += performance.now() - t;
        return r;
      };
    };
  }) as unknown as SyncMiddleware;
  const noteGhosts = new Map(notes.map(([nid, n]) => [nid, { key: nid, data: n as unknown as Record<string, unknown>, version: 1 }]));
  const store = buildStore(
    { data: { notes: new Map(notes) }, syncwell: { ghosts: [new Map([['note', 'cv']]), new Map([['note', noteGhosts]])] } },
    { syncMiddleware: timed, exposeGlobals: false },
  );
  let content = notes[0][1].content;
  const type = (n: number) => {
    for (let i = 0; i < n; i++) store.dispatch({ type: 'EDIT_NOTE', noteId: id, changes: { content: (content += 'x') } });
  };
  type(200);
  total = 0;
  after = 0;
  const n = 2000;
  const t = performance.now();
  type(n);
  const whole = (performance.now() - t) / n;
  console.log(
    `EDIT_NOTE with ${notes.length} notes: the bridge middleware itself takes ${(((total - after) / n) * 1000).toFixed(1)} µs per keystroke ` +
      `(whole dispatch through the chain and reducers: ${(whole * 1000).toFixed(0)} µs)`,
  );
  sync.bridge?.close();
}

async function typingBytes(notes: Array<[string, NoteRecord]>) {
  const server = await startServer({ allowSignup: true });
  try {
    const { access_token: token } = await createAccount(server.url, 'typist', 'correct horse battery');
    let text = '';
    for (const [, n] of notes) {
      if (text.length >= 50 * 1024) break;
      text += n.content + '\n\n';
    }
    text = text.slice(0, 50 * 1024);
    const app = storeWithBridge(syncEndpoint(server.url), token);
    await waitFor(() => app.store.getState().syncwell.ghosts[0].get('note') !== undefined, 30_000, 'the first index');
    app.store.dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: 'typed', note: { content: text } });
    app.store.dispatch({ type: 'PIN_NOTE', noteId: 'typed', shouldPin: true }); // sent within 10 ms
    const synced = () => app.bridge.buckets.note.channel.localQueue.sent.size === 0 && app.bridge.schedulers.note.waiting.size === 0;
    await waitFor(() => synced() && app.store.getState().syncwell.ghosts[1].get('note')?.get('typed') !== undefined, 30_000, 'the note');

    let sentBytes = 0;
    let receivedBytes = 0;
    let changes = 0;
    app.bridge.client.on('send', (m: string) => {
      sentBytes += Buffer.byteLength(m);
      if (m.startsWith('0:c:')) changes++;
    });
    app.bridge.client.on('message', (m: string) => (receivedBytes += Buffer.byteLength(m)));
    const phrase = 'the quick brown fox jumps over the lazy dog ';
    let at = Math.floor(text.length / 2);
    for (let i = 0; i < 100; i++) {
      text = text.slice(0, at) + phrase[i % phrase.length] + text.slice(at);
      at++;
      app.store.dispatch({ type: 'EDIT_NOTE', noteId: 'typed', changes: { content: text } });
      await new Promise((r) => setTimeout(r, 100));
    }
    await waitFor(synced, 10_000, 'the last change');
    console.log(
      `10 s of typing (100 keystrokes) in a ${kb(text.length)} note: ${changes} changes, ` +
        `${kb(sentBytes)} sent, ${kb(receivedBytes)} received (the whole note once: ${kb(Buffer.byteLength(text))})`,
    );
    app.bridge.close();
  } finally {
    await server.stop();
  }
}

const notes = corpus(10_000);
console.log(`corpus: ${notes.length} notes, ${kb(notes.reduce((s, [, n]) => s + Buffer.byteLength(n.content), 0))} of text`);
keystrokeCost(notes);
await typingBytes(notes);
await indexing(notes.slice(0, 10_000));
process.exit(0);
