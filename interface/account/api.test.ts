import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { AccountError, checkNeedsSetup, createAccount, logIn, updateAccount } from './api';

// A real HTTP server on loopback that answers each request with the next
// scripted reply and remembers what it was asked.
interface Reply {
  status: number;
  body?: string;
  type?: string;
}
interface Seen {
  method: string;
  path: string;
  contentType: string | undefined;
  authorization: string | undefined;
  body: string;
}

let server: Server;
let base: string;
let unreachable: string;
let reply: Reply;
let seen: Seen[];

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (chunk: string) => (text += chunk));
    req.on('end', () => resolve(text));
  });
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    seen.push({
      method: req.method!,
      path: req.url!,
      contentType: req.headers['content-type'],
      authorization: req.headers.authorization,
      body: await readBody(req),
    });
    const headers: Record<string, string> = {};
    if (reply.type) headers['content-type'] = reply.type;
    res.writeHead(reply.status, headers).end(reply.body ?? '');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  // A port that was just free: nothing listens there.
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
  unreachable = `http://127.0.0.1:${(probe.address() as AddressInfo).port}`;
  await new Promise((resolve) => probe.close(resolve));
});

afterAll(() => new Promise((resolve) => server.close(resolve)));

beforeEach(() => {
  seen = [];
});

const json = (status: number, value: unknown): Reply => ({ status, body: JSON.stringify(value), type: 'application/json' });

async function outcome<T>(call: () => Promise<T>): Promise<{ ok: T } | { error: string; status: number }> {
  try {
    return { ok: await call() };
  } catch (e) {
    expect(e).toBeInstanceOf(AccountError);
    return { error: (e as AccountError).message, status: (e as AccountError).status };
  }
}

describe('set-up check', () => {
  it.each<[string, Reply | null, { needsSetup: boolean; status: number }]>([
    ['2xx needing set-up', json(200, { needsSetup: true }), { needsSetup: true, status: 200 }],
    ['2xx with a truthy flag', json(200, { needsSetup: 1 }), { needsSetup: true, status: 200 }],
    ['2xx not needing set-up', json(200, { needsSetup: false }), { needsSetup: false, status: 200 }],
    ['401 with a token', json(401, { needsSetup: true, access_token: 'x' }), { needsSetup: false, status: 401 }],
    ['403', json(403, { message: 'set me up' }), { needsSetup: false, status: 403 }],
    ['429 with an empty body', { status: 429 }, { needsSetup: false, status: 429 }],
    ['2xx with a body that is not JSON', { status: 200, body: '<html>hi</html>', type: 'text/html' }, { needsSetup: false, status: 0 }],
    ['unreachable', null, { needsSetup: false, status: 0 }],
  ])('%s', async (_name, answer, expected) => {
    if (answer) reply = answer;
    expect(await checkNeedsSetup(answer ? base : unreachable)).toEqual(expected);
    if (answer) expect(seen).toMatchObject([{ method: 'GET', path: '/quillet/account/needs-setup/' }]);
  });

  it('reaches the account base under a server path', async () => {
    reply = json(200, { needsSetup: false });
    await checkNeedsSetup(`${base}/sub/dir`);
    expect(seen[0].path).toBe('/sub/dir/quillet/account/needs-setup/');
  });
});

describe('create account', () => {
  it.each<[string, Reply | null, unknown]>([
    ['2xx with a token', json(201, { access_token: 'tok', username: 'ann' }), { ok: { access_token: 'tok', username: 'ann' } }],
    ['2xx without a token', json(200, { username: 'ann' }), { error: 'Missing access token.', status: 200 }],
    ['2xx with an empty token', json(200, { access_token: '' }), { error: 'Missing access token.', status: 200 }],
    ['401 with a token', json(401, { access_token: 'tok' }), { error: 'Could not create the account.', status: 401 }],
    ['403 with a message', json(403, { message: 'Sign-up is closed.' }), { error: 'Sign-up is closed.', status: 403 }],
    ['409 with an empty message', json(409, { message: '' }), { error: 'Could not create the account.', status: 409 }],
    ['429 with an empty body', { status: 429 }, { error: 'Could not create the account.', status: 429 }],
    ['2xx with a body that is not JSON', { status: 200, body: 'ok' }, { error: 'Missing access token.', status: 200 }],
    ['unreachable', null, { error: 'Could not create the account.', status: 0 }],
  ])('%s', async (_name, answer, expected) => {
    if (answer) reply = answer;
    expect(await outcome(() => createAccount('ann', 'secret', answer ? base : unreachable))).toEqual(expected);
  });

  it('posts JSON with its content type', async () => {
    reply = json(200, { access_token: 't' });
    await createAccount('ann', 'pä$$', base);
    expect(seen).toEqual([
      { method: 'POST', path: '/quillet/create/', contentType: 'application/json', body: '{"username":"ann","password":"pä$$"}' },
    ]);
  });
});

describe('log in', () => {
  it.each<[string, Reply | null, unknown]>([
    ['2xx with a token', json(200, { access_token: 'tok', username: 'ann' }), { ok: { access_token: 'tok', username: 'ann' } }],
    ['401 with a token (the status is not looked at)', json(401, { access_token: 'tok' }), { ok: { access_token: 'tok' } }],
    ['401 without a token', json(401, { message: 'Wrong' }), { error: 'Failed to authenticate user.', status: 401 }],
    ['2xx without a token', json(200, {}), { error: 'Failed to authenticate user.', status: 200 }],
    ['403', json(403, { message: 'no' }), { error: 'Failed to authenticate user.', status: 403 }],
    ['429 with an empty body', { status: 429 }, { error: 'Failed to authenticate user.', status: 429 }],
    ['429 with the text "too many requests"', { status: 429, body: 'too many requests', type: 'text/plain' }, { error: 'Failed to authenticate user.', status: 429 }],
    ['a body that is not JSON', { status: 200, body: 'access_token=abc' }, { error: 'Failed to authenticate user.', status: 200 }],
    ['unreachable', null, { error: 'Failed to authenticate user.', status: 0 }],
  ])('%s', async (_name, answer, expected) => {
    if (answer) reply = answer;
    expect(await outcome(() => logIn('ann', 'secret', answer ? base : unreachable))).toEqual(expected);
  });

  it('sends the JSON text as plain text to authorize/', async () => {
    reply = json(200, { access_token: 't' });
    await logIn('ann', 'secret', base);
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ method: 'POST', path: '/quillet/authorize/', body: '{"username":"ann","password":"secret"}' });
    expect(seen[0].contentType).toMatch(/^text\/plain;charset=utf-8$/i);
  });
});

describe('update account', () => {
  it.each<[string, Reply | null, unknown]>([
    ['2xx with name and token', json(200, { username: 'bea', access_token: 'new' }), { ok: { username: 'bea', accessToken: 'new' } }],
    ['2xx without a token', json(200, { username: 'bea' }), { error: 'Missing access token.', status: 200 }],
    ['401 with a token', json(401, { access_token: 'x', message: 'Wrong password.' }), { error: 'Wrong password.', status: 401 }],
    ['403 without a message', json(403, {}), { error: 'Could not update the account.', status: 403 }],
    ['429 with an empty body', { status: 429 }, { error: 'Could not update the account.', status: 429 }],
    ['a body that is not JSON', { status: 500, body: 'boom' }, { error: 'Could not update the account.', status: 500 }],
    ['unreachable', null, { error: 'Could not update the account.', status: 0 }],
  ])('%s', async (_name, answer, expected) => {
    if (answer) reply = answer;
    const call = () => updateAccount({ username: 'ann', currentPassword: 'old', newUsername: 'bea' }, answer ? base : unreachable);
    expect(await outcome(call)).toEqual(expected);
  });

  it.each([
    ['name only', { newUsername: 'bea' }, { username: 'ann', currentPassword: 'old', newUsername: 'bea' }],
    ['password only', { newPassword: 'fresh' }, { username: 'ann', currentPassword: 'old', newPassword: 'fresh' }],
    ['unchanged fields are left out', { newUsername: 'ann', newPassword: '' }, { username: 'ann', currentPassword: 'old' }],
  ])('%s', async (_name, change, body) => {
    reply = json(200, { username: 'x', access_token: 't' });
    await updateAccount({ username: 'ann', currentPassword: 'old', ...change }, base);
    expect(seen[0]).toMatchObject({ method: 'POST', path: '/quillet/account/update/', contentType: 'application/json' });
    expect(JSON.parse(seen[0].body)).toEqual(body);
  });

  it('names the device by its token, so that a new password keeps its own session', async () => {
    reply = json(200, { username: 'ann', access_token: 't' });
    await updateAccount({ username: 'ann', currentPassword: 'old', newPassword: 'fresh' }, base, 'device-token');
    await updateAccount({ username: 'ann', currentPassword: 'old', newPassword: 'fresh' }, base, undefined);
    expect(seen.map((s) => s.authorization)).toEqual(['Bearer device-token', undefined]);
  });
});
