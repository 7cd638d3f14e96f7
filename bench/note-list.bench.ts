// The note list in Chromium with the 10,000-note corpus: the time from a
// SEARCH dispatch (one keystroke) to the list rendered and laid out, and the
// CPU time the page's main thread spent on it, for a
// one-word term, a two-word term and a `tag:` filter; and how many rows
// exist while the list scrolls from top to bottom. Prints figures; asserts
// nothing. Serves each built interface folder named (default dist/) in its own
// page, and build/bin/quillet-server (or QUILLET_SERVER_BIN). Name main's build
// after yours to time both in one run, keystroke runs taking turns, so a busy
// machine weighs on both alike:
//   npx tsx bench/note-list.bench.ts dist /tmp/main-dist
import { loadavg } from 'node:os';
import type { Page } from 'playwright-core';
import { launchChromium } from '../e2e/support/browser';
import { createAccount, startServer } from '../e2e/support/server';
import { signIn } from '../e2e/support/sign-in';
import { serveFolder } from '../e2e/support/static-server';
import { corpusNotes, fmt } from './corpus';

const notes = [...corpusNotes(10_000)];
const server = await startServer({ allowSignup: true });
await createAccount(server.url, 'bench', 'correct horse battery');
const folders = process.argv.length > 2 ? process.argv.slice(2) : ['dist'];
const sites = await Promise.all(folders.map((folder) => serveFolder(folder, '/app/')));
const browser = await launchChromium();

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Each keystroke of typing the text, from its first character on.
const typing = (text: string, from = 1) => Array.from({ length: text.length - from + 1 }, (_, i) => text.slice(0, from + i));

// Keystroke, wall-clock ms, CPU ms of the page's main thread, notes listed.
type Run = Array<[string, number, number, number]>;

interface Tab {
  page: Page;
  /** The page main thread's CPU seconds so far, which a busy machine does not inflate as it does the wall clock. */
  threadTime: () => Promise<number>;
}

// Page code goes in as text: the bundler's helpers do not exist in the page.
const keystroke = (page: Page, searchQuery: string) =>
  page.evaluate(`(async (searchQuery) => {
    const start = performance.now();
    dispatch({ type: 'SEARCH', searchQuery });
    // A macrotask after the dispatch: React has committed by then.
    await new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    });
    // Reading a box forces style and layout of what was rendered.
    document.querySelector('.app-layout__note-list').getBoundingClientRect();
    return [performance.now() - start, state.ui.filteredNotes.length];
  })(${JSON.stringify(searchQuery)})`) as Promise<[number, number]>;

// The search keeps its last 8 results: as many other searches push out
// those of a term typed before, and the empty search is made afresh, as the
// first run of a term finds them.
const KEPT = 8;
async function forget({ page }: Tab): Promise<void> {
  for (let i = 0; i < KEPT; i++) await keystroke(page, `#${i}`);
  await keystroke(page, '');
}
const ROUNDS = 5;

async function keystrokes({ page, threadTime }: Tab, queries: string[]): Promise<Run> {
  const out: Run = [];
  for (const searchQuery of queries) {
    const before = await threadTime();
    const [wall, listed] = await keystroke(page, searchQuery);
    out.push([searchQuery, wall, (await threadTime()) - before, listed]);
    await page.waitForTimeout(30);
  }
  await keystroke(page, '');
  return out;
}

const scrolling = (page: Page) =>
  page.evaluate(`(async () => {
    const scroller = document.querySelector('.note-list__scroller');
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const counts = [];
    scroller.scrollTop = 0;
    // The search cleared last refills the list; wait for its rows.
    for (let waited = 0; waited < 200 && !scroller.querySelector('.note-list-item'); waited++) await frame();
    for (let steps = 0; steps < 100000; steps++) {
      counts.push(scroller.querySelectorAll('.note-list-item').length);
      if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
      scroller.scrollTop += scroller.clientHeight / 2;
      await frame();
    }
    return { steps: counts.length, max: Math.max(...counts), min: Math.min(...counts), visible: Math.ceil(scroller.clientHeight / 64) };
  })()`) as Promise<{ steps: number; max: number; min: number; visible: number }>;

try {
  const tabs: Tab[] = [];
  for (const site of sites) {
    const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const threadTime = async () => {
      const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: Array<{ name: string; value: number }> };
      return (metrics.find((m) => m.name === 'ThreadTime')?.value ?? 0) * 1000;
    };
    await signIn(page, site.url, server.url, 'bench', 'correct horse battery');
    tabs.push({ page, threadTime });
  }
  const pages = tabs.map((tab) => tab.page);
  // Offline from here on, so sending 10,000 notes does not run alongside the figures.
  await server.stop();

  for (const [i, page] of pages.entries()) {
    const started = Date.now();
    await page.evaluate(`(all => { for (const [noteId, note] of all) dispatch({ type: 'IMPORT_NOTE_WITH_ID', noteId, note }); })(${JSON.stringify(notes)})`);
    await page.locator('.note-list-item').first().waitFor();
    await page.waitForTimeout(1500);
    console.log(`${folders[i]}: 10,000 notes imported in the page in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    await keystrokes(tabs[i], typing('warm up'));
  }
  // Figures scale with how busy the machine is; compare them within one run.
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);

  const cases: Array<[string, string[]]> = [
    ['one word', typing('lecture')],
    ['two words', typing('milk draft', 5)],
    ['tag: filter', typing('tag:quote-118', 5)],
  ];
  console.log('\nSearch per keystroke, SEARCH dispatched to the list rendered (10,000 notes)');
  for (const [name, queries] of cases) {
    // The search keeps its recent results: a term typed anew is what a new one
    // costs; typed again right after, the kept results are at work.
    const first: Run[] = tabs.map(() => []);
    const again: Run[] = tabs.map(() => []);
    for (let round = 0; round < ROUNDS; round++) {
      for (const [i, tab] of tabs.entries()) {
        await forget(tab);
        first[i].push(...(await keystrokes(tab, queries)));
      }
    }
    for (let round = 0; round < 2; round++) for (const [i, tab] of tabs.entries()) again[i].push(...(await keystrokes(tab, queries)));
    const wall = (runs: Run) => runs.map(([, t]) => t);
    const cpu = (runs: Run) => runs.map(([, , c]) => c);
    console.log(`  ${name}`);
    for (const [i, folder] of folders.entries()) {
      console.log(
        `    ${folder.padEnd(20)} new term median ${fmt(median(wall(first[i])))}, max ${fmt(Math.max(...wall(first[i])))} over ${first[i].length} keystrokes (${ROUNDS} runs)` +
          ` (main-thread CPU median ${fmt(median(cpu(first[i])))}); typed again median ${fmt(median(wall(again[i])))} (CPU ${fmt(median(cpu(again[i])))})`,
      );
      console.log(`      first run: ${first[i].slice(0, queries.length).map(([q, t, c, n]) => `${JSON.stringify(q)} ${fmt(t)}/${fmt(c)} CPU (${n})`).join(', ')}`);
    }
    if (tabs.length > 1) {
      const ratio = (of: (runs: Run) => number[], i: number) => (median(of(first[i])) / median(of(first[0]))).toFixed(2);
      console.log(
        `    new term median, each build over ${folders[0]}: wall ${folders.map((f, i) => `${f} ${ratio(wall, i)}`).join(', ')};` +
          ` CPU ${folders.map((f, i) => `${f} ${ratio(cpu, i)}`).join(', ')}`,
      );
    }
  }

  // The first build only: a count of elements, which a baseline's speed does not change.
  console.log(`\nScrolling the whole list, top to bottom, half a view per step (10,000 notes, ${folders[0]})`);
  const scrolled = await scrolling(pages[0]);
  console.log(`  ${scrolled.steps} steps; row elements present: ${scrolled.min} to ${scrolled.max}`);
  console.log(`  (a view shows up to ${scrolled.visible} rows of 64 px; overscan 10 on each side)`);
} finally {
  await browser.close();
  for (const site of sites) await site.close();
  await server.stop();
}
