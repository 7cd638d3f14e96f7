import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { createAccount, startServer, type RunningServer } from './support/server';
import { device, isQuiet, ready, Relay, unsettled, waitFor, type Device } from './sync-support';

// Three devices of one account make random edits, tag changes, removals and
// lose their connections for many rounds; one stays away while another edits
// a note past the versions the server keeps, the server is restarted from an
// older copy of its data directory, and now and then a paste is too large to
// store (and is trimmed later). Once things are quiet every device must hold
// what the server holds, and no acknowledged edit may be missing.
// By default the seeds run that once lost words or never settled after the
// restart (55, 119 and 124: both sides changed or moved words at one place,
// and a merge letter by letter spliced one word into another); SYNC_SEED=<n>
// runs (or replays) another, SYNC_RESTORE=0 leaves the restart out.

// Small, so that an oversized paste is cheap.
const MAX_OBJECT_SIZE = 65_536;
const dataDir = mkdtempSync(join(tmpdir(), 'quillet-convergence-'));
const backupDir = mkdtempSync(join(tmpdir(), 'quillet-convergence-backup-'));
const serverOptions = { allowSignup: true, dataDir, args: ['--max-object-size', String(MAX_OBJECT_SIZE)] };
let server: RunningServer;
beforeAll(async () => {
  server = await startServer(serverOptions);
});
afterAll(async () => {
  await server?.stop();
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(backupDir, { recursive: true, force: true });
});

function random(seed: number) {
  let s = seed >>> 0 || 1;
  const next = () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 4294967296;
  };
  return { next, int: (n: number) => Math.floor(next() * n), pick: <T>(list: T[]) => list[Math.floor(next() * list.length)] };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
// Each edit adds one unique word, written in letters like ordinary text: the
// server merges concurrent text by fuzzy context matching, which ordinary
// prose gives enough to hold on to.
const TOKEN = /\bq[a-z]+x[a-z]+\b/g;
const SYLLABLES = ['ba', 'ko', 'ri', 'mu', 'te', 'sa', 'lo', 'vi', 'ne', 'du', 'fa', 'gi'];
function wordFor(n: number, rnd: ReturnType<typeof random>, written: Set<string>): string {
  let tail = '';
  do {
    tail += String.fromCharCode(97 + (n % 26));
    n = Math.floor(n / 26);
  } while (n > 0);
  const word = 'q' + Array.from({ length: 2 + rnd.int(2) }, () => rnd.pick(SYLLABLES)).join('') + 'x' + tail;
  written.add(word);
  return word;
}

const seeds = process.env.SYNC_SEED ? [Number(process.env.SYNC_SEED)] : [22, 21, 55, 119, 124];

it.each(seeds)('three devices converge on the server state after random concurrent work (seed %i)', async (seed) => {
  const rnd = random(seed);
  const devices: Device[] = [];
  const relays: Relay[] = [];
  try {
    const { access_token: token } = await createAccount(server.url, `convergence-${seed}`, 'correct horse battery');
    for (let i = 0; i < 3; i++) {
      const relay = new Relay(server.port);
      await relay.start();
      relays.push(relay);
      const d = device(relay.url, token);
      devices.push(d);
      await ready(d);
    }

    // Words the server acknowledged, per note: those a device wrote that its ghost held at an acknowledgement.
    const written = new Set<string>();
    const acknowledged = new Map<string, Set<string>>();
    for (const d of devices) {
      d.note.channel.on('acknowledge', (id: string) => {
        const ghost = d.noteGhosts.ghosts.get(id);
        const set = acknowledged.get(id) ?? new Set<string>();
        for (const t of String(ghost?.data.content ?? '').match(TOKEN) ?? []) if (written.has(t)) set.add(t);
        acknowledged.set(id, set);
      });
    }
    // What the run went through, printed with its seed.
    const seen = { refused: 0, reindexed: 0, away: 0, restored: false };
    for (const d of devices) {
      d.note.channel.on('refused', () => seen.refused++);
      d.note.channel.on('indexingStateChange', (on: boolean) => on && seen.reindexed++);
    }
    const removed = new Set<string>();
    const cuts: Promise<void>[] = [];
    let created = 0;
    let words = 0;

    // The server stops; `from` (the backup) replaces its data directory before it starts again.
    const restartServer = async (from?: string) => {
      await server.stop();
      if (from) {
        rmSync(dataDir, { recursive: true, force: true });
        cpSync(from, dataDir, { recursive: true });
      } else {
        rmSync(backupDir, { recursive: true, force: true });
        cpSync(dataDir, backupDir, { recursive: true });
      }
      server = await startServer(serverOptions);
      for (const r of relays) r.retarget(server.port);
      // Work goes on once the devices are back, so that they meet the restarted server as it is.
      await sleep(50);
      await waitFor(() => devices.every((d, i) => relays[i].isCut || d.client.connected), 20_000, 'the devices to reconnect');
    };
    const restore = process.env.SYNC_RESTORE !== '0';
    const backupRound = restore ? 40 + rnd.int(80) : -1;
    const restoreRound = restore ? backupRound + 40 + rnd.int(100) : -1;
    // One device is away while another makes more edits of one note than the server keeps versions of.
    const awayRound = 20 + rnd.int(240);
    // Pastes too large for the server, by device and note; each is trimmed again a little later.
    const pastes: Array<{ d: Device; id: string; trimAt: number }> = [];
    const PASTE = 'Z' + 'z'.repeat(MAX_OBJECT_SIZE);
    const trim = async (paste: { d: Device; id: string }) => {
      const data = paste.d.notes.objects.get(paste.id);
      if (!data) return;
      const content = String(data.content ?? '').split(' ').filter((w) => w !== PASTE).join(' ');
      await paste.d.note.update(paste.id, { ...data, content });
    };

    for (let round = 0; round < 300; round++) {
      const di = rnd.int(3);
      const d = devices[di];
      const ids = [...d.notes.objects.keys()];
      for (const paste of pastes.filter((p) => p.trimAt === round)) await trim(paste);
      if (round === backupRound) await restartServer();
      if (round === restoreRound) {
        await restartServer(backupDir);
        seen.restored = true;
      }
      if (round === awayRound && ids.length > 0 && !relays[di].isCut) {
        const other = devices[(di + 1) % 3];
        const id = rnd.pick(ids);
        await relays[di].cut();
        if (other.notes.objects.has(id)) {
          for (let i = 0; i < 210 && other.notes.objects.has(id); i++) {
            const data = other.notes.objects.get(id)!;
            await other.note.update(id, { ...data, content: `${String(data.content ?? '')} ${wordFor(words++, rnd, written)}` });
            await waitFor(() => isQuiet(other) || !other.client.connected, 10_000, 'an edit of the long run');
            seen.away++;
          }
        }
        await relays[di].restore();
      }
      // Notes removed while the steps above waited are no longer there to edit.
      ids.splice(0, ids.length, ...d.notes.objects.keys());
      const roll = rnd.next();
      if (roll < 0.015 && ids.length > 0) {
        const id = rnd.pick(ids);
        const data = d.notes.objects.get(id)!;
        await d.note.update(id, { ...data, content: `${String(data.content ?? '')} ${PASTE}` });
        pastes.push({ d, id, trimAt: Math.min(299, round + 1 + rnd.int(20)) });
      } else if (ids.length === 0 || roll < 0.12) {
        const id = `note-${created++}`;
        await d.note.update(id, { content: wordFor(words++, rnd, written), tags: [], deleted: false });
      } else if (roll < 0.75) {
        const id = rnd.pick(ids);
        const data = d.notes.objects.get(id)!;
        const parts = String(data.content ?? '').split(' ');
        parts.splice(rnd.int(parts.length + 1), 0, wordFor(words++, rnd, written));
        await d.note.update(id, { ...data, content: parts.join(' ') });
      } else if (roll < 0.9) {
        const id = rnd.pick(ids);
        const data = d.notes.objects.get(id)!;
        const tags = ['home', 'work', 'later'].filter(() => rnd.next() < 0.4);
        await d.note.update(id, { ...data, tags });
      } else if (roll < 0.94) {
        const id = rnd.pick(ids);
        removed.add(id);
        await d.note.remove(id);
      } else if (roll < 0.97 && cuts.length < 6 && !relays[di].isCut) {
        const relay = relays[di];
        cuts.push(
          (async () => {
            await relay.cut();
            await sleep(300 + rnd.int(1200));
            await relay.restore();
          })(),
        );
      }
      await sleep(rnd.int(25));
    }

    // Quiet: links restored, pastes trimmed, every device reconnected and idle.
    await Promise.all(cuts);
    for (const paste of pastes) await trim(paste);
    const quiet = () => devices.every((d) => d.client.connected && isQuiet(d));
    await waitFor(quiet, 60_000, 'every device to settle').catch((error: unknown) => {
      devices.forEach((d, i) => console.error(`device ${i}: ${unsettled(d).join(' | ') || 'quiet'}`));
      throw error;
    });
    // Differences that no change carries yet go out when an object is next touched.
    for (const d of devices) for (const id of d.notes.objects.keys()) await d.note.touch(id);
    await sleep(200);
    await waitFor(quiet, 10_000, 'every device to settle after touching');

    const probe = device(server.url, token);
    devices.push(probe);
    await ready(probe);
    const serverNotes = Object.fromEntries([...probe.notes.objects].map(([id, data]) => [id, { content: data.content, tags: data.tags }]));
    for (const d of devices.slice(0, 3)) {
      const notes = Object.fromEntries([...d.notes.objects].map(([id, data]) => [id, { content: data.content, tags: data.tags }]));
      expect(notes).toEqual(serverNotes);
    }
    for (const [id, tokens] of acknowledged) {
      if (removed.has(id)) continue;
      const content = String(probe.notes.objects.get(id)?.content ?? '');
      const missing = [...tokens].filter((t) => !new RegExp(`\\b${t}\\b`).test(content));
      if (missing.length > 0) console.error(`${id} on the server: ${content.slice(0, 2000)}`);
      expect(missing, `acknowledged words missing from ${id}`).toEqual([]);
    }
    expect(Object.keys(serverNotes).length).toBeGreaterThan(0);
    console.info(`SYNC_SEED=${seed}: ${JSON.stringify(seen)}, ${Object.keys(serverNotes).length} notes`);
  } catch (error) {
    console.error(`convergence run failed with SYNC_SEED=${seed}`);
    throw error;
  } finally {
    for (const d of devices) d.end();
    for (const r of relays) await r.stop();
  }
}, 180_000);
