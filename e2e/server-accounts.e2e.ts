import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { createAccount, startServer, type RunningServer } from './support/server';
import { SyncSocket } from './support/sync-socket';

const post = (url: string, body: unknown, contentType: string | null = 'application/json') =>
  fetch(url, {
    method: 'POST',
    headers: contentType ? { 'Content-Type': contentType } : {},
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });

describe('accounts with sign-up closed', () => {
  let server: RunningServer;
  beforeAll(async () => {
    server = await startServer({ args: ['--login-attempts', '3'] });
  });
  afterAll(() => server?.stop());

  test('only the first account can be created, and set-up is then done', async () => {
    const api = `${server.url}/quillet`;
    expect(await (await fetch(`${api}/account/needs-setup/`)).json()).toEqual({ needsSetup: true });
    const first = await createAccount(server.url, '  owner ', 'secret');
    expect(first.username).toBe('owner');
    expect(first.access_token.length).toBeGreaterThanOrEqual(64);
    expect(await (await fetch(`${api}/account/needs-setup/`)).json()).toEqual({ needsSetup: false });
    const second = await post(`${api}/create/`, { username: 'other', password: 'secret' });
    expect(second.status).toBe(403);
    expect((await second.json()).message).toMatch(/closed/);
  });

  test('log-in takes a body sent as plain text and finds the account whatever the case of its name', async () => {
    const api = `${server.url}/quillet`;
    for (const username of [' owner', 'OWNER', '\uff2f\uff37\uff2e\uff25\uff32']) {
      const ok = await post(`${api}/authorize/`, { username, password: 'secret' }, null);
      expect(ok.status).toBe(200);
      const body = await ok.json();
      expect(body.username).toBe('owner');
      expect(typeof body.access_token).toBe('string');
    }
    for (const [username, password] of [
      ['owner', 'Secret'],
      ['nobody', 'secret'],
    ]) {
      const bad = await post(`${api}/authorize/`, { username, password }, null);
      expect(bad.status).toBe(401);
      const answer = await bad.json();
      expect(answer.message).toBeTruthy();
      expect(answer.access_token).toBeUndefined();
    }
  });

  test('preflights are answered for any origin, without credentials', async () => {
    const res = await fetch(`${server.url}/quillet/create/`, {
      method: 'OPTIONS',
      headers: { Origin: 'app://quillet', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type, authorization' },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get('access-control-allow-origin')).toBe('*');
    expect(res.headers.get('access-control-allow-methods')).toContain('POST');
    expect(res.headers.get('access-control-allow-headers')?.toLowerCase()).toContain('content-type');
    expect(res.headers.get('access-control-allow-headers')?.toLowerCase()).toContain('authorization');
    expect(res.headers.get('access-control-allow-credentials')).toBeNull();
    const get = await fetch(`${server.url}/quillet/account/needs-setup/`, { headers: { Origin: 'http://elsewhere' } });
    expect(get.headers.get('access-control-allow-origin')).toBe('*');
  });

  test('an address that keeps failing with ever new names must wait too, whatever it claims to forward', async () => {
    const api = `${server.url}/quillet`;
    const statuses: number[] = [];
    // This server trusts no proxy, so the header is no way around the address's count.
    for (let i = 0; i < 20; i++) {
      const res = await fetch(`${api}/authorize/`, {
        method: 'POST',
        headers: { 'X-Forwarded-For': `198.51.100.${i}` },
        body: JSON.stringify({ username: `guess${i}`, password: 'x' }),
      });
      statuses.push(res.status);
    }
    expect(statuses.slice(0, 5)).toEqual([401, 401, 401, 401, 401]);
    expect(statuses.at(-1)).toBe(429);
  });
});

describe('log-in waits behind a trusted proxy', () => {
  let server: RunningServer;
  beforeAll(async () => {
    server = await startServer({ args: ['--login-attempts', '3', '--trusted-proxy', '127.0.0.1'] });
    await createAccount(server.url, 'owner', 'secret');
  });
  afterAll(() => server?.stop());

  const logIn = (from: string, username: string, password: string) =>
    fetch(`${server.url}/quillet/authorize/`, {
      method: 'POST',
      headers: { 'X-Forwarded-For': `6.6.6.6, ${from}` },
      body: JSON.stringify({ username, password }),
    });

  test('strangers failing on a name make them wait, not its owner at an address it used before', async () => {
    expect((await logIn('198.51.100.1', 'owner', 'secret')).status).toBe(200);
    // Sent at once: every attempt counts before its password is checked.
    const flood = await Promise.all(Array.from({ length: 12 }, (_, i) => logIn(`203.0.113.${i}`, 'owner', `guess${i}`)));
    const statuses = flood.map((r) => r.status).sort();
    expect(statuses.filter((s) => s === 401).length).toBeLessThanOrEqual(3);
    expect(statuses.filter((s) => s !== 401)).toEqual(Array(statuses.length - statuses.filter((s) => s === 401).length).fill(429));
    const waiting = flood.find((r) => r.status === 429)!;
    expect(Number(waiting.headers.get('retry-after'))).toBeGreaterThanOrEqual(1);
    expect(await waiting.text()).toBe('');

    // The right password from somewhere new waits like everyone else...
    expect((await logIn('192.0.2.44', 'owner', 'secret')).status).toBe(429);
    // ...but the owner where they signed in before goes straight in, in any case of the name.
    const owner = await logIn('198.51.100.1', 'Owner', 'secret');
    expect(owner.status).toBe(200);
    expect((await owner.json()).username).toBe('owner');
  });
});

describe('accounts with sign-up open', () => {
  let server: RunningServer;
  beforeAll(async () => {
    server = await startServer({ allowSignup: true });
  });
  afterAll(() => server?.stop());

  test.each([
    ['an empty name', { username: '   ', password: 'secret' }, 400],
    ['a short password', { username: 'sam', password: 'abc' }, 400],
    ['a missing password', { username: 'sam' }, 400],
    ['a body that is not JSON', 'username=sam', 400],
  ])('creating an account with %s is refused', async (_, body, status) => {
    const res = await post(`${server.url}/quillet/create/`, body);
    expect(res.status).toBe(status);
    expect((await res.json()).message).toBeTruthy();
  });

  test('a taken name is refused with 409; anyone may sign up', async () => {
    await createAccount(server.url, 'ann', 'secret');
    await createAccount(server.url, 'ann2', 'secret');
    const again = await post(`${server.url}/quillet/create/`, { username: ' ann ', password: 'other' });
    expect(again.status).toBe(409);
  });

  test('an update renames keeping the data, and a new password revokes every other token', async () => {
    const api = `${server.url}/quillet`;
    const { access_token: token } = await createAccount(server.url, 'carl', 'first');
    const other = (await (await post(`${api}/authorize/`, { username: 'carl', password: 'first' }, null)).json())
      .access_token as string;

    const socket = await SyncSocket.open(server.url);
    expect(await socket.init(0, 'note', token)).toBe('carl');
    await socket.change(0, { o: 'M', id: 'n1', ccid: 'c1', v: { content: { o: '+', v: 'kept' } } });

    const wrong = await post(`${api}/account/update/`, { username: 'carl', currentPassword: 'nope', newUsername: 'x' });
    expect(wrong.status).toBe(401);
    const missing = await post(`${api}/account/update/`, { username: 'carl', newUsername: 'x' });
    expect(missing.status).toBe(400);
    const taken = await post(`${api}/account/update/`, { username: 'carl', currentPassword: 'first', newUsername: 'ann' });
    expect(taken.status).toBe(409);

    const renamed = await post(`${api}/account/update/`, { username: 'carl', currentPassword: 'first', newUsername: ' karl ' });
    expect(renamed.status).toBe(200);
    const r = await renamed.json();
    expect(r.username).toBe('karl');
    // A rename alone leaves the old tokens valid; the account name follows.
    expect(await socket.init(1, 'note', other)).toBe('karl');
    socket.send('1:i:1:::10');
    const page = JSON.parse((await socket.next('1:i:')).slice(4));
    expect(page.index).toEqual([{ id: 'n1', v: 1, d: { content: 'kept' } }]);

    // The device asking names itself by its token: its connection stays, the other device's ends.
    const elsewhere = await SyncSocket.open(server.url);
    expect(await elsewhere.init(0, 'note', other)).toBe('karl');
    const changed = await fetch(`${api}/account/update/`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ username: 'karl', currentPassword: 'first', newPassword: 'second' }),
    });
    expect(changed.status).toBe(200);
    const fresh = (await changed.json()).access_token as string;
    await elsewhere.closed();
    const kept = await socket.change(0, { o: 'M', id: 'n2', ccid: 'c2', v: { content: { o: '+', v: 'still here' } } });
    expect(kept[0]).toMatchObject({ ev: 1 });
    for (const old of [token, other, r.access_token as string]) {
      expect(JSON.parse(await socket.init(2, 'note', old))).toMatchObject({ code: 401 });
    }
    expect(await socket.init(2, 'note', fresh)).toBe('karl');
    expect((await post(`${api}/authorize/`, { username: 'karl', password: 'first' }, null)).status).toBe(401);
    expect((await post(`${api}/authorize/`, { username: 'karl', password: 'second' }, null)).status).toBe(200);

    // Without a token every connection of the account ends.
    const again = await post(`${api}/account/update/`, { username: 'karl', currentPassword: 'second', newPassword: 'third' });
    expect(again.status).toBe(200);
    await socket.closed();
  });

  test('names are kept in one written form, look-alikes of a taken name are refused, JSON-like names too', async () => {
    const api = `${server.url}/quillet`;
    const made = await createAccount(server.url, '\u3000Jose\u0301 Lee\u00a0', 'secret');
    expect(made.username).toBe('Jos\u00e9 Lee');
    for (const [username, status] of [
      ['jos\u00e9 lee', 409],
      ['JOSE\u0301  LEE', 409],
      ['\uff2a\uff4f\uff53\u00e9 Lee', 409],
      ['Jos\u00e9\u00a0Lee', 400],
      ['Jos\u00e9\u200b Lee', 400],
      ['\u202eJos\u00e9 Lee', 400],
      ['Jos\u00e9\u0007 Lee', 400],
      ['42', 400],
      ['true', 400],
      ['null', 400],
      ['"quoted"', 400],
      ['{}', 400],
      ['[]', 400],
    ] as const) {
      const res = await post(`${api}/create/`, { username, password: 'secret' });
      expect([username, res.status]).toEqual([username, status]);
      expect((await res.json()).message).toBeTruthy();
    }
    const login = await post(`${api}/authorize/`, { username: 'JOS\u00c9 LEE', password: 'secret' }, null);
    expect((await login.json()).username).toBe('Jos\u00e9 Lee');
    const renamed = await post(`${api}/account/update/`, { username: 'jos\u00e9 lee', currentPassword: 'secret', newUsername: 'null' });
    expect(renamed.status).toBe(400);
  });
});

describe('static files and shutdown', () => {
  test('the web root is served at / without leaving it, and SIGTERM ends the process cleanly', async () => {
    const root = mkdtempSync(join(tmpdir(), 'quillet-web-'));
    writeFileSync(join(root, 'index.html'), '<!doctype html><title>app</title>');
    writeFileSync(join(root, 'app.js'), 'console.log(1)');
    const server = await startServer({ webRoot: root });
    try {
      const index = await fetch(`${server.url}/`);
      expect(index.status).toBe(200);
      expect(index.headers.get('content-type')).toContain('text/html');
      expect(await index.text()).toContain('<title>app</title>');
      const script = await fetch(`${server.url}/app.js`);
      expect(script.headers.get('content-type')).toContain('javascript');
      for (const path of ['/../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/missing.js']) {
        expect((await fetch(`${server.url}${path}`)).status).toBe(404);
      }
    } finally {
      await server.stop();
      rmSync(root, { recursive: true, force: true });
    }
    expect(await server.exited).toEqual({ code: 0, signal: null });
  });
});
