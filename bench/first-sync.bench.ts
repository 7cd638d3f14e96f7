// The first sync of the 10,000-note corpus into an empty interface in
// Chromium against the real server, beside a node engine client fetching the
// same index from the same server in the same run, and the bare page loop in a
// blank Chromium page (the browser's own floor). Prints figures; asserts
// nothing. Uses the built dist/ and build/bin/quillet-server (or
// QUILLET_SERVER_BIN). QUILLET_BASELINE_DIST names another interface build
// (e.g. main's) and QUILLET_BASELINE_SERVER_BIN another server binary to time
// beside them in the same run, each server holding the same corpus;
// FIRST_SYNC_RUNS sets the runs of each (default 2).
import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';
import { launchChromium } from '../e2e/support/browser';
import { startServer } from '../e2e/support/server';
import { serveFolder } from '../e2e/support/static-server';
import { device, waitFor } from '../e2e/sync-support';
import { corpusNotes, fmt } from './corpus';
import { cpuSummary, detachedRun } from './detached-chromium';
import { accountWithNotes } from './upload';

const runs = Number(process.env.FIRST_SYNC_RUNS ?? 2);
const notes = [...corpusNotes(10_000)];
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');

interface Setup {
  name: string;
  server: Awaited<ReturnType<typeof startServer>>;
  site: Awaited<ReturnType<typeof serveFolder>>;
  token: string;
}
const setups: Setup[] = [];
const withCorpus = async (name: string, dist: string, binary?: string) => {
  const setup: Setup = { name, server: await startServer({ allowSignup: true, binary }), site: await serveFolder(dist, '/app/'), token: '' };
  setups.push(setup);
  const { token, uploadMs } = await accountWithNotes(setup.server.url, notes);
  setup.token = token;
  console.log(`${name}: ${notes.length} notes uploaded in ${fmt(uploadMs)}; load average ${load()}`);
};
const browser = await launchChromium();

try {
  await withCorpus('this build', 'dist');
  const baselineDist = process.env.QUILLET_BASELINE_DIST;
  const baselineServer = process.env.QUILLET_BASELINE_SERVER_BIN;
  if (baselineDist || baselineServer) await withCorpus('baseline', baselineDist ?? 'dist', baselineServer);

  const nodeIndex = async ({ server, token }: Setup) => {
    const reader = device(server.url, token);
    const start = performance.now();
    await waitFor(() => reader.noteGhosts.cv !== undefined && !reader.note.isIndexing, 600_000, 'the index');
    const took = performance.now() - start;
    const pages = reader.sent.filter((s) => s.startsWith('0:i:')).length;
    reader.end();
    return { took, pages, count: reader.notes.objects.size };
  };

  // The same index loop alone in a blank Chromium page (a raw socket, no
  // application): what the browser's own message path costs per page.
  const pageLoop = (url: string, token: string) =>
    new Promise<number>((resolve) => {
      const ws = new WebSocket(url.replace(/^http/, 'ws') + '/sock/1/quillet/websocket');
      let start = 0;
      ws.onopen = () =>
        ws.send('0:init:' + JSON.stringify({ name: 'note', clientid: 'bench', api: '1.1', token, app_id: 'quillet', library: 'node-syncwell', version: '0.0.1' }));
      ws.onmessage = (event) => {
        const text = String(event.data);
        if (text.startsWith('0:auth:')) {
          start = performance.now();
          ws.send('0:i:1:::10');
        } else if (text.startsWith('0:i:')) {
          const mark = (JSON.parse(text.slice(4)) as { mark?: string }).mark;
          if (mark) ws.send(`0:i:1:${mark}::10`);
          else {
            ws.close();
            resolve(performance.now() - start);
          }
        }
      };
    });
  const bareBrowserIndex = async ({ server, token }: Setup) => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const took = await page.evaluate(({ url, token, loop }) => (0, eval)(loop)(url, token) as Promise<number>, { url: server.url, token, loop: String(pageLoop) });
    await context.close();
    return took;
  };
  const detachedBareIndex = async ({ server, token }: Setup) => {
    const { report, cpu } = await detachedRun(async () => {}, `(${String(pageLoop)})(${JSON.stringify(server.url)}, ${JSON.stringify(token)}).then((ms) => report({ ms }))`);
    return { took: report.ms as number, cpu };
  };

  const chromiumIndex = async ({ server, site }: Setup) => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    const page = await context.newPage();
    // CPU time of the page's renderer, which a busy machine does not inflate as it does the wall clock.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const metrics = async () => {
      const { metrics: list } = (await cdp.send('Performance.getMetrics')) as { metrics: Array<{ name: string; value: number }> };
      return new Map(list.map((m) => [m.name, m.value]));
    };
    await page.goto(site.url);
    await page.getByLabel('Server').fill(server.url);
    await page.getByRole('button', { name: 'Connect' }).click();
    await page.getByLabel('Username').fill('bench');
    await page.getByLabel('Password').fill('correct horse battery');
    const before = await metrics();
    const start = performance.now();
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.waitForFunction(
      (count) => {
        const s = (globalThis as { state?: { data: { notes: Map<string, unknown> }; syncwell: { ghosts: [Map<string, string>] } } }).state;
        return (
          s !== undefined &&
          s.syncwell.ghosts[0].get('note') !== undefined &&
          s.data.notes.size >= count &&
          document.querySelector('.note-list-item') !== null
        );
      },
      notes.length,
      { timeout: 600_000, polling: 20 },
    );
    const took = performance.now() - start;
    const after = await metrics();
    const spent = (name: string) => ((after.get(name) ?? 0) - (before.get(name) ?? 0)) * 1000;
    const rows = await page.locator('.note-list-item').count();
    await context.close();
    return { took, rows, mainThreadMs: spent('ThreadTime'), rendererMs: spent('ProcessTime'), layouts: spent('LayoutCount') / 1000 };
  };

  // The same sync with the driver detached once the log-in is clicked: what a
  // person's browser does, with no DevTools copy of every frame.
  const detachedIndex = async ({ server, site }: Setup) => {
    const { report, cpu } = await detachedRun(
      async (page) => {
        await page.goto(site.url);
        await page.getByLabel('Server').fill(server.url);
        await page.getByRole('button', { name: 'Connect' }).click();
        await page.getByLabel('Username').fill('bench');
        await page.getByLabel('Password').fill('correct horse battery');
        await page.getByRole('button', { name: 'Log in' }).evaluate((button) => button.setAttribute('data-bench-log-in', ''));
      },
      `{
        const start = performance.now();
        document.querySelector('[data-bench-log-in]').click();
        const timer = setInterval(() => {
          const s = globalThis.state;
          if (s === undefined || s.syncwell.ghosts[0].get('note') === undefined || s.data.notes.size < ${notes.length}) return;
          // Done for the user only once the list shows the notes, not when the tree holds them.
          if (document.querySelector('.note-list-item') === null) return;
          clearInterval(timer);
          report({ ms: performance.now() - start, rows: document.querySelectorAll('.note-list-item').length });
        }, 20);
      }`,
    );
    return { took: report.ms as number, rows: report.rows as number, cpu };
  };

  console.log(`\nFirst sync of ${notes.length} notes (from the log-in click to every note and the change version in the tree, and the list showing notes)`);
  for (let run = 1; run <= runs; run++) {
    for (const setup of setups) {
      const say = (what: string) => console.log(`  run ${run}, ${setup.name}: ${what}`);
      const bare = await nodeIndex(setup);
      const times = (ms: number) => `${fmt(ms)} = ${(ms / bare.took).toFixed(1)}× the node client`;
      say(`node engine client, in-memory stores: ${fmt(bare.took)} (${bare.count} notes, ${bare.pages} page requests)`);
      say(`the page loop alone in a blank Chromium page, driver attached: ${times(await bareBrowserIndex(setup))}`);
      const loop = await detachedBareIndex(setup);
      say(`the page loop alone in a blank Chromium page, detached: ${times(loop.took)}; CPU ${cpuSummary(loop.cpu)}`);
      const chromium = await chromiumIndex(setup);
      say(
        `Chromium, driver attached: ${times(chromium.took)} (${chromium.rows} list rows rendered); CPU of the page's main thread ` +
          `${fmt(chromium.mainThreadMs)}, of its renderer ${fmt(chromium.rendererMs)}, ${chromium.layouts} layouts; load average ${load()}`,
      );
      const detached = await detachedIndex(setup);
      say(`Chromium, detached: ${times(detached.took)} (${detached.rows} list rows rendered); CPU ${cpuSummary(detached.cpu)}; load average ${load()}`);
    }
  }
} finally {
  await browser.close();
  for (const { site, server } of setups) {
    await site.close();
    await server.stop();
  }
}
process.exit(0);
