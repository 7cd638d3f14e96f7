import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Change } from '../interface/sync/channel';
import { createAccount, startServer, type RunningServer } from './support/server';
import { device, isQuiet, ready, Relay, serverNotes, settled, waitFor, type Device } from './sync-support';

// Situations from which a note used to stop syncing for good: each must end
// with every device equal to the server and every typed edit present.

let server: RunningServer;
let accounts = 0;
const open: Device[] = [];
const relays: Relay[] = [];

beforeAll(async () => {
  server = await startServer({ allowSignup: true });
});
afterAll(async () => {
  await server?.stop();
});
afterEach(async () => {
  for (const d of open.splice(0)) d.end();
  for (const r of relays.splice(0)) await r.stop();
});

async function newAccount(on = server) {
  accounts += 1;
  return (await createAccount(on.url, `recovery-user-${accounts}`, 'correct horse battery')).access_token;
}

async function newRelay(port = server.port) {
  const relay = new Relay(port);
  relays.push(relay);
  await relay.start();
  return relay;
}

async function connectDevice(token: string, url = server.url) {
  const d = device(url, token);
  open.push(d);
  await ready(d);
  return d;
}

const note = (content: string) => ({ content, creationDate: 1, modificationDate: 1, deleted: false, systemTags: [], tags: [] as string[], publishURL: '', shareURL: '' });
const contentOf = (d: Device, id: string) => String(d.notes.objects.get(id)?.content ?? '');
const edit = (d: Device, id: string, content: string) => d.note.update(id, { ...d.notes.objects.get(id), content });
const hasWord = (text: string, word: string) => new RegExp(`(^|\\s)${word}(\\s|$)`).test(text);

/** Every device holds exactly what the server holds, note for note. */
async function expectEqualToServer(devices: Device[], token: string, url = server.url) {
  const onServer = await serverNotes(url, token);
  const contents = (notes: Map<string, Record<string, unknown>>) => Object.fromEntries([...notes].map(([id, n]) => [id, n.content]));
  for (const d of devices) expect(contents(d.notes.objects)).toEqual(contents(onServer));
  return onServer;
}

/** Counts reconnections of a device from now on. */
function connections(d: Device) {
  const counter = { count: 0 };
  d.client.on('connect', () => counter.count++);
  return counter;
}

describe('sync recovers', () => {
  it('sends an edit made offline while another device moved the note past the versions the server keeps', async () => {
    const token = await newAccount();
    const relay = await newRelay();
    const a = await connectDevice(token, relay.url);
    const b = await connectDevice(token);
    await a.note.update('n', note('start'));
    await waitFor(() => contentOf(b, 'n') === 'start', 5000, 'the note on b');

    await relay.cut();
    await waitFor(() => !a.client.connected, 5000, 'the drop');
    await edit(a, 'n', 'start offline');
    let text = 'start';
    for (let i = 0; i < 250; i++) {
      text += ` w${i}`;
      await edit(b, 'n', text);
      await waitFor(() => isQuiet(b), 5000, `b's edit ${i}`);
    }
    await relay.restore();
    await settled([a, b]);
    // later edits of the note are not held behind anything
    await edit(a, 'n', contentOf(a, 'n') + ' later');
    await settled([a, b]);
    await waitFor(() => hasWord(contentOf(b, 'n'), 'later'), 5000, 'the later edit on b');

    const onServer = await expectEqualToServer([a, b], token);
    const final = String(onServer.get('n')?.content);
    for (const word of ['offline', 'later', ...Array.from({ length: 250 }, (_, i) => `w${i}`)]) expect(hasWord(final, word), word).toBe(true);
  }, 90_000);

  it('catches up on a large import made while it was away, without reconnecting again', async () => {
    const count = Number(process.env.SYNC_LARGE_NOTES ?? 40);
    const token = await newAccount();
    const relay = await newRelay();
    const a = await connectDevice(token);
    const b = await connectDevice(token, relay.url);
    await relay.cut();
    await waitFor(() => !b.client.connected, 5000, 'the drop');
    const filler = 'the quick brown fox jumps over the lazy dog '.repeat(24_000); // about 1 MB
    for (let i = 0; i < count; i++) await a.note.update(`big-${i}`, note(`imported ${i} ${filler}`));
    await waitFor(() => isQuiet(a), 120_000, 'the import to reach the server');

    const reconnects = connections(b);
    await relay.restore();
    await waitFor(() => b.notes.objects.size === count && isQuiet(b), 120_000, 'the catch-up');
    expect(reconnects.count).toBe(1);
    await expectEqualToServer([a, b], token);
  }, 300_000);

  it('fetches the revisions of a large note a few requests at a time', async () => {
    const token = await newAccount();
    const a = await connectDevice(token);
    const filler = 'lorem ipsum dolor sit amet '.repeat(80_000); // about 2 MB
    let text = filler;
    for (let i = 1; i <= 30; i++) {
      text += ` r${i}`;
      await a.note.update('big', note(text));
      await waitFor(() => isQuiet(a), 10_000, `edit ${i}`);
    }
    const b = await connectDevice(token);
    let out = 0;
    let most = 0;
    b.client.on('send', (t: string) => {
      if (t.startsWith('0:e:')) most = Math.max(most, ++out);
    });
    b.client.on('message', (t: string) => {
      if (t.startsWith('0:e:')) out--;
    });
    const reconnects = connections(b);
    const revisions = await b.note.getRevisions('big');
    expect(revisions.map((r) => r.version)).toEqual(Array.from({ length: 30 }, (_, i) => 30 - i));
    expect(revisions[0].data.content).toBe(text);
    expect(most).toBeLessThanOrEqual(4);
    expect(reconnects.count).toBe(0);
  }, 120_000);

  it('sends the next edit after a refused paste reports the note as not saved', async () => {
    const small = await startServer({ allowSignup: true, args: ['--max-object-size', String(1 << 20)] });
    try {
      const token = await newAccount(small);
      const relay = await newRelay(small.port);
      const a = await connectDevice(token, relay.url);
      const b = await connectDevice(token, small.url);
      await a.note.update('n', note('a short note'));
      await waitFor(() => contentOf(b, 'n') === 'a short note', 5000, 'the note on b');
      const refused: Array<[string, number]> = [];
      a.note.channel.on('refused', (id: string, code: number) => refused.push([id, code]));

      await edit(a, 'n', 'a short note ' + 'pasted '.repeat(250_000)); // 1.75 MB
      await waitFor(() => refused.length > 0, 10_000, 'the refusal');
      expect(refused).toEqual([['n', 413]]);
      expect(a.noteGhosts.ghosts.get('n')?.data.content).toBe('a short note');
      // a reconnection does not send the refused change again
      const refusedChange = JSON.parse(a.sent.filter((t) => t.startsWith('0:c:')).at(-1)!.slice(4)) as Change;
      await relay.cut();
      await relay.restore();
      await settled([a, b]);
      expect(a.sent.filter((t) => t.includes(refusedChange.ccid!))).toHaveLength(1);

      await edit(a, 'n', 'a short note, trimmed');
      await settled([a, b]);
      await waitFor(() => contentOf(b, 'n') === 'a short note, trimmed', 5000, 'the trimmed note on b');
      await expectEqualToServer([a, b], token, small.url);
    } finally {
      await small.stop();
    }
  }, 60_000);

  it('keeps only the latest state of a note edited 600 times offline, and sends it', async () => {
    const token = await newAccount();
    const relay = await newRelay();
    const a = await connectDevice(token, relay.url);
    const b = await connectDevice(token);
    const start = 'some words to fill the note '.repeat(1800); // about 50 KB
    await a.note.update('n', note(start));
    await waitFor(() => contentOf(b, 'n') === start, 5000, 'the note on b');
    await relay.cut();
    await waitFor(() => !a.client.connected, 5000, 'the drop');

    let longest = 0;
    a.note.channel.localQueue.on('queued', () => (longest = Math.max(longest, a.note.channel.localQueue.queues.get('n')?.length ?? 0)));
    let text = start;
    for (let i = 0; i < 600; i++) {
      text += ` e${i}`;
      await edit(a, 'n', text);
    }
    expect(longest).toBe(1);
    expect(a.note.channel.localQueue.queues.get('n')?.[0]).toMatchObject({ type: 'modify', data: { content: text } });

    const before = a.sent.length;
    await relay.restore();
    await settled([a, b]);
    await waitFor(() => contentOf(b, 'n') === text, 5000, 'the edits on b');
    // the change that was in flight, then one change with everything since
    expect(a.sent.slice(before).filter((t) => t.startsWith('0:c:'))).toHaveLength(2);
    await expectEqualToServer([a, b], token);
  }, 60_000);

  it('sends local notes and acknowledged edits a server restored from a backup lost, and applies later edits', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'quillet-restore-'));
    const backup = mkdtempSync(join(tmpdir(), 'quillet-backup-'));
    let own = await startServer({ allowSignup: true, dataDir });
    const restart = async (from?: string) => {
      await own.stop();
      if (from) {
        rmSync(dataDir, { recursive: true, force: true });
        cpSync(from, dataDir, { recursive: true });
      }
      own = await startServer({ allowSignup: true, dataDir });
      for (const r of [relayA, relayB]) r.retarget(own.port);
    };
    const relayA = await newRelay(own.port);
    const relayB = await newRelay(own.port);
    try {
      const token = await newAccount(own);
      const a = await connectDevice(token, relayA.url);
      const b = await connectDevice(token, relayB.url);
      await a.note.update('shared', note('written before the backup'));
      await settled([a, b]);
      await waitFor(() => contentOf(b, 'shared') === 'written before the backup', 5000, 'the note on b');

      // the backup, taken while the server is stopped
      await own.stop();
      cpSync(dataDir, backup, { recursive: true });
      await restart();
      await settled([a, b]);

      // acknowledged after the backup; enough changes that both devices' change versions lie beyond
      // what the restored server reaches again with the first device's resends, so both re-index
      for (const words of ['edited', 'edited after', 'edited after it']) {
        await edit(a, 'shared', `written before the backup, ${words}`);
        await settled([a, b]);
      }
      await a.note.update('acked', note('created after the backup'));
      await settled([a, b]);
      await waitFor(() => contentOf(b, 'acked') === 'created after the backup', 5000, 'the new note on b');
      // never sent: only on a
      await relayA.cut();
      await waitFor(() => !a.client.connected, 5000, 'the drop');
      await a.note.update('local', note('only on this device'));
      await relayA.restore();

      await restart(backup);
      await settled([a, b], 60_000);
      // a later edit from b reaches a
      await edit(b, 'shared', contentOf(b, 'shared') + ' and later on b');
      await settled([a, b]);
      await waitFor(() => contentOf(a, 'shared').endsWith('and later on b'), 10_000, "b's later edit on a");

      const onServer = await expectEqualToServer([a, b], token, own.url);
      expect(onServer.get('shared')?.content).toBe('written before the backup, edited after it and later on b');
      expect(onServer.get('acked')?.content).toBe('created after the backup');
      expect(onServer.get('local')?.content).toBe('only on this device');
    } finally {
      await own.stop();
      rmSync(dataDir, { recursive: true, force: true });
      rmSync(backup, { recursive: true, force: true });
    }
  }, 120_000);
});
