import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { connect as tcpConnect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { createAccount, startServer, type RunningServer } from './support/server';
import { SyncSocket } from './support/sync-socket';

/** Sends raw bytes and resolves with everything the server wrote before closing. */
function raw(port: number, bytes: string | Buffer): Promise<string> {
  return new Promise((resolve) => {
    let text = '';
    const socket = tcpConnect(port, '127.0.0.1', () => socket.end(bytes));
    socket.setEncoding('latin1');
    socket.on('data', (chunk: string) => (text += chunk));
    socket.on('error', () => resolve(text));
    socket.on('close', () => resolve(text));
    socket.setTimeout(5000, () => socket.destroy());
  });
}
const statusOf = (answer: string) => Number(/^HTTP\/1\.1 (\d{3})/.exec(answer)?.[1] ?? 0);
const get = (port: number, path: string) => raw(port, `GET ${path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);

describe('the interface served from a web root', () => {
  let server: RunningServer;
  let base: string;
  beforeAll(async () => {
    base = mkdtempSync(join(tmpdir(), 'quillet-web-'));
    const root = join(base, 'dist');
    mkdirSync(join(root, 'assets'), { recursive: true });
    writeFileSync(join(root, 'index.html'), '<!doctype html><title>app</title>');
    writeFileSync(join(root, 'assets', 'app.js'), 'console.log(1)');
    writeFileSync(join(base, 'secret.txt'), 'not for you');
    symlinkSync(join(base, 'secret.txt'), join(root, 'leak.txt'));
    // The worst case: the data directory inside the web root.
    server = await startServer({ webRoot: root, dataDir: join(root, 'data') });
    await createAccount(server.url, 'owner', 'secret');
  });
  afterAll(async () => {
    await server?.stop();
    rmSync(base, { recursive: true, force: true });
  });

  test('paths that would leave the web root or reach the data are not found', async () => {
    for (const path of [
      '//etc/passwd',
      '/%2Fetc%2Fpasswd',
      '/assets%2Fapp.js',
      '/../secret.txt',
      '/%2e%2e/secret.txt',
      '/assets/..%2f..%2fsecret.txt',
      '/leak.txt',
      '/data/quillet.db',
      '/data/quillet.db-wal',
      '/data/',
      `/${encodeURIComponent(join(base, 'secret.txt'))}`,
    ]) {
      const answer = await get(server.port, path);
      expect([path, statusOf(answer)]).toEqual([path, 404]);
      expect(answer).not.toContain('not for you');
    }
    expect(statusOf(await get(server.port, '/assets/app.js'))).toBe(200);
  });

  test('the interface carries the same content policy as the desktop host, and is never sniffed', async () => {
    for (const path of ['/', '/assets/app.js']) {
      const res = await fetch(`${server.url}${path}`);
      expect(res.status).toBe(200);
      const policy = res.headers.get('content-security-policy') ?? '';
      expect(policy).toContain("script-src 'self'");
      expect(policy).toContain("frame-ancestors 'none'");
      expect(policy).toContain("object-src 'none'");
      expect(res.headers.get('x-content-type-options')).toBe('nosniff');
    }
    const head = await fetch(`${server.url}/assets/app.js`, { method: 'HEAD' });
    expect(head.headers.get('content-length')).toBe(String('console.log(1)'.length));
  });
});

describe('requests that throw while being read', () => {
  let server: RunningServer;
  beforeAll(async () => {
    server = await startServer();
  });
  afterAll(() => server?.stop());

  test('a huge chunked trailer or header is answered 4xx and the server keeps serving', async () => {
    const chunked = (trailer: string) =>
      `POST /quillet/authorize/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n${trailer}\r\n`;
    for (const [what, request] of [
      ['a 70 KB trailer field', chunked(`X-Big: ${'a'.repeat(70_000)}\r\n`)],
      ['a 200 KB trailer field', chunked(`X-Big: ${'a'.repeat(200_000)}\r\n`)],
      ['many trailer fields', chunked(`X-A: ${'a'.repeat(30_000)}\r\nX-B: ${'b'.repeat(30_000)}\r\n`)],
      ['a 70 KB header field', `GET / HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(70_000)}\r\n\r\n`],
      ['a 70 KB chunk extension', `POST /quillet/authorize/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2;x=${'a'.repeat(70_000)}\r\n{}\r\n0\r\n\r\n`],
    ]) {
      const status = statusOf(await raw(server.port, request));
      expect([what, status >= 400 && status < 500]).toEqual([what, true]);
      const alive = await fetch(`${server.url}/quillet/account/needs-setup/`);
      expect(alive.status).toBe(200);
    }
    expect(server.log()).not.toMatch(/terminate|length_error/);
  });
});

describe('published pages', () => {
  let server: RunningServer;
  beforeAll(async () => {
    server = await startServer();
  });
  afterAll(() => server?.stop());

  test('a long title is cut between characters, and HEAD gives the length GET sends', async () => {
    const { access_token: token } = await createAccount(server.url, 'writer', 'secret');
    const s = await SyncSocket.open(server.url);
    await s.init(0, 'note', token);
    // 1 + 3 × 100 bytes: a cut at 200 bytes would fall inside a character.
    const content = `x${'€'.repeat(100)}\nbody`;
    const note = { content, tags: [], systemTags: ['published'], publishURL: '', deleted: false };
    const v: Record<string, unknown> = {};
    for (const [k, val] of Object.entries(note)) v[k] = { o: '+', v: val };
    await s.change(0, { o: 'M', id: 'long', ccid: 'c-long', v });
    s.send('0:e:long.2');
    const key = JSON.parse((await s.next('0:e:')).split('\n')[1]).data.publishURL as string;
    await s.close();

    const page = await fetch(`${server.url}/p/${key}`);
    const bytes = Buffer.from(await page.arrayBuffer());
    const html = bytes.toString('utf8');
    expect(html).not.toContain('\ufffd');
    expect(/<title>(.*)<\/title>/.exec(html)?.[1]).toBe(`x${'€'.repeat(66)}`);

    const head = await fetch(`${server.url}/p/${key}`, { method: 'HEAD' });
    expect(head.status).toBe(200);
    expect(head.headers.get('content-length')).toBe(String(bytes.length));
    const missing = await fetch(`${server.url}/p/${'0'.repeat(32)}`, { method: 'HEAD' });
    expect(missing.status).toBe(404);
    expect(Number(missing.headers.get('content-length'))).toBeGreaterThan(0);
  });
});
