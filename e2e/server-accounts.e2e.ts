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

  test('log-in takes a body sent as plain text and compares trimmed, case-sensitive names', async () => {
    const api = `${server.url}/quillet`;
    const ok = await post(`${api}/authorize/`, { username: ' owner', password: 'secret' }, null);
    expect(ok.status).toBe(200);
    const body = await ok.json();
    expect(body.username).toBe('owner');
    expect(typeof body.access_token).toBe('string');

    for (const [username, password] of [
      ['Owner', 'secret'],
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

  test('repeated failures for one name are answered 429 with an empty body, also for the right password', async () => {
    const api = `${server.url}/quillet`;
    // Three failures (the limit given at start; one happened above) block the name.
    const statuses: number[] = [];
    for (let i = 0; i < 3; i++) {
      statuses.push((await post(`${api}/authorize/`, { username: 'owner ', password: `wrong${i}` }, null)).status);
    }
    expect(statuses).toEqual([401, 401, 429]);
    for (const password of ['whatever', 'secret']) {
      const blocked = await post(`${api}/authorize/`, { username: 'owner', password }, null);
      expect(blocked.status).toBe(429);
      expect(await blocked.text()).toBe('');
    }
  });

  test('preflights are answered for any origin, without credentials', async () => {
    const res = await fetch(`${server.url}/quillet/create/`, {
      method: 'OPTIONS',
      headers: { Origin: 'app://quillet', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get('access-control-allow-origin')).toBe('*');
    expect(res.headers.get('access-control-allow-methods')).toContain('POST');
    expect(res.headers.get('access-control-allow-headers')?.toLowerCase()).toContain('content-type');
    expect(res.headers.get('access-control-allow-credentials')).toBeNull();
    const get = await fetch(`${server.url}/quillet/account/needs-setup/`, { headers: { Origin: 'http://elsewhere' } });
    expect(get.headers.get('access-control-allow-origin')).toBe('*');
  });

  test('an address that keeps failing with ever new names is blocked too', async () => {
    const api = `${server.url}/quillet`;
    const statuses: number[] = [];
    for (let i = 0; i < 20; i++) {
      statuses.push((await post(`${api}/authorize/`, { username: `guess${i}`, password: 'x' }, null)).status);
    }
    expect(statuses.slice(0, 5)).toEqual([401, 401, 401, 401, 401]);
    expect(statuses.at(-1)).toBe(429);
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

    const changed = await post(`${api}/account/update/`, { username: 'karl', currentPassword: 'first', newPassword: 'second' });
    expect(changed.status).toBe(200);
    const fresh = (await changed.json()).access_token as string;
    for (const old of [token, other, r.access_token as string]) {
      expect(JSON.parse(await socket.init(2, 'note', old))).toMatchObject({ code: 401 });
    }
    expect(await socket.init(2, 'note', fresh)).toBe('karl');
    expect((await post(`${api}/authorize/`, { username: 'karl', password: 'first' }, null)).status).toBe(401);
    expect((await post(`${api}/authorize/`, { username: 'karl', password: 'second' }, null)).status).toBe(200);
    await socket.close();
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
