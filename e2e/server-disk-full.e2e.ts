import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface, type Interface } from 'node:readline';
import { afterAll, expect, test } from 'vitest';
import { createAccount, serverBinary } from './support/server';
import { SyncSocket } from './support/sync-socket';

// The server runs on a small tmpfs of its own, mounted in a private mount
// namespace (unshare), beside a ballast file that the test grows and removes
// through the shell that holds the namespace.
const mountPoint = mkdtempSync(join(tmpdir(), 'quillet-full-'));
const script = `
set -e
mount -t tmpfs -o size=16m tmpfs "$1"
"$2" --listen 127.0.0.1:0 --data-dir "$1/data" --allow-signup --password-hashing minimum --log-level info &
while read -r command argument; do
  case "$command" in
    fill) dd if=/dev/zero of="$1/ballast" bs=64k 2>/dev/null || true
          truncate -s -"$argument"K "$1/ballast"; echo "done fill";;
    free) rm -f "$1/ballast"; echo "done free";;
  esac
done
kill $!
wait
`;

let shell: ChildProcess | undefined;
afterAll(() => {
  shell?.kill('SIGKILL');
  rmSync(mountPoint, { recursive: true, force: true });
});

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

test('a full disk refuses changes and accounts with clear errors, and everything works again once space returns', async () => {
  shell = spawn('unshare', ['-rm', 'sh', '-c', script, 'sh', mountPoint, serverBinary], { stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  shell.stderr!.setEncoding('utf8').on('data', (chunk: string) => (log += chunk));
  const lines: Interface = createInterface({ input: shell.stdout! });
  const waiting: ((line: string) => boolean)[] = [];
  lines.on('line', (line) => {
    const i = waiting.findIndex((w) => w(line));
    if (i >= 0) waiting.splice(i, 1);
  });
  const line = (pattern: RegExp) =>
    new Promise<RegExpExecArray>((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`no line ${pattern}; log:\n${log}`)), 15000);
      waiting.push((text) => {
        const m = pattern.exec(text);
        if (m) {
          clearTimeout(timer);
          done(m);
        }
        return m !== null;
      });
    });
  const command = async (text: string) => {
    const done = line(new RegExp(`^done ${text.split(' ')[0]}$`));
    shell!.stdin!.write(`${text}\n`);
    await done;
  };

  const port = Number((await line(/^quillet-server listening on http:\/\/127\.0\.0\.1:(\d+)$/))[1]);
  const url = `http://127.0.0.1:${port}`;
  const { access_token: token } = await createAccount(url, 'writer', 'secret');
  const s = await SyncSocket.open(url);
  expect(await s.init(0, 'note', token)).toBe('writer');
  await sleep(500);

  // Room for this change in the write-ahead log, but not for copying it into
  // the database file as well: the checkpoint fails and takes what is left.
  await command('fill 1200');
  const first = await s.change(0, { o: 'M', id: 'first', ccid: 'first', v: { content: { o: '+', v: 'a'.repeat(400_000) } } });
  expect(first[0]).toMatchObject({ ev: 1 });
  await sleep(600);

  const refused = await fetch(`${url}/quillet/create/`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'second', password: 'secret' }),
  });
  expect(refused.status).toBe(503);
  expect((await refused.json()).message).toMatch(/could not store/);

  const big = { o: 'M', id: 'big', ccid: 'big-1', v: { content: { o: '+', v: 'b'.repeat(1_000_000) } } };
  expect(await s.change(0, big)).toEqual([{ id: 'big', ccids: ['big-1'], error: 503 }]);
  const again = { ...big, ccid: 'big-2' };
  expect((await s.change(0, again))[0]).toMatchObject({ error: 503 });
  // The connection is still there.
  s.send('h:5');
  expect(await s.next('h:')).toBe('h:5');

  await command('free');
  await sleep(600);
  expect(log).toMatch(/background checkpoints work again/);
  // The refused change, sent again, is taken; so is the account.
  expect((await s.change(0, big))[0]).toMatchObject({ id: 'big', ev: 1, ccids: ['big-1'] });
  expect((await createAccount(url, 'second', 'secret')).username).toBe('second');
  s.send('0:e:big.1');
  expect(JSON.parse((await s.next('0:e:', 10000)).split('\n')[1]).data.content).toHaveLength(1_000_000);
  await s.close();

  // Each failing condition was logged once, however many times it failed, and its end once.
  const count = (pattern: RegExp) => log.split('\n').filter((l) => pattern.test(l)).length;
  expect(count(/writing to the database failed/)).toBe(1);
  expect(count(/writing to the database works again/)).toBe(1);
  expect(count(/background checkpoint failed/)).toBe(1);
  expect(count(/background checkpoints work again/)).toBe(1);

  shell.stdin!.end();
  await new Promise((done) => shell!.once('exit', done));
  shell = undefined;
});
