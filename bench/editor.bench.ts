// Figures of the note editor in Chromium with the 10,000-note corpus loaded:
// key press to painted frame while typing, the cost of one EDIT_NOTE, and the
// time to open notes of 1 KB, 100 KB and 1 MB, and typing in the 1 MB note. Prints numbers; fails on none.
// Takes the built interface folder to serve (default dist/), so two builds can be compared.
import { loadavg } from 'node:os';
import { launchChromium } from '../e2e/support/browser';
import { createAccount, startServer } from '../e2e/support/server';
import { serveFolder } from '../e2e/support/static-server';
import { corpusNotes } from './corpus';

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms: number) => `${ms.toFixed(1)} ms`;

const server = await startServer({ allowSignup: true });
await createAccount(server.url, 'bench', 'correct-horse');
const browser = await launchChromium();
const site = await serveFolder(process.argv[2] ?? 'dist', '/app/');
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  // tsx names the functions passed to the page with a helper the page lacks.
  await page.addInitScript('globalThis.__name = (f) => f');
  await page.goto(site.url);
  await page.getByLabel('Server').fill(server.url);
  await page.getByRole('button', { name: 'Connect' }).click();
  await page.getByLabel('Username').fill('bench');
  await page.getByLabel('Password').fill('correct-horse');
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.locator('.app-layout').waitFor();

  // The corpus arrives in batches as a first sync delivers it: known to the
  // server (nothing is uploaded), stored, and announced (so the search index
  // and the note list hold it too).
  const notes = [...corpusNotes()];
  const line = 'a line of a long note, some words to wrap and search\n';
  const sized = (n: number) => line.repeat(Math.ceil(n / line.length));
  const extra: Array<[string, unknown]> = [
    ['bench-1k', { ...notes[0][1], content: sized(1_000), deleted: false }],
    ['bench-100k', { ...notes[0][1], content: sized(100_000), deleted: false }],
    ['bench-1m', { ...notes[0][1], content: sized(1_000_000), deleted: false }],
    ...Array.from({ length: 50 }, (_, i) => [`bench-long-${i}`, { ...notes[0][1], content: sized(20_000), deleted: false }] as [string, unknown]),
  ];
  const all = [...notes, ...extra];
  for (let i = 0; i < all.length; i += 500) {
    const chunk = all.slice(i, i + 500);
    await page.evaluate(
      ([batch, indexing]) => {
        const actions = batch.flatMap(([noteId, note]) => [
          { type: 'GHOST_SET_ENTITY', bucketName: 'note', entityId: noteId, ghost: { key: noteId, data: note, version: 1 } },
          { type: 'NOTE_BUCKET_UPDATE', noteId, note, isIndexing: true },
          { type: 'REMOTE_NOTE_UPDATE', noteId, note },
        ]);
        (globalThis as any).dispatch({ type: 'SYNC_BATCH', actions, indexing });
      },
      [chunk, i + 500 < all.length] as const,
    );
  }
  await page.waitForFunction((count) => (globalThis as any).state.ui.filteredNotes.length >= count, notes.length - 600);
  const [stored, listed] = await page.evaluate(() => [(globalThis as any).state.data.notes.size, (globalThis as any).state.ui.filteredNotes.length]);
  console.log(`notes loaded: ${stored}, listed: ${listed}; load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);

  // Opening notes: first painted text, then the editor ready.
  for (const id of ['bench-1k', 'bench-100k', 'bench-1m']) {
    const [paint, ready] = await page.evaluate(
      (noteId) =>
        new Promise<[number, number]>((resolve) => {
          const start = performance.now();
          let painted = 0;
          const check = () => {
            const text = document.querySelector('.note-content-plaintext.visible, .note-content-editor .view-line');
            if (!painted && text && (text.textContent ?? '') !== '') {
              requestAnimationFrame(() => setTimeout(() => (painted = performance.now() - start)));
              painted = -1;
            }
            if (painted > 0 && document.querySelector('.note-content-editor .view-lines .view-line')) {
              observer.disconnect();
              clearInterval(timer);
              resolve([painted, performance.now() - start]);
            }
          };
          const observer = new MutationObserver(check);
          observer.observe(document.body, { subtree: true, childList: true, attributes: true });
          const timer = setInterval(check, 5);
          (globalThis as any).dispatch({ type: 'SELECT_NOTE', noteId });
        }),
      id,
    );
    console.log(`open ${id}: first text painted ${fmt(paint)}, editor ready ${fmt(ready)}`);
  }

  // Arrowing through 50 long notes, 60 ms apart: the editor must mount only for the last.
  const mounts = await page.evaluate(async () => {
    let count = 0;
    const observer = new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n instanceof Element && n.matches('.note-content-editor')) count++;
    });
    observer.observe(document.body, { subtree: true, childList: true });
    for (let i = 0; i < 50; i++) {
      (globalThis as any).dispatch({ type: 'SELECT_NOTE', noteId: `bench-long-${i}` });
      await new Promise((r) => setTimeout(r, 60));
    }
    await new Promise((r) => setTimeout(r, 500));
    observer.disconnect();
    return count;
  });
  console.log(`50 long notes opened 60 ms apart: editor mounted ${mounts} time(s) (the last note only: 1)`);

  // Typing: key press to the next painted frame, in a corpus note and in the 1 MB note.
  await page.evaluate(() => {
    const w = globalThis as any;
    w.latencies = [];
    addEventListener(
      'keydown',
      (e) => {
        const start = e.timeStamp;
        requestAnimationFrame(() => setTimeout(() => w.latencies.push(performance.now() - start)));
      },
      true,
    );
  });
  const typeInto = async (name: string, noteId: string) => {
    await page.evaluate((id) => (globalThis as any).dispatch({ type: 'SELECT_NOTE', noteId: id }), noteId);
    await page.locator('.note-content-editor .view-lines').waitFor();
    await page.locator('.view-line').first().click();
    await page.keyboard.press('End');
    await page.evaluate(() => ((globalThis as any).latencies = []));
    for (let i = 0; i < 200; i++) {
      await page.keyboard.press(i % 20 === 19 ? 'Enter' : 'KeyA');
      await page.waitForTimeout(20);
    }
    const latencies = (await page.evaluate(() => (globalThis as any).latencies)) as number[];
    console.log(`typing in ${name}, key press to painted frame over ${latencies.length} keys: median ${fmt(median(latencies))}, worst ${fmt(Math.max(...latencies))}`);
  };
  await typeInto('a corpus note', notes[0][0]);

  const dispatchCosts = (await page.evaluate((noteId) => {
    const w = globalThis as any;
    const base = w.state.data.notes.get(noteId).content as string;
    const costs: number[] = [];
    for (let i = 0; i < 200; i++) {
      const start = performance.now();
      w.dispatch({ type: 'EDIT_NOTE', noteId, changes: { content: base + 'b'.repeat(i + 1) } });
      costs.push(performance.now() - start);
    }
    return costs;
  }, notes[0][0])) as number[];
  console.log(`EDIT_NOTE dispatch (middleware, reducers, subscribers): median ${fmt(median(dispatchCosts))}, worst ${fmt(Math.max(...dispatchCosts))}`);

  // Last: after typing in it, the dispatch above measured ten times slower in the same page.
  await typeInto('the 1 MB note', 'bench-1m');
} finally {
  await browser.close();
  await site.close();
  await server.stop();
}
