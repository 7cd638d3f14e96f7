import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { createAccount, startServer, type RunningServer } from './support/server';
import { SyncSocket } from './support/sync-socket';

type Change = Record<string, unknown>;

let server: RunningServer;
let alice: string;
let bob: string;
let counter = 0;
const ccid = () => `ccid-${++counter}-${Math.random().toString(36).slice(2)}`;
const payload = (message: string) => message.slice(message.indexOf(':', message.indexOf(':') + 1) + 1);

beforeAll(async () => {
  server = await startServer({ allowSignup: true, args: ['--max-object-size', '65536', '--max-message-size', '100000', '--max-objects', '40'] });
  alice = (await createAccount(server.url, 'alice', 'secret')).access_token;
  bob = (await createAccount(server.url, 'bob', 'secret')).access_token;
});
afterAll(() => server?.stop());

async function connect(token: string, bucket = 'note', channel = 0): Promise<SyncSocket> {
  const s = await SyncSocket.open(server.url);
  expect(await s.init(channel, bucket, token)).not.toMatch(/^\{/);
  return s;
}

// The "c" records that come, as id and end version, up to the one named.
async function recordsUntil(s: SyncSocket, last: string, channel = 0): Promise<string[]> {
  const seen: string[] = [];
  while (!seen.includes(last)) {
    for (const c of JSON.parse(payload(await s.next(`${channel}:c:`))) as Change[]) seen.push(`${c.id as string}${c.ev as number}`);
  }
  return seen;
}

async function indexAll(s: SyncSocket, channel = 0, limit = 10) {
  const entries: { id: string; v: number; d: Record<string, unknown> }[] = [];
  const pages: { mark?: string; current: string; count: number }[] = [];
  let mark = '';
  for (;;) {
    s.send(`${channel}:i:1:${mark}::${limit}`);
    const page = JSON.parse(payload(await s.next(`${channel}:i:`)));
    entries.push(...page.index);
    pages.push({ mark: page.mark, current: page.current, count: page.index.length });
    if (!page.mark) break;
    mark = page.mark;
  }
  return { entries, pages };
}

describe('channels', () => {
  test('heartbeats are echoed and refusals are JSON', async () => {
    const s = await SyncSocket.open(server.url);
    s.send('h:7');
    expect(await s.next('h:')).toBe('h:7');
    const init = (fields: Record<string, unknown>) =>
      JSON.stringify({ name: 'note', clientid: 'x', api: '1.1', token: alice, app_id: 'quillet', library: 'l', version: '0', ...fields });
    for (const [channel, text] of [
      [0, init({ token: 'not-a-token' })],
      [1, init({ app_id: 'other' })],
      [2, init({ name: '' })],
      [3, init({ name: 'x'.repeat(65) })],
      [4, init({ name: 'no spaces' })],
      [5, 'not json'],
    ] as const) {
      s.send(`${channel}:init:${text}`);
      const refusal = JSON.parse(payload(await s.next(`${channel}:auth:`)));
      expect(typeof refusal).toBe('object');
    }
    // Anything on a channel that never authenticated is refused the same way.
    s.send('6:i:1:::10');
    expect(JSON.parse(payload(await s.next('6:auth:')))).toMatchObject({ code: 401 });
    // The longest valid bucket name is accepted.
    expect(await s.init(7, `${'a'.repeat(62)}-_`, alice)).toBe('alice');
    await s.close();
  });

  test('an idle connection is closed', async () => {
    const quiet = await startServer({ args: ['--idle-timeout', '1'] });
    try {
      const s = await SyncSocket.open(quiet.url);
      const start = Date.now();
      await s.closed();
      expect(Date.now() - start).toBeLessThan(4000);
    } finally {
      await quiet.stop();
    }
  });
});

describe('changes', () => {
  test('a new object, its edits and its removal reach every channel of the account and no other', async () => {
    const a1 = await connect(alice);
    const a2 = await connect(alice);
    const b = await connect(bob);

    const created = await a1.change(0, { o: 'M', id: 'note-1', ccid: 'c-new', v: { content: { o: '+', v: 'hello' }, tags: { o: '+', v: [] } } });
    expect(created).toHaveLength(1);
    expect(created[0]).toMatchObject({ id: 'note-1', o: 'M', ev: 1, ccids: ['c-new'] });
    expect(created[0]).not.toHaveProperty('sv');
    expect(created[0].v).toEqual({ content: { o: '+', v: 'hello' }, tags: { o: '+', v: [] } });
    const seen = JSON.parse(payload(await a2.next((m) => m.includes('c-new'))));
    expect(seen).toEqual(created);

    const edited = await a2.change(0, { o: 'M', id: 'note-1', ccid: 'c-edit', sv: 1, v: { content: { o: 'd', v: '=5\t+ world' } } });
    expect(edited[0]).toMatchObject({ sv: 1, ev: 2, ccids: ['c-edit'], v: { content: { o: 'd' } } });
    await a1.next((m) => m.includes('c-edit'));

    a1.send('0:e:note-1.1');
    expect(await a1.next('0:e:')).toBe('0:e:note-1.1\n{"data":{"content":"hello","tags":[]},"version":1}');
    a1.send('0:e:note-1.9');
    expect(await a1.next('0:e:')).toBe('0:e:note-1.9\n?');

    const removed = await a1.change(0, { o: '-', id: 'note-1', ccid: 'c-del' });
    expect(removed[0]).toMatchObject({ id: 'note-1', o: '-', ccids: ['c-del'] });
    await a2.next((m) => m.includes('c-del'));
    expect((await indexAll(a1)).entries).toEqual([]);
    // Removed objects keep their versions for the revisions view.
    a1.send('0:e:note-1.2');
    expect(JSON.parse((await a1.next('0:e:')).split('\n')[1])).toEqual({ data: { content: 'hello world', tags: [] }, version: 2 });

    // Bob saw none of it and cannot read it.
    expect(b.received.filter((m) => m.startsWith('0:c:'))).toEqual([]);
    b.send('0:e:note-1.1');
    expect(await b.next('0:e:')).toBe('0:e:note-1.1\n?');
    expect((await indexAll(b)).entries).toEqual([]);
    await Promise.all([a1.close(), a2.close(), b.close()]);
  });

  test('concurrent edits of one note from two connections merge on the server', async () => {
    const a1 = await connect(alice);
    const a2 = await connect(alice);
    await a1.change(0, { o: 'M', id: 'merge', ccid: ccid(), v: { content: { o: '+', v: 'The cat sat on the mat.' } } });
    const c1 = ccid();
    const c2 = ccid();
    // Both edits are made against version 1; the second is rebased over the first.
    a1.send(`0:c:${JSON.stringify({ o: 'M', id: 'merge', ccid: c1, sv: 1, v: { content: { o: 'd', v: '=4\t+black \t=19' } } })}`);
    a2.send(`0:c:${JSON.stringify({ o: 'M', id: 'merge', ccid: c2, sv: 1, v: { content: { o: 'd', v: '=22\t+ today\t=1' }, tags: { o: '+', v: ['pets'] } } })}`);
    const first = JSON.parse(payload(await a1.next((m) => m.includes(c1))))[0] as Change;
    const second = JSON.parse(payload(await a1.next((m) => m.includes(c2))))[0] as Change;
    expect([first.ev, second.ev]).toEqual([2, 3]);
    expect(second.sv).toBe(2);
    const { entries } = await indexAll(a1);
    expect(entries.find((e) => e.id === 'merge')).toEqual({
      id: 'merge',
      v: 3,
      d: { content: 'The black cat sat on the mat today.', tags: ['pets'] },
    });
    await Promise.all([a1.close(), a2.close()]);
  });

  test('rejections go to the sender only, with the right code', async () => {
    const s = await connect(alice);
    const watcher = await connect(alice);
    await s.change(0, { o: 'M', id: 'r', ccid: 'r-base', v: { content: { o: '+', v: 'abc' }, n: { o: '+', v: 1 } } });
    const cases: [string, Change | string, number][] = [
      ['a change without ccid', { o: 'M', id: 'r', v: {} }, 400],
      ['an unknown operation', { o: 'X', id: 'r', ccid: ccid() }, 400],
      ['a modify without a diff', { o: 'M', id: 'r', ccid: ccid() }, 400],
      ['an id over 256 characters', { o: 'M', id: 'x'.repeat(257), ccid: ccid(), v: { a: { o: '+', v: 1 } } }, 400],
      ['a source version newer than the object', { o: 'M', id: 'r', ccid: ccid(), sv: 5, v: { n: { o: 'r', v: 2 } } }, 405],
      ['a source version of an object that does not exist', { o: 'M', id: 'ghost', ccid: ccid(), sv: 1, v: { n: { o: 'r', v: 2 } } }, 405],
      ['a resend of an applied change', { o: 'M', id: 'r', ccid: 'r-base', v: { content: { o: '+', v: 'abc' } } }, 409],
      ['a change that changes nothing', { o: 'M', id: 'r', ccid: ccid(), sv: 1, v: { n: { o: 'r', v: true } } }, 412],
      ['a removal of an object that does not exist', { o: '-', id: 'nothing-here', ccid: ccid() }, 412],
      // An operation code nobody knows changes nothing, so only the size can refuse this one.
      ['a message over the size limit', { o: 'M', id: 'r', ccid: ccid(), sv: 1, v: { junk: { o: '?', v: 'y'.repeat(120000) } } }, 413],
      ['an object over the size limit', { o: 'M', id: 'r', ccid: ccid(), sv: 1, v: { big: { o: '+', v: 'x'.repeat(70000) } } }, 413],
      ['a text delta that does not fit', { o: 'M', id: 'r', ccid: ccid(), sv: 1, v: { content: { o: 'd', v: '=10\t+x' } } }, 440],
      ['a text delta on a number', { o: 'M', id: 'r', ccid: ccid(), sv: 1, v: { n: { o: 'd', v: '+x' } } }, 440],
    ];
    for (const [what, change, code] of cases) {
      s.send(`0:c:${JSON.stringify(change)}`);
      const reply = JSON.parse(payload(await s.next('0:c:')));
      const ccids = (change as Change).ccid === undefined ? [] : [(change as Change).ccid];
      expect(reply, what).toEqual([{ id: (change as Change).id, ccids, error: code }]);
    }
    s.send('0:c:{not json');
    expect(JSON.parse(payload(await s.next('0:c:')))).toMatchObject([{ error: 400 }]);
    // None of the rejections reached the other channel, and the object is unchanged.
    expect(watcher.received.filter((m) => m.includes('"error"'))).toEqual([]);
    s.send('0:e:r.1');
    expect(JSON.parse((await s.next('0:e:')).split('\n')[1]).data).toEqual({ content: 'abc', n: 1 });
    s.send('0:e:r.2');
    expect(await s.next('0:e:')).toBe('0:e:r.2\n?');
    await Promise.all([s.close(), watcher.close()]);
  });

  test('a resend after reconnecting is answered 409; a rejected change resent with its ghost is rebased', async () => {
    const s = await connect(alice);
    await s.change(0, { o: 'M', id: 'again', ccid: 'again-1', v: { content: { o: '+', v: 'one' } } });
    await s.close();
    const t = await connect(alice);
    expect(await t.change(0, { o: 'M', id: 'again', ccid: 'again-1', v: { content: { o: '+', v: 'one' } } })).toEqual([
      { id: 'again', ccids: ['again-1'], error: 409 },
    ]);
    await t.change(0, { o: 'M', id: 'again', ccid: 'again-2', sv: 1, v: { content: { o: 'd', v: '=3\t+ two' } } });
    // A client whose ghost (version 7) the server never had sends its change with the ghost attached.
    const ghost = { key: 'again', version: 7, data: { content: 'one', extra: 'x' } };
    const withGhost = { o: 'M', id: 'again', ccid: 'again-3', sv: 7, v: { extra: { o: 'r', v: 'y' } } };
    expect((await t.change(0, withGhost))[0]).toMatchObject({ error: 405 });
    const accepted = await t.change(0, { ...withGhost, ccid: 'again-4', d: ghost });
    expect(accepted[0]).toMatchObject({ sv: 2, ev: 3, ccids: ['again-4'] });
    t.send('0:e:again.3');
    expect(JSON.parse((await t.next('0:e:')).split('\n')[1]).data).toEqual({ content: 'one two', extra: 'y' });
    await t.close();
  });

  test('a client that sends far faster than the server commits still gets every answer, in order, and can catch up on all of it', async () => {
    const { access_token } = await createAccount(server.url, 'flood', 'secret');
    const s = await connect(access_token);
    const start = (await indexAll(s)).pages[0].current;
    // More than one catch-up part holds (5000), so the answer to "cv" comes in parts.
    const count = 5200;
    for (let i = 1; i <= count; i++) {
      const v = { n: { o: i === 1 ? '+' : 'r', v: i } };
      s.send(`0:c:${JSON.stringify(i === 1 ? { o: 'M', id: 'f', ccid: `f${i}`, v } : { o: 'M', id: 'f', ccid: `f${i}`, sv: i - 1, v })}`);
    }
    const collect = async () => {
      const evs: number[] = [];
      while (evs.length < count) {
        for (const c of JSON.parse(payload(await s.next('0:c:', 20000))) as Change[]) evs.push(c.ev as number);
      }
      return evs;
    };
    const all = Array.from({ length: count }, (_, i) => i + 1);
    expect(await collect()).toEqual(all);
    s.send(`0:cv:${start}`);
    expect(await collect()).toEqual(all);
    await s.close();
  });

  test('a channel gets no live change before it asks: a catch-up brings it in log order, an index holds it, a change of its own is answered in the catch-up', async () => {
    const { access_token } = await createAccount(server.url, 'returner', 'secret');
    const live = await connect(access_token);
    const first = (await live.change(0, { o: 'M', id: 'n', ccid: ccid(), v: { t: { o: '+', v: 'a' } } }))[0];
    await live.change(0, { o: 'M', id: 'n', ccid: ccid(), sv: 1, v: { t: { o: 'r', v: 'b' } } });
    const [catching, indexing, sending] = await Promise.all([0, 1, 2].map(() => SyncSocket.open(server.url)));
    for (const s of [catching, indexing, sending]) await s.init(0, 'note', access_token, { asks: false });
    // Its answer to the sender comes after the broadcast has passed every channel.
    await live.change(0, { o: 'M', id: 'n', ccid: ccid(), sv: 2, v: { t: { o: 'r', v: 'c' } } });

    catching.send(`0:cv:${first.cv as string}`);
    expect(await recordsUntil(catching, 'n3')).toEqual(['n2', 'n3']);

    indexing.send('0:i:1:::10');
    expect(JSON.parse(payload(await indexing.next('0:i:'))).index).toEqual([{ id: 'n', v: 3, d: { t: 'c' } }]);

    // A change sent before asking is acknowledged by the catch-up, after what came before it.
    const mine = { o: 'M', id: 'm', ccid: ccid(), v: { t: { o: '+', v: 'x' } } };
    await live.change(0, { ...mine, ccid: ccid(), id: 'other' });
    sending.send(`0:c:${JSON.stringify(mine)}`);
    await live.next((m) => m.includes(mine.ccid));
    sending.send(`0:cv:${first.cv as string}`);
    expect(await recordsUntil(sending, 'm1')).toEqual(['n2', 'n3', 'other1', 'm1']);

    // From then on each gets every change once, live, and nothing else.
    await live.change(0, { o: 'M', id: 'n', ccid: ccid(), sv: 3, v: { t: { o: 'r', v: 'd' } } });
    for (const [s, records] of [
      [catching, ['other1', 'm1', 'n4']],
      [indexing, ['other1', 'm1', 'n4']],
      [sending, ['n4']],
    ] as const) {
      expect(await recordsUntil(s, 'n4')).toEqual(records);
      expect(s.received.filter((m) => m.startsWith('0:c:'))).toEqual([]);
    }
    await Promise.all([live, catching, indexing, sending].map((s) => s.close()));
  });

  test('a note may hold 4 MB of text', async () => {
    const big = await startServer({ allowSignup: true });
    try {
      const { access_token } = await createAccount(big.url, 'writer', 'secret');
      const s = await SyncSocket.open(big.url);
      await s.init(0, 'note', access_token);
      const text = 'Ünïcode text 🚀 '.repeat(280_000);
      s.send(`0:c:${JSON.stringify({ o: 'M', id: 'long', ccid: 'long-1', v: { content: { o: '+', v: text } } })}`);
      const reply = JSON.parse(payload(await s.next((m) => m.includes('"long-1"'), 30000)));
      expect(reply[0]).toMatchObject({ ev: 1, ccids: ['long-1'] });
      s.send('0:e:long.1');
      expect(JSON.parse((await s.next('0:e:', 15000)).split('\n')[1]).data.content).toBe(text);
      await s.close();
    } finally {
      await big.stop();
    }
  });

  test('the object limit of an account is enforced', async () => {
    const { access_token } = await createAccount(server.url, 'hoarder', 'secret');
    const s = await connect(access_token, 'tag');
    const replies: Change[] = [];
    for (let i = 0; i < 41; i++) {
      replies.push((await s.change(0, { o: 'M', id: `t${i}`, ccid: ccid(), v: { name: { o: '+', v: `t${i}` } } }))[0]);
    }
    expect(replies.slice(0, 40).every((r) => r.ev === 1)).toBe(true);
    expect(replies[40].error).toBe(413);
    // Removing one makes room again.
    await s.change(0, { o: '-', id: 't0', ccid: ccid() });
    expect((await s.change(0, { o: 'M', id: 't40', ccid: ccid(), v: { name: { o: '+', v: 'x' } } }))[0].ev).toBe(1);
    await s.close();
  });
});

describe('index and change versions', () => {
  test('index pages come in id order with marks and one change version; cv catches up in arrays of 100', async () => {
    const { access_token } = await createAccount(server.url, 'pager', 'secret');
    const s = await connect(access_token, 'preferences');
    const empty = await indexAll(s);
    expect(empty.entries).toEqual([]);
    expect(empty.pages).toHaveLength(1);
    const start = empty.pages[0].current;

    const ids = Array.from({ length: 25 }, (_, i) => `obj-${String(i).padStart(2, '0')}`).reverse();
    for (const id of ids) await s.change(0, { o: 'M', id, ccid: ccid(), v: { n: { o: '+', v: id } } });
    const { entries, pages } = await indexAll(s);
    expect(entries.map((e) => e.id)).toEqual([...ids].sort());
    expect(entries[0]).toEqual({ id: 'obj-00', v: 1, d: { n: 'obj-00' } });
    expect(pages.map((p) => p.count)).toEqual([10, 10, 5]);
    expect(new Set(pages.map((p) => p.current)).size).toBe(1);
    expect(pages[2].mark).toBeUndefined();

    // A mark this bucket never handed out is not followed (it could name any
    // position): the answer is the first page.
    for (const mark of ['ffffffffffffffff-1~6f626a', `${start}~zz`]) {
      s.send(`0:i:1:${mark}::10`);
      expect(JSON.parse(payload(await s.next('0:i:'))).index[0].id).toBe('obj-00');
    }

    // A page never holds more than 100, whatever the limit asked.
    s.send('0:i:1:::1000');
    expect(JSON.parse(payload(await s.next('0:i:'))).index).toHaveLength(25);

    // 25 creations, then 110 edits of one object: 135 changes after `start`.
    for (let i = 1; i <= 110; i++) {
      await s.change(0, { o: 'M', id: 'obj-00', ccid: ccid(), sv: i, v: { n: { o: 'r', v: i } } });
    }
    s.send(`0:cv:${start}`);
    const batches = [JSON.parse(payload(await s.next('0:c:'))), JSON.parse(payload(await s.next('0:c:')))];
    expect(batches.map((b: Change[]) => b.length)).toEqual([100, 35]);
    const all = batches.flat() as Change[];
    expect(all.slice(0, 25).map((c) => c.id)).toEqual(ids);
    expect(all.at(-1)).toMatchObject({ id: 'obj-00', sv: 110, ev: 111 });
    // The last change's cv has nothing after it; a cv from elsewhere is unknown.
    s.send(`0:cv:${all.at(-1)!.cv as string}`);
    for (const unknown of ['nonsense', `${start}99999`, 'ffffffffffffffff-1', '']) {
      s.send(`0:cv:${unknown}`);
      expect(await s.next('0:cv:')).toBe('0:cv:?');
    }
    expect(s.received.filter((m) => m.startsWith('0:c:'))).toEqual([]);
    // Old versions beyond the kept 200 are not needed here, but version 1 is still kept.
    s.send('0:e:obj-00.1');
    expect(JSON.parse((await s.next('0:e:')).split('\n')[1])).toEqual({ data: { n: 'obj-00' }, version: 1 });
    await s.close();
  });
});

describe('publishing', () => {
  test('a note tagged published gets a key from the server and a public page until unpublished or trashed', async () => {
    const s = await connect(alice);
    const other = await connect(alice);
    const note = { content: '# Shopping\n\n- [x] milk\n\n<script>alert(1)</script>\n\n**bold**', tags: [], systemTags: ['markdown'], publishURL: '', deleted: false };
    const v: Record<string, unknown> = {};
    for (const [k, val] of Object.entries(note)) v[k] = { o: '+', v: val };
    await s.change(0, { o: 'M', id: 'pub', ccid: ccid(), v });
    const c = ccid();
    s.send(`0:c:${JSON.stringify({ o: 'M', id: 'pub', ccid: c, sv: 1, v: { systemTags: { o: 'r', v: ['markdown', 'published'] } } })}`);
    await s.next((m) => m.includes(c));
    // The acknowledgement and the server's own follow-up change arrive together, in order.
    const both = JSON.parse(payload(await other.next((m) => m.includes(c)))) as Change[];
    expect(both.map((x) => [x.sv, x.ev, x.ccids])).toEqual([[1, 2, [c]], [2, 3, []]]);
    expect(Object.keys(both[1].v as object)).toEqual(['publishURL']);
    other.send('0:e:pub.3');
    const key = JSON.parse((await other.next('0:e:')).split('\n')[1]).data.publishURL as string;
    expect(key).toMatch(/^[0-9a-f]{32}$/);

    const page = await fetch(`${server.url}/p/${key}`);
    expect(page.status).toBe(200);
    const html = await page.text();
    expect(html).toContain('<h1>Shopping</h1>');
    expect(html).toContain('<strong>bold</strong>');
    expect(html).not.toContain('<script>');
    expect((await fetch(`${server.url}/p/${'0'.repeat(32)}`)).status).toBe(404);

    // Plain notes are shown as escaped text.
    await s.change(0, { o: 'M', id: 'pub', ccid: ccid(), sv: 3, v: { systemTags: { o: 'r', v: ['published'] } } });
    const plain = await (await fetch(`${server.url}/p/${key}`)).text();
    expect(plain).toContain('&lt;script&gt;alert(1)&lt;/script&gt;');
    expect(plain).toContain('**bold**');

    await s.change(0, { o: 'M', id: 'pub', ccid: ccid(), sv: 4, v: { deleted: { o: 'r', v: true } } });
    expect((await fetch(`${server.url}/p/${key}`)).status).toBe(404);
    await s.change(0, { o: 'M', id: 'pub', ccid: ccid(), sv: 5, v: { deleted: { o: 'r', v: false } } });
    expect((await fetch(`${server.url}/p/${key}`)).status).toBe(200);
    await s.change(0, { o: 'M', id: 'pub', ccid: ccid(), sv: 6, v: { systemTags: { o: 'r', v: [] } } });
    expect((await fetch(`${server.url}/p/${key}`)).status).toBe(404);
    // Publishing again reuses the key the note already has.
    const again = await s.change(0, { o: 'M', id: 'pub', ccid: ccid(), sv: 7, v: { systemTags: { o: 'r', v: ['published'] } } });
    expect(again[0].ev).toBe(8);
    expect((await fetch(`${server.url}/p/${key}`)).status).toBe(200);
    await s.change(0, { o: '-', id: 'pub', ccid: ccid() });
    expect((await fetch(`${server.url}/p/${key}`)).status).toBe(404);
    await Promise.all([s.close(), other.close()]);
  });
});
