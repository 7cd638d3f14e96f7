import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { createAccount, startServer, type RunningServer } from './support/server';
import { SyncSocket } from './support/sync-socket';

type Change = Record<string, unknown>;

let server: RunningServer;
let counter = 0;
const ccid = () => `ccid-${++counter}-${Math.random().toString(36).slice(2)}`;
const payload = (message: string) => message.slice(message.indexOf(':', message.indexOf(':') + 1) + 1);
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

beforeAll(async () => {
  server = await startServer({ allowSignup: true });
});
afterAll(() => server?.stop());

async function account(url = server.url): Promise<string> {
  return (await createAccount(url, `user-${++counter}`, 'secret')).access_token;
}

async function connect(token: string, url = server.url, bucket = 'note', channel = 0): Promise<SyncSocket> {
  const s = await SyncSocket.open(url);
  expect(await s.init(channel, bucket, token)).not.toMatch(/^\{/);
  return s;
}

/** A note made of `size` characters of text, created at version 1. */
async function bigNote(s: SyncSocket, id: string, size: number, fill = 'x'): Promise<void> {
  const reply = await s.change(0, { o: 'M', id, ccid: ccid(), v: { content: { o: '+', v: fill.repeat(size) } } });
  expect(reply[0]).toMatchObject({ id, ev: 1 });
}

/** Collects "c" arrays on a channel until `count` changes have arrived. */
async function collectChanges(s: SyncSocket, count: number, timeoutMs = 20000): Promise<{ changes: Change[]; sizes: number[] }> {
  const changes: Change[] = [];
  const sizes: number[] = [];
  while (changes.length < count) {
    const message = await s.next('0:c:', timeoutMs);
    sizes.push(message.length);
    changes.push(...(JSON.parse(payload(message)) as Change[]));
  }
  return { changes, sizes };
}

describe('memory a connection can hold', () => {
  test('before signing in only short messages are read and heartbeats are echoed only when short', async () => {
    const s = await SyncSocket.open(server.url);
    s.send('h:12');
    expect(await s.next('h:')).toBe('h:12');
    s.send(`h:${'9'.repeat(100)}`);
    expect(await s.next('h:')).toBe('h:0');
    // A large message (a huge heartbeat, or a change sent before init) ends the connection at once.
    s.send(`h:${'1'.repeat(64 * 1024)}`);
    expect(await s.closed()).toBe(1009);

    // Signed in, large messages are read again.
    const token = await account();
    const t = await connect(token);
    const reply = await t.change(0, { o: 'M', id: 'large', ccid: ccid(), v: { content: { o: '+', v: 'y'.repeat(200_000) } } });
    expect(reply[0]).toMatchObject({ ev: 1 });
    await t.close();
  });

  test('a subscriber that stops reading is cut off while the account carries on', async () => {
    const token = await account();
    const reader = await connect(token);
    const stalled = await connect(token);
    stalled.ws.pause();
    // Every change is broadcast to the stalled socket too: 1 MB each, far
    // more than the kernel's buffers and the server's queue together.
    await bigNote(reader, 'flood', 10);
    const chunk = 'z'.repeat(1 << 20);
    let version = 1;
    for (let i = 0; i < 40; i++) {
      const reply = await reader.change(0, { o: 'M', id: 'flood', ccid: ccid(), sv: version, v: { content: { o: 'r', v: chunk + i } } });
      expect(reply[0].error).toBeUndefined();
      version = reply[0].ev as number;
    }
    stalled.ws.resume();
    await stalled.closed();
    // The reader was never affected.
    const last = await reader.change(0, { o: 'M', id: 'flood', ccid: ccid(), sv: version, v: { content: { o: 'r', v: 'done' } } });
    expect(last[0]).toMatchObject({ ev: version + 1 });
    await reader.close();
  });

  test('an address may hold only so many connections; a closed one makes room', async () => {
    const capped = await startServer({ args: ['--max-connections-per-address', '3'] });
    try {
      const open = await Promise.all([0, 1, 2].map(() => SyncSocket.open(capped.url)));
      await expect(SyncSocket.open(capped.url)).rejects.toThrow();
      // Plain HTTP counts too.
      await expect(fetch(`${capped.url}/quillet/account/needs-setup/`)).rejects.toThrow();
      await open[0].close();
      await sleep(100);
      const again = await SyncSocket.open(capped.url);
      again.send('h:1');
      expect(await again.next('h:')).toBe('h:1');
      await Promise.all([open[1].close(), open[2].close(), again.close()]);
    } finally {
      await capped.stop();
    }
  });
});

describe('large answers stream as the socket drains', () => {
  test('index pages and catch-up parts are bounded by bytes as well as by count', async () => {
    const token = await account();
    const s = await connect(token);
    s.send('0:i:1:::10');
    const start = JSON.parse(payload(await s.next('0:i:'))).current as string;
    const size = 300_000;
    for (let i = 0; i < 12; i++) await bigNote(s, `big-${String(i).padStart(2, '0')}`, size);

    const pages: number[] = [];
    const ids: string[] = [];
    let mark = '';
    for (;;) {
      s.send(`0:i:1:${mark}::10`);
      const message = await s.next('0:i:');
      const page = JSON.parse(payload(message));
      pages.push(page.index.length);
      ids.push(...page.index.map((e: { id: string }) => e.id));
      // About a megabyte, and never more than one entry past it.
      expect(message.length).toBeLessThan((1 << 20) + size + 1000);
      if (!page.mark) break;
      mark = page.mark;
    }
    expect(ids).toEqual(Array.from({ length: 12 }, (_, i) => `big-${String(i).padStart(2, '0')}`));
    expect(Math.max(...pages)).toBeLessThan(10);

    s.send(`0:cv:${start}`);
    const { changes, sizes } = await collectChanges(s, 12);
    expect(changes.map((c) => c.id)).toEqual(ids);
    expect(sizes.length).toBeGreaterThan(1);
    for (const length of sizes) expect(length).toBeLessThan((1 << 20) + size + 1000);
    await s.close();
  });

  test('a client that does not read while asking for a long catch-up and many versions gets all of it afterwards', async () => {
    const token = await account();
    const writer = await connect(token);
    writer.send('0:i:1:::10');
    const start = JSON.parse(payload(await writer.next('0:i:'))).current as string;
    // 24 MB of changes: six times what a connection may have queued.
    const mb = 'm'.repeat(1 << 20);
    await bigNote(writer, 'versions', 10);
    for (let v = 1; v <= 24; v++) {
      const reply = await writer.change(0, { o: 'M', id: 'versions', ccid: ccid(), sv: v, v: { content: { o: 'r', v: mb + v } } });
      expect(reply[0]).toMatchObject({ ev: v + 1 });
    }

    const reader = await connect(token);
    reader.ws.pause();
    reader.send(`0:cv:${start}`);
    for (let v = 25; v >= 1; v--) reader.send(`0:e:versions.${v}`);
    await sleep(1500);
    reader.ws.resume();
    const { changes } = await collectChanges(reader, 25);
    expect(changes.map((c) => c.ev)).toEqual(Array.from({ length: 25 }, (_, i) => i + 1));
    const versions = new Set<number>();
    while (versions.size < 25) {
      const [head, body] = payload(await reader.next('0:e:', 20000)).split('\n');
      const version = Number(head.split('.')[1]);
      expect(JSON.parse(body).data.content).toBe(version === 1 ? 'x'.repeat(10) : mb + (version - 1));
      versions.add(version);
    }
    await Promise.all([writer.close(), reader.close()]);
  });

  test('the change log is kept within its budget; a change version older than it is answered with "?"', async () => {
    const small = await startServer({ allowSignup: true, args: ['--change-log-size', '65536'] });
    try {
      const token = await account(small.url);
      const s = await connect(token, small.url);
      s.send('0:i:1:::10');
      const start = JSON.parse(payload(await s.next('0:i:'))).current as string;
      let cv = '';
      for (let i = 0; i < 40; i++) {
        const reply = await s.change(0, { o: 'M', id: `n${i}`, ccid: ccid(), v: { content: { o: '+', v: 'p'.repeat(4000) } } });
        cv = reply[0].cv as string;
      }
      s.send(`0:cv:${start}`);
      expect(await s.next('0:cv:')).toBe('0:cv:?');
      // A recent change version still catches up, and the bucket still indexes whole.
      const recent = `${cv.split('-')[0]}-${Number(cv.split('-')[1]) - 3}`;
      s.send(`0:cv:${recent}`);
      const { changes } = await collectChanges(s, 3);
      expect(changes.map((c) => c.id)).toEqual(['n37', 'n38', 'n39']);
      s.send('0:i:1:::100');
      expect(JSON.parse(payload(await s.next('0:i:'))).index).toHaveLength(40);
      await s.close();
    } finally {
      await small.stop();
    }
  });
});

describe('requests that used to go unanswered or unbounded', () => {
  test('an index request with a mark this bucket never issued is answered with the first page', async () => {
    const token = await account();
    const s = await connect(token);
    for (const id of ['a', 'b', 'c']) await s.change(0, { o: 'M', id, ccid: ccid(), v: { n: { o: '+', v: id } } });
    for (const request of ['1:ffffffffffffffff-1~6f626a::2', '1:nonsense::2', '1:0-0~zz::2', 'garbage']) {
      s.send(`0:i:${request}`);
      const page = JSON.parse(payload(await s.next('0:i:')));
      expect(page.index[0].id, request).toBe('a');
    }
    await s.close();
  });

  test('one account can open only so many bucket names', async () => {
    const token = await account();
    const s = await SyncSocket.open(server.url);
    const replies: string[] = [];
    for (let i = 0; i < 33; i++) replies.push(await s.init(i % 60, `bucket-${i}`, token));
    expect(replies.slice(0, 32).every((r) => !r.startsWith('{'))).toBe(true);
    expect(JSON.parse(replies[32])).toMatchObject({ code: 400 });
    // Buckets that exist still open.
    expect(await s.init(40, 'bucket-0', token)).not.toMatch(/^\{/);
    await s.close();
  });

  test('a text delta that splits a surrogate pair is refused; one that keeps pairs whole is taken', async () => {
    const token = await account();
    const s = await connect(token);
    // "a😀b": the emoji is two UTF-16 code units.
    await s.change(0, { o: 'M', id: 'emoji', ccid: ccid(), v: { content: { o: '+', v: 'a\u{1F600}b' } } });
    for (const delta of ['=2\t-1\t=1', '=2\t+x\t=2', '=1\t-1\t=2', '-2\t=2']) {
      const reply = await s.change(0, { o: 'M', id: 'emoji', ccid: ccid(), sv: 1, v: { content: { o: 'd', v: delta } } });
      expect(reply[0].error, delta).toBe(440);
    }
    const whole = await s.change(0, { o: 'M', id: 'emoji', ccid: ccid(), sv: 1, v: { content: { o: 'd', v: '=1\t-2\t+%F0%9F%9A%80\t=1' } } });
    expect(whole[0]).toMatchObject({ ev: 2 });
    s.send('0:e:emoji.2');
    expect(JSON.parse(payload(await s.next('0:e:')).split('\n')[1]).data.content).toBe('a\u{1F680}b');
    await s.close();
  });
});

describe('expensive changes', () => {
  test("one account's changes against an old version of a large note do not hold up another account", async () => {
    const heavy = await account();
    const light = await account();
    const h = await connect(heavy);
    const l = await connect(light);
    // A 400 KB note whose lines all changed after version 1.
    const lines = Array.from({ length: 20_000 }, (_, i) => `line ${i} of the note`);
    await h.change(0, { o: 'M', id: 'large', ccid: ccid(), v: { content: { o: '+', v: lines.join('\n') } } });
    const changed = lines.map((line, i) => (i % 2 ? line.toUpperCase() : line)).join('\n');
    await h.change(0, { o: 'M', id: 'large', ccid: ccid(), sv: 1, v: { content: { o: 'r', v: changed } } });
    await l.change(0, { o: 'M', id: 'small', ccid: ccid(), v: { n: { o: '+', v: 0 } } });

    // Ten tiny edits made against version 1: each must be rebased over the whole note.
    const heavyIds = Array.from({ length: 10 }, () => ccid());
    const order: string[] = [];
    h.ws.on('message', (data) => {
      const text = data.toString();
      if (!text.startsWith('0:c:')) return;
      for (const c of JSON.parse(payload(text)) as Change[]) order.push(...(c.ccids as string[]));
    });
    const length = lines.join('\n').length;
    heavyIds.forEach((id, i) => {
      const delta = `=${i * 20}\t+edit ${i} \t=${length - i * 20}`;
      h.send(`0:c:${JSON.stringify({ o: 'M', id: 'large', ccid: id, sv: 1, v: { content: { o: 'd', v: delta } } })}`);
    });
    await sleep(50);
    const lightId = ccid();
    const reply = await l.change(0, { o: 'M', id: 'small', ccid: lightId, sv: 1, v: { n: { o: 'r', v: 1 } } });
    expect(reply[0]).toMatchObject({ ev: 2 });
    const heavyDoneBefore = order.filter((id) => heavyIds.includes(id)).length;
    expect(heavyDoneBefore).toBeLessThan(10);

    // All ten are taken, each as a new version of the note.
    while (order.filter((id) => heavyIds.includes(id)).length < 10) {
      // Heartbeats keep the otherwise silent sender's connection from its idle time-out.
      h.send('h:1');
      await sleep(1000);
    }
    h.send('0:i:1:::10');
    const page = JSON.parse(payload(await h.next('0:i:', 20000)));
    expect(page.index.find((e: { id: string }) => e.id === 'large').v).toBe(12);
    await Promise.all([h.close(), l.close()]);
  }, 240_000);
});
