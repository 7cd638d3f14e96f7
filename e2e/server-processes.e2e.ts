import { afterAll, beforeAll, expect, test } from 'vitest';
import { newDatabase } from './support/postgres';
import { createAccount, startServer, type RunningServer } from './support/server';
import { SyncSocket } from './support/sync-socket';

// Two server processes sharing one PostgreSQL database, as behind a proxy
// that sends each connection to either.
type Change = { id: string; ev: number; sv?: number; cv: string; ccids: string[]; error?: number };

const database = newDatabase();
let one: RunningServer;
let two: RunningServer;
let token: string;
let counter = 0;
const ccid = (what: string) => `${what}-${++counter}`;
const records = (message: string) => JSON.parse(message.slice(message.indexOf(':c:') + 3)) as Change[];

beforeAll(async () => {
  [one, two] = await Promise.all([startServer({ database, allowSignup: true }), startServer({ database, allowSignup: true })]);
  // An account made through one process signs in through the other.
  token = (await createAccount(one.url, 'shared', 'secret')).access_token;
});
afterAll(async () => {
  await Promise.all([one?.stop(), two?.stop()]);
});

async function connect(server: RunningServer): Promise<SyncSocket> {
  const s = await SyncSocket.open(server.url);
  expect(await s.init(0, 'note', token)).toBe('shared');
  return s;
}

async function index(s: SyncSocket): Promise<unknown> {
  s.send('0:i:1:::100');
  return JSON.parse((await s.next('0:i:')).slice(4));
}

test('a change made through one process reaches a client of the other', async () => {
  const [a, b] = await Promise.all([connect(one), connect(two)]);
  const id = ccid('reach');
  const acked = await a.change(0, { o: 'M', id: 'reach', ccid: id, v: { content: { o: '+', v: 'hello' } } });
  const heard = records(await b.next((m) => m.includes(id)));
  expect(heard).toEqual(acked);
  await Promise.all([a.close(), b.close()]);
});

test('concurrent edits of one note through both processes converge with both words, in one order everywhere', async () => {
  const [a, b] = await Promise.all([connect(one), connect(two)]);
  const base = ccid('base');
  await a.change(0, { o: 'M', id: 'both', ccid: base, v: { content: { o: '+', v: 'start' } } });
  await b.next((m) => m.includes(base));
  const [left, right] = [ccid('left'), ccid('right')];
  // Both made from version 1, sent at once, one to each process.
  a.send(`0:c:${JSON.stringify({ o: 'M', id: 'both', ccid: left, sv: 1, v: { content: { o: 'd', v: '=5\t+ alpha' } } })}`);
  b.send(`0:c:${JSON.stringify({ o: 'M', id: 'both', ccid: right, sv: 1, v: { content: { o: 'd', v: '=5\t+ beta' } } })}`);
  const seen = async (s: SyncSocket) => {
    const got = [...records(await s.next((m) => m.includes(left) || m.includes(right)))];
    if (got.length < 2) got.push(...records(await s.next((m) => m.includes(got[0].ccids[0] === left ? right : left))));
    return got;
  };
  const [byA, byB] = await Promise.all([seen(a), seen(b)]);
  expect(byA.map((c) => c.error)).toEqual([undefined, undefined]);
  // Both clients hear the two changes in the same order, the second rebased on the first.
  expect(byB).toEqual(byA);
  expect(byA.map((c) => [c.sv, c.ev])).toEqual([
    [1, 2],
    [2, 3],
  ]);
  const [fromOne, fromTwo] = (await Promise.all([index(a), index(b)])) as { index: { id: string; d: { content: string } }[] }[];
  const content = fromOne.index.find((e) => e.id === 'both')!.d.content;
  expect(content).toMatch(/^start( alpha beta| beta alpha)$/);
  expect(fromTwo).toEqual(fromOne);
  await Promise.all([a.close(), b.close()]);
});

test('an index and a catch-up through either process are identical', async () => {
  const [a, b] = await Promise.all([connect(one), connect(two)]);
  const start = ((await index(a)) as { current: string }).current;
  for (let i = 0; i < 6; i++) {
    const s = i % 2 ? a : b;
    await s.change(0, { o: 'M', id: `page-${i}`, ccid: ccid('page'), v: { content: { o: '+', v: `note ${i}` } } });
  }
  // The last change was made through `a`, which had heard the others by then;
  // once `b` has heard it too, both have heard everything.
  await b.next((m) => m.includes('"page-5"'));
  a.received.length = 0;
  b.received.length = 0;
  expect(await index(b)).toEqual(await index(a));
  a.send(`0:cv:${start}`);
  b.send(`0:cv:${start}`);
  const [caughtA, caughtB] = await Promise.all([a.next('0:c:'), b.next('0:c:')]);
  expect(records(caughtA).map((c) => c.id)).toEqual(['page-0', 'page-1', 'page-2', 'page-3', 'page-4', 'page-5']);
  expect(caughtB).toBe(caughtA);
  await Promise.all([a.close(), b.close()]);
});

test("a new password set through one process ends the other devices' sockets on the other, not the asking one's", async () => {
  const { access_token: mine } = await createAccount(one.url, 'mover', 'first');
  const signIn = await fetch(`${one.url}/quillet/authorize/`, { method: 'POST', body: JSON.stringify({ username: 'mover', password: 'first' }) });
  const theirs = ((await signIn.json()) as { access_token: string }).access_token;
  const [kept, ended] = await Promise.all([SyncSocket.open(two.url), SyncSocket.open(two.url)]);
  expect(await kept.init(0, 'note', mine)).toBe('mover');
  expect(await ended.init(0, 'note', theirs)).toBe('mover');
  const changed = await fetch(`${one.url}/quillet/account/update/`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${mine}` },
    body: JSON.stringify({ username: 'mover', currentPassword: 'first', newPassword: 'second' }),
  });
  expect(changed.status).toBe(200);
  await ended.closed();
  const id = ccid('still');
  expect((await kept.change(0, { o: 'M', id: 'still', ccid: id, v: { content: { o: '+', v: 'here' } } }))[0]).toMatchObject({ ev: 1 });
  await kept.close();
});

const post = (server: RunningServer, path: string, body: unknown) =>
  fetch(`${server.url}/quillet/${path}/`, { method: 'POST', body: JSON.stringify(body) });

test('failed log-ins spread over both processes wait as they would on one', async () => {
  await createAccount(one.url, 'guarded', 'right');
  // Ten free failures per name (the default), taken turn about.
  for (let i = 0; i < 10; i++) {
    const res = await post(i % 2 ? two : one, 'authorize', { username: 'guarded', password: `wrong${i}` });
    expect(res.status, `attempt ${i}`).toBe(401);
  }
  for (const server of [one, two]) {
    const res = await post(server, 'authorize', { username: 'Guarded', password: 'right' });
    expect(res.status).toBe(429);
    expect(Number(res.headers.get('retry-after'))).toBeGreaterThanOrEqual(1);
  }
});

test('a name and a look-alike of it created through both processes at once make one account, and the other hears it is taken', async () => {
  const names = ['twin', 'triplet', 'quad', 'quint', 'sext'];
  // The same name through one, a look-alike through the other.
  const spelt = (name: string, k: number) => (k ? name.toUpperCase() : name);
  const answers = await Promise.all(
    names.flatMap((name) => [one, two].map((server, k) => post(server, 'create', { username: spelt(name, k), password: `secret${k}` }))),
  );
  const bodies = await Promise.all(answers.map((res) => res.json() as Promise<{ message?: string; access_token?: string }>));
  for (let n = 0; n < names.length; n++) {
    const pair = [0, 1].map((k) => ({ status: answers[2 * n + k].status, body: bodies[2 * n + k] }));
    expect(pair.map((p) => p.status).sort(), names[n]).toEqual([200, 409]);
    expect(pair.find((p) => p.status === 409)!.body.message).toBe('That username is already taken.');
    // The winner's password signs in through either process.
    const password = `secret${pair.findIndex((p) => p.status === 200)}`;
    for (const server of [one, two]) {
      expect((await post(server, 'authorize', { username: names[n], password })).status).toBe(200);
    }
  }
});

test('with sign-up closed, first accounts asked of both processes at once make only one', async () => {
  const closed = newDatabase();
  const pair = await Promise.all([startServer({ database: closed }), startServer({ database: closed })]);
  try {
    const answers = await Promise.all(pair.map((server, k) => post(server, 'create', { username: `first${k}`, password: 'secret' })));
    expect(answers.map((res) => res.status).sort()).toEqual([200, 403]);
  } finally {
    await Promise.all(pair.map((server) => server.stop()));
  }
});

test('killing one process under load loses no acknowledged change, and the other keeps serving', async () => {
  const acked = new Map<string, number>();
  const sockets = await Promise.all(Array.from({ length: 6 }, (_, k) => connect(k % 2 ? two : one)));
  let count = 0;
  const ended = sockets.map(
    (s, k) =>
      new Promise<void>((resolve) => {
        const ids = Array.from({ length: 4 }, (_, j) => `load-${k}-${j}`);
        const send = (id: string, version: number) => {
          const v = { n: { o: version ? 'r' : '+', v: version + 1 } };
          s.send(`0:c:${JSON.stringify(version ? { o: 'M', id, ccid: `${id}-${version + 1}`, sv: version, v } : { o: 'M', id, ccid: `${id}-1`, v })}`);
        };
        s.ws.on('message', (data) => {
          const text = data.toString();
          if (!text.startsWith('0:c:')) return;
          for (const change of records(text)) {
            if (!ids.includes(change.id)) continue;
            if (change.error) throw new Error(`change rejected: ${text}`);
            acked.set(change.id, Math.max(acked.get(change.id) ?? 0, change.ev));
            count++;
            if (change.ev < 1000) send(change.id, change.ev);
          }
        });
        s.ws.on('close', () => resolve());
        for (const id of ids) send(id, 0);
      }),
  );
  while (count < 300) await new Promise((r) => setTimeout(r, 5));
  one.kill();
  expect((await one.exited).signal).toBe('SIGKILL');
  await Promise.all(ended.filter((_, k) => k % 2 === 0));
  // The survivor's own clients carry on.
  const before = count;
  while (count < before + 100) await new Promise((r) => setTimeout(r, 5));
  await Promise.all(sockets.filter((_, k) => k % 2).map((s) => s.close()));

  const s = await connect(two);
  const { index: entries } = (await index(s)) as { index: { id: string; v: number; d: { n: number } }[] };
  const byId = new Map(entries.map((e) => [e.id, e]));
  for (const [id, version] of acked) {
    expect(byId.get(id)?.v, id).toBeGreaterThanOrEqual(version);
    expect(byId.get(id)!.d.n, id).toBe(byId.get(id)!.v);
  }
  await s.close();
});
