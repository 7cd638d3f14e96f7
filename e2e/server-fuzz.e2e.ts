import { connect as tcpConnect } from 'node:net';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { createAccount, startServer, type RunningServer } from './support/server';
import { SyncSocket } from './support/sync-socket';

// Seeded, so a run can be replayed; QUILLET_FUZZ_SEED=<n> explores others.
// Channel 0 stays authenticated throughout, so changes reach the apply path.
const seed = Number(process.env.QUILLET_FUZZ_SEED ?? 20261214);
function mulberry32(a: number) {
  return () => {
    a |= 0;
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const rand = mulberry32(seed);
const int = (n: number) => Math.floor(rand() * n);
const pick = <T>(xs: readonly T[]): T => xs[int(xs.length)];

const strings = ['', 'a', 'abc', '🚀x', '\u0000', '%', '%ZZ', '\ud800', 'x'.repeat(300), ':', '\n', '.', '..'];
const deltas = ['=1', '-1', '+a', '=3\t+x', '=0', '=-1', '+%', '+%E2%82', '=99999999999999999999', 'q1', '', '=1\t=1', '+%F0%9F%9A%80'];
const codes = ['+', '-', 'r', 'I', 'L', 'O', 'd', 'x', '', 7, null];

function value(depth: number): unknown {
  switch (int(depth > 3 ? 5 : 8)) {
    case 0: return pick(strings);
    case 1: return pick([0, -1, 1.5, 1e308, -0, 2 ** 63, Number.MAX_SAFE_INTEGER]);
    case 2: return pick([true, false, null]);
    case 3: return pick(deltas);
    case 4: return {};
    case 5: return Array.from({ length: int(4) }, () => value(depth + 1));
    case 6: return diff(depth + 1);
    default: return Object.fromEntries(Array.from({ length: int(4) }, () => [pick(strings), value(depth + 1)]));
  }
}

function diff(depth = 0): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (let i = int(4); i >= 0; i--) {
    const o = pick(codes);
    const op: Record<string, unknown> = rand() < 0.9 ? { o } : {};
    if (rand() < 0.85) op.v = o === 'd' ? pick(deltas) : o === 'O' || o === 'L' ? (rand() < 0.5 ? diff(depth + 1) : { [String(int(5))]: { o: pick(codes), v: value(depth + 1) } }) : value(depth + 1);
    out[pick(['content', 'tags', 'n', 'x', '0', '1', ...strings])] = rand() < 0.95 ? op : value(depth);
  }
  return out;
}

function change(): unknown {
  const c: Record<string, unknown> = {};
  if (rand() < 0.95) c.o = pick(['M', 'M', 'M', '-', 'x', 1, null]);
  if (rand() < 0.95) c.id = rand() < 0.8 ? `f${int(6)}` : value(2);
  if (rand() < 0.95) c.ccid = rand() < 0.9 ? `fz-${int(1e9)}` : value(2);
  if (rand() < 0.9) c.v = rand() < 0.9 ? diff() : value(1);
  if (rand() < 0.5) c.sv = pick([1, 2, 3, 0, -1, 1.5, '1', null, 2 ** 62, 1e300]);
  if (rand() < 0.1) c.d = rand() < 0.5 ? { key: 'f1', version: int(5), data: value(1) } : value(1);
  return rand() < 0.05 ? [c] : c;
}

function frame(token: string): string | Buffer {
  const channel = pick(['0', '0', '0', '1', '7', '-1', '99999999999999999999', '', 'h', 'x', '0x1']);
  switch (int(12)) {
    case 0: return Buffer.from(Array.from({ length: int(64) }, () => int(256)));
    case 1: return Array.from({ length: int(40) }, () => String.fromCharCode(int(0x3000))).join('');
    case 2: return `${pick(['1', '2', '7', 'x', ''])}:init:${JSON.stringify({ name: pick(['note', 'tag', '', 'a b', value(1)]), token: rand() < 0.7 ? token : value(1), app_id: pick(['quillet', 'x', value(1)]) })}`;
    case 3: return `${channel}:i:${pick(['1', '0', '', 'x'])}:${pick(['', 'garbage', 'ab~zz', `${int(1e6)}-1~6631`, '::'])}::${pick(['10', '-5', '0', 'x', '', '100000000000000000000'])}`;
    case 4: return `${channel}:cv:${pick(['', '?', 'x-1', '-1', '0-0', 'ffffffffffffffff-99999999999999999999', value(0)])}`;
    case 5: return `${channel}:e:${pick(['f1', 'f2', '', '.', 'x.y'])}.${pick(['1', '0', '-3', 'x', '', '99999999999999999999', '1\n2'])}`;
    case 6: return `h:${pick(['', '1', 'x', '99999999999999999999999', '\n'])}`;
    case 7: return `${channel}:${pick(channel === '0' ? ['c', 'o', 'zz', ''] : ['c', 'o', 'zz', '', 'init'])}:${Array.from({ length: int(30) }, () => pick(['{', '}', '[', ']', '"', ':', ',', '1', 'null', '\\'])).join('')}`;
    case 8: return `0:c:${'['.repeat(5000 + int(50000))}`;
    default: return `0:c:${JSON.stringify(change())}`;
  }
}

let server: RunningServer;
let token: string;
beforeAll(async () => {
  server = await startServer({ allowSignup: true, args: ['--max-message-size', '200000'] });
  token = (await createAccount(server.url, 'fuzz', 'secret')).access_token;
});
afterAll(() => server?.stop());

async function stillServing() {
  const s = await SyncSocket.open(server.url);
  s.send('h:41');
  expect(await s.next('h:')).toBe('h:41');
  expect(await s.init(0, 'note', token)).toBe('fuzz');
  const ccid = `check-${int(1e12)}`;
  const reply = await s.change(0, { o: 'M', id: `check-${ccid}`, ccid, v: { n: { o: '+', v: 1 } } });
  expect(reply[0]).toMatchObject({ ev: 1, ccids: [ccid] });
  await s.close();
}

test(`fuzzed WebSocket frames never bring the server down (seed ${seed})`, async () => {
  const replies = { applied: 0, rejected: 0 };
  for (let round = 0; round < 6; round++) {
    const sockets = await Promise.all(Array.from({ length: 4 }, () => SyncSocket.open(server.url)));
    await Promise.all(sockets.map((s) => s.init(0, 'note', token)));
    for (let i = 0; i < 400; i++) {
      const s = pick(sockets);
      if (s.ws.readyState === s.ws.OPEN) s.ws.send(frame(token));
    }
    // An oversized frame costs its sender the connection, nothing more.
    if (round === 3) sockets[0].ws.send('0:c:' + 'x'.repeat(500_000));
    await Promise.all(sockets.map((s) => (s.ws.readyState === s.ws.OPEN ? s.close() : s.closed())));
    for (const m of sockets.flatMap((s) => s.received)) {
      if (m.startsWith('0:c:') && m.includes('"ev":')) replies.applied++;
      if (m.startsWith('0:c:') && m.includes('"error":')) replies.rejected++;
    }
    await stillServing();
  }
  // The frames reach both the apply path and the rejections, not just the parser.
  expect(replies.applied).toBeGreaterThan(0);
  expect(replies.rejected).toBeGreaterThan(0);
  expect(server.log()).not.toMatch(/critical|terminate|Assertion/i);
}, 60_000);

test(`broken HTTP and WebSocket framing on raw sockets never bring the server down (seed ${seed})`, async () => {
  const sends: Buffer[] = [
    Buffer.from('GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n'),
    Buffer.from('POST /quillet/create/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n'),
    Buffer.from(`POST /quillet/authorize/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n${'{'.repeat(100000)}`),
    Buffer.from('\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03'),
    Buffer.from(`GET /${'a'.repeat(20000)} HTTP/1.1\r\n\r\n`),
  ];
  const upgrade =
    'GET /sock/1/quillet/websocket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n';
  for (let i = 0; i < 40; i++) {
    // After a proper upgrade: frames with random headers (bad opcodes, unmasked, huge lengths, bad UTF-8).
    const bytes = Buffer.from(Array.from({ length: 2 + int(40) }, () => int(256)));
    if (rand() < 0.5) bytes[0] = 0x81; // FIN + text
    sends.push(Buffer.concat([Buffer.from(upgrade), bytes]));
  }
  for (let i = 0; i < 20; i++) sends.push(Buffer.from(Array.from({ length: int(400) }, () => int(256))));
  await Promise.all(
    sends.map(
      (bytes) =>
        new Promise<void>((resolve) => {
          const socket = tcpConnect(server.port, '127.0.0.1', () => socket.end(bytes));
          socket.on('data', () => undefined);
          socket.on('error', () => resolve());
          socket.on('close', () => resolve());
          socket.setTimeout(3000, () => socket.destroy());
        }),
    ),
  );
  await stillServing();
});
