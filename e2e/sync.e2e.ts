import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createAccount, startServer, type RunningServer } from './support/server';
import { device, isQuiet, ready, Relay, waitFor, type Device } from './sync-support';

// Sync clients (the interface's own engine, over node's WebSocket) against the real server.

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

async function newAccount() {
  accounts += 1;
  return (await createAccount(server.url, `sync-user-${accounts}`, 'correct horse battery')).access_token;
}

async function connectDevice(token: string, url = server.url) {
  const d = device(url, token);
  open.push(d);
  await ready(d);
  return d;
}

const note = (content: string) => ({ content, creationDate: 1, modificationDate: 1, deleted: false, systemTags: [], tags: [] as string[], publishURL: '', shareURL: '' });
const contentOf = (d: Device, id: string) => d.notes.objects.get(id)?.content;

describe('sync against the server', () => {
  it('converges after concurrent edits of one note, keeping both words', async () => {
    const token = await newAccount();
    const a = await connectDevice(token);
    const b = await connectDevice(token);
    await a.note.update('n1', note('the fox jumps'));
    await waitFor(() => contentOf(b, 'n1') === 'the fox jumps', 5000, 'the note on b');

    // Both edit before either hears of the other.
    await Promise.all([a.note.update('n1', note('the quick fox jumps')), b.note.update('n1', note('the fox jumps high'))]);
    await waitFor(() => isQuiet(a) && isQuiet(b) && contentOf(a, 'n1') === contentOf(b, 'n1'), 5000, 'convergence');
    expect(contentOf(a, 'n1')).toBe('the quick fox jumps high');
    expect(a.noteGhosts.ghosts.get('n1')?.data.content).toBe('the quick fox jumps high');
    expect(b.noteGhosts.ghosts.get('n1')?.version).toBe(a.noteGhosts.ghosts.get('n1')?.version);
  });

  it('delivers an edit made while the connection was down once it returns', async () => {
    const token = await newAccount();
    const relay = new Relay(server.port);
    relays.push(relay);
    await relay.start();
    const a = await connectDevice(token);
    const b = await connectDevice(token, relay.url);
    await a.note.update('n1', note('written online'));
    await waitFor(() => contentOf(b, 'n1') === 'written online', 5000, 'the note on b');

    await relay.cut();
    await waitFor(() => !b.client.connected, 5000, 'the drop');
    await b.note.update('n1', note('written online, then offline'));
    await new Promise((r) => setTimeout(r, 500));
    expect(contentOf(a, 'n1')).toBe('written online');

    await relay.restore();
    await waitFor(() => contentOf(a, 'n1') === 'written online, then offline', 15_000, 'the offline edit on a');
    await waitFor(() => isQuiet(b), 5000, 'b to be acknowledged');
  });

  it('propagates a removal', async () => {
    const token = await newAccount();
    const a = await connectDevice(token);
    const b = await connectDevice(token);
    await a.note.update('gone', note('to be removed'));
    await a.note.update('kept', note('stays'));
    await waitFor(() => b.notes.objects.has('gone') && b.notes.objects.has('kept'), 5000, 'both notes on b');
    await a.note.remove('gone');
    await waitFor(() => !b.notes.objects.has('gone'), 5000, 'the removal on b');
    expect(b.noteGhosts.ghosts.has('gone')).toBe(false);
    expect(contentOf(b, 'kept')).toBe('stays');
    await waitFor(() => isQuiet(a) && isQuiet(b), 5000, 'quiet');
    // a fresh device never sees it
    const c = await connectDevice(token);
    expect([...c.notes.objects.keys()]).toEqual(['kept']);
  });

  it('indexes a bucket of more than one page', async () => {
    const token = await newAccount();
    const a = await connectDevice(token);
    for (let i = 0; i < 25; i++) await a.note.update(`note-${i}`, note(`note number ${i}`));
    await waitFor(() => isQuiet(a), 10_000, 'the notes to reach the server');
    const c = await connectDevice(token);
    expect(c.notes.objects.size).toBe(25);
    for (let i = 0; i < 25; i++) expect(contentOf(c, `note-${i}`)).toBe(`note number ${i}`);
    const pages = c.sent.filter((t) => t.startsWith('0:i:'));
    expect(pages).toHaveLength(3);
    expect(pages[0]).toBe('0:i:1:::10');
    expect(c.noteGhosts.cv).toBe(a.noteGhosts.cv);
  });

  it('fetches the revisions of a note edited 30 times, newest first', async () => {
    const token = await newAccount();
    const a = await connectDevice(token);
    for (let i = 1; i <= 30; i++) {
      await a.note.update('r', note(`revision ${i}`));
      await waitFor(() => isQuiet(a), 5000, `edit ${i}`);
    }
    expect(a.noteGhosts.ghosts.get('r')?.version).toBe(30);
    const b = await connectDevice(token);
    const revisions = await b.note.getRevisions('r');
    expect(revisions.map((r) => r.version)).toEqual(Array.from({ length: 30 }, (_, i) => 30 - i));
    expect(revisions.map((r) => r.data.content)).toEqual(Array.from({ length: 30 }, (_, i) => `revision ${30 - i}`));
  });
});
