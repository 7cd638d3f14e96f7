import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { createAccount, startServer, type RunningServer } from './support/server';
import { SyncSocket } from './support/sync-socket';

const dataDir = mkdtempSync(join(tmpdir(), 'quillet-durability-'));
let server: RunningServer | undefined;
afterAll(async () => {
  await server?.stop();
  rmSync(dataDir, { recursive: true, force: true });
});

interface Acked {
  version: number;
  cv: string;
}

/**
 * Keeps `connections` sockets busy, each editing its own notes one change in
 * flight per note, until the socket closes. Records every acknowledgement.
 */
async function burst(url: string, token: string, round: number, start: Map<string, number>, acked: Map<string, Acked>) {
  const sockets = await Promise.all(Array.from({ length: 6 }, () => SyncSocket.open(url)));
  await Promise.all(sockets.map((s) => s.init(0, 'note', token)));
  let count = 0;
  const done = sockets.map(
    (s, k) =>
      new Promise<void>((resolve) => {
        const ids = Array.from({ length: 5 }, (_, j) => `note-${k}-${j}`);
        const send = (id: string, version: number) => {
          const ccid = `${id}-r${round}-v${version + 1}`;
          const v = { n: { o: version ? 'r' : '+', v: version + 1 } };
          s.send(`0:c:${JSON.stringify(version ? { o: 'M', id, ccid, sv: version, v } : { o: 'M', id, ccid, v })}`);
        };
        s.ws.on('message', (data) => {
          const text = data.toString();
          if (!text.startsWith('0:c:')) return;
          for (const change of JSON.parse(text.slice(4)) as { id: string; ev: number; cv: string; error?: number; ccids: string[] }[]) {
            if (change.error) throw new Error(`change rejected: ${text}`);
            if (!ids.includes(change.id)) continue;
            acked.set(change.id, { version: change.ev, cv: change.cv });
            count++;
            send(change.id, change.ev);
          }
        });
        s.ws.on('close', () => resolve());
        for (const id of ids) send(id, start.get(id) ?? 0);
      }),
  );
  return { sockets, done, count: () => count };
}

test('killing the server during a burst of changes loses no acknowledged change, and neither does stopping it', async () => {
  server = await startServer({ dataDir });
  const { access_token: token } = await createAccount(server.url, 'durable', 'secret');
  const acked = new Map<string, Acked>();
  const stored = new Map<string, number>();

  // Two rounds end in SIGKILL, the last in SIGTERM (which must also end cleanly).
  for (let round = 1; round <= 3; round++) {
    const run = await burst(server.url, token, round, stored, acked);
    // Let acknowledgements flow, then end the server at a moment the test does not choose.
    const target = 150 + Math.floor(Math.random() * 300);
    while (run.count() < target) await new Promise((r) => setTimeout(r, 5));
    if (round < 3) {
      server.kill();
      expect((await server.exited).signal).toBe('SIGKILL');
    } else {
      await server.stop();
      expect(await server.exited).toEqual({ code: 0, signal: null });
    }
    await Promise.all(run.done);

    server = await startServer({ dataDir });
    const s = await SyncSocket.open(server.url);
    expect(await s.init(0, 'note', token)).toBe('durable');
    s.send('0:i:1:::100');
    const page = JSON.parse((await s.next('0:i:')).slice(4)) as { index: { id: string; v: number; d: { n: number } }[] };
    const byId = new Map(page.index.map((e) => [e.id, e]));
    expect(byId.size).toBe(30);
    for (const [id, { version }] of acked) {
      const entry = byId.get(id)!;
      expect(entry.v, id).toBeGreaterThanOrEqual(version);
      // Every version is whole: its data was written with it.
      expect(entry.d.n, id).toBe(entry.v);
      stored.set(id, entry.v);
    }
    // The newest acknowledged change version is still known.
    const newest = [...acked.values()].map((a) => a.cv).sort((a, b) => Number(a.split('-')[1]) - Number(b.split('-')[1])).at(-1)!;
    s.send(`0:cv:${newest}`);
    // Replies leave in the order the requests were made, so this one comes after the cv answer.
    s.send('0:e:none.1');
    await s.next('0:e:');
    expect(s.received.filter((m) => m === '0:cv:?')).toEqual([]);
    await s.close();
  }
  await server.stop();
});
