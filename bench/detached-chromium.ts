// A Chromium page measured with no driver attached. Playwright turns on the
// DevTools network domain of every page it drives, and Chromium then copies
// each WebSocket frame to the browser process and over the DevTools pipe: for
// a socket carrying a thousand pages that costs more than the page itself. So
// the driver sets the page up, starts the timed work, and disconnects; the
// page reports its own figure with a beacon.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Page } from 'playwright-core';
import { chromiumArgs, chromiumPath } from '../e2e/support/browser';

const ticksPerSecond = 100;

interface ProcessTimes {
  kind: string;
  cpuMs: number;
}

// CPU time of `root` and its descendants, by Chromium process type.
function processTimes(root: number): Map<number, ProcessTimes> {
  const parents = new Map<number, number>();
  const stats = new Map<number, string[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
      stats.set(Number(entry), fields);
    } catch {
      // Ended meanwhile.
    }
  }
  const descends = (pid: number) => {
    for (let p = pid, depth = 0; p > 1 && depth < 16; p = parents.get(p) ?? 0, depth++) if (p === root) return true;
    return false;
  };
  const out = new Map<number, ProcessTimes>();
  for (const [pid, fields] of stats) {
    if (!descends(pid)) continue;
    let kind = 'browser';
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const type = /--type=([a-z-]+)/.exec(cmd)?.[1];
      const service = /--utility-sub-type=[a-z]+\.mojom\.(\w+)/.exec(cmd)?.[1];
      if (type) kind = service ?? type;
    } catch {
      continue;
    }
    out.set(pid, { kind, cpuMs: ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond });
    // The page's own thread (scripts, style, layout), the renderer's first, apart from its other threads.
    if (kind === 'renderer') {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
        const t = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        // Keyed apart from the processes: the thread's id is its process's.
        out.set(-pid, { kind: 'renderer main thread', cpuMs: ((Number(t[11]) + Number(t[12])) * 1000) / ticksPerSecond });
      } catch {
        // Ended meanwhile.
      }
    }
  }
  return out;
}

/** CPU milliseconds spent by each kind of process between two readings. */
function cpuSpent(before: Map<number, ProcessTimes>, after: Map<number, ProcessTimes>): Map<string, number> {
  const spent = new Map<string, number>();
  for (const [pid, { kind, cpuMs }] of after) spent.set(kind, (spent.get(kind) ?? 0) + cpuMs - (before.get(pid)?.cpuMs ?? 0));
  return spent;
}

export interface DetachedResult {
  /** What the page sent to `report`. */
  report: Record<string, unknown>;
  /** CPU ms of each kind of Chromium process from the start to the report. */
  cpu: Map<string, number>;
}

/**
 * Runs `prepare` in a fresh browser (empty profile) with the driver attached,
 * then `start` in the page, detaches, and waits for the page to call the
 * global `report(object)` that `start` may use.
 */
export async function detachedRun(
  prepare: (page: Page) => Promise<void>,
  start: string,
  timeoutMs = 600_000,
): Promise<DetachedResult> {
  let reported!: (body: string) => void;
  const report = new Promise<string>((resolve) => (reported = resolve));
  const sink = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk: Buffer) => (body += chunk.toString()));
    req.on('end', () => {
      res.writeHead(204, { 'access-control-allow-origin': '*' }).end();
      reported(body);
    });
  });
  await new Promise<void>((resolve) => sink.listen(0, '127.0.0.1', resolve));
  const sinkUrl = `http://127.0.0.1:${(sink.address() as AddressInfo).port}/`;
  const profile = mkdtempSync(join(tmpdir(), 'quillet-bench-profile-'));
  const child = spawn(
    chromiumPath,
    ['--headless', ...chromiumArgs, '--window-size=1200,800', `--user-data-dir=${profile}`, '--remote-debugging-port=0', 'about:blank'],
    // Its own process group, so its helpers can be waited for after it ends.
    { stdio: ['ignore', 'ignore', 'pipe'], detached: true },
  );
  const ended = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  try {
    const endpoint = await new Promise<string>((resolve, reject) => {
      let seen = '';
      const timer = setTimeout(() => reject(new Error(`Chromium did not open its DevTools port:\n${seen}`)), 30_000);
      child.stderr!.on('data', (chunk: Buffer) => {
        seen += chunk.toString();
        const m = /DevTools listening on (ws:\S+)/.exec(seen);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      });
    });
    const browser = await chromium.connectOverCDP(endpoint);
    // The default context: one the driver made would close when it detaches.
    const context = browser.contexts()[0];
    const page = context.pages()[0] ?? (await context.newPage());
    await prepare(page);
    const before = processTimes(child.pid!);
    await page.evaluate(
      ({ start, sinkUrl }) => {
        (globalThis as { report?: (o: unknown) => void }).report = (o) => navigator.sendBeacon(sinkUrl, JSON.stringify(o));
        (0, eval)(start);
      },
      { start, sinkUrl },
    );
    await browser.close();
    const body = await Promise.race([
      report,
      new Promise<never>((_, reject) => setTimeout(() => reject(new Error('the page did not report in time')), timeoutMs)),
    ]);
    return { report: JSON.parse(body) as Record<string, unknown>, cpu: cpuSpent(before, processTimes(child.pid!)) };
  } finally {
    child.kill('SIGTERM');
    await ended;
    sink.close();
    // Its helper processes may still be writing to the profile as the browser ends.
    for (let waited = 0; waited < 10_000 && groupAlive(child.pid!); waited += 100) await new Promise((resolve) => setTimeout(resolve, 100));
    try {
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (error) {
      console.warn(`the profile ${profile} is left behind:`, error);
    }
  }
}

function groupAlive(group: number): boolean {
  try {
    process.kill(-group, 0);
    return true;
  } catch {
    return false;
  }
}

/** "renderer 1200 ms, browser 300 ms, …", largest first. */
export function cpuSummary(cpu: Map<string, number>): string {
  return [...cpu]
    .filter(([, ms]) => ms >= 10)
    .sort((a, b) => b[1] - a[1])
    .map(([kind, ms]) => `${kind} ${Math.round(ms)} ms`)
    .join(', ');
}
