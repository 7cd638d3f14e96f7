// Importing the 10,000-note corpus through the import dialog of the real
// interface in Chromium, against the real server: the time until every note
// is in the state, until the list shows them, until the dialog reports it is
// done, and until the server has acknowledged every note; the longest stall
// of the page meanwhile; and what the server holds afterwards.
// Prints figures; asserts nothing. Uses dist/ and build/bin/quillet-server
// (or QUILLET_SERVER_BIN).
import JSZip from 'jszip';
import { performance } from 'node:perf_hooks';
import { launchChromium } from '../e2e/support/browser';
import { signIn } from '../e2e/support/app-page';
import { createAccount, startServer } from '../e2e/support/server';
import { serveFolder } from '../e2e/support/static-server';
import { device, waitFor } from '../e2e/sync-support';
import { corpusDocument } from './corpus';

const COUNT = 10_000;
const s = (ms: number) => `${(ms / 1000).toFixed(1)} s`;

interface Figures {
  marks: Record<string, number>;
  longest: number;
  longTasks: number;
  statuses: string[];
  unsynced: number;
}

// Runs in the page: watches the state tree and the dialog every 100 ms.
function watchImport(expected: { total: number; active: number }) {
  type Note = { content: string; creationDate: number; modificationDate: number; deleted?: boolean; tags: string[]; systemTags: string[] };
  type State = {
    data: { notes: Map<string, Note> };
    ui: { filteredNotes: string[] };
    syncwell: { ghosts: [unknown, Map<string, Map<string, { data: Note }>>] };
  };
  const figures: Figures = { marks: {}, longest: 0, longTasks: 0, statuses: [], unsynced: -1 };
  (globalThis as Record<string, unknown>).importFigures = figures;
  const start = performance.now();
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      figures.longTasks++;
      figures.longest = Math.max(figures.longest, entry.duration);
    }
  }).observe({ type: 'longtask' });
  const sameSet = (a: string[], b: string[]) => a.length === b.length && a.every((x) => b.includes(x));
  const unsynced = (state: State) => {
    const ghosts = state.syncwell.ghosts[1].get('note');
    let count = 0;
    for (const [id, note] of state.data.notes) {
      const g = ghosts?.get(id)?.data;
      const same =
        g &&
        g.content === note.content &&
        g.creationDate === note.creationDate &&
        g.modificationDate === note.modificationDate &&
        Boolean(g.deleted) === Boolean(note.deleted) &&
        sameSet(g.tags ?? [], note.tags) &&
        sameSet(g.systemTags ?? [], note.systemTags);
      if (!same) count++;
    }
    return count;
  };
  const mark = (name: string) => (figures.marks[name] ??= performance.now() - start);
  const tick = () => {
    const state = (globalThis as unknown as { state: State }).state;
    if (state.data.notes.size >= expected.total) mark('stored');
    if (state.ui.filteredNotes.length >= expected.active && document.querySelector('.note-list-item')) mark('listed');
    const status = document.querySelector('.import-executor__status')?.textContent ?? '';
    if (status !== '' && figures.statuses.at(-1) !== status) figures.statuses.push(status);
    if (status.startsWith('Done!')) mark('done');
    if (figures.marks.stored !== undefined) {
      figures.unsynced = unsynced(state);
      if (figures.unsynced === 0) mark('uploaded');
    }
    if (figures.marks.uploaded === undefined) setTimeout(tick, 100);
  };
  tick();
}

async function main() {
  const text = corpusDocument(COUNT);
  const doc = JSON.parse(text) as { activeNotes: unknown[]; trashedNotes: unknown[] };
  const zip = new JSZip();
  zip.file('source/notes.json', text);
  const archive = await zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
  console.log(`corpus: ${doc.activeNotes.length} active and ${doc.trashedNotes.length} trashed notes; ` +
    `document ${(text.length / 1e6).toFixed(1)} MB, archive ${(archive.length / 1e6).toFixed(2)} MB`);

  const server = await startServer();
  const site = await serveFolder(process.env.QUILLET_DIST_DIR ?? 'dist', '/app/');
  const browser = await launchChromium();
  try {
    const { access_token: token } = await createAccount(server.url, 'bench', 'correct-horse');
    const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await signIn(page, site.url, server.url, 'bench', 'correct-horse');
    await page.evaluate(`globalThis.dispatch({ type: 'SHOW_DIALOG', name: 'IMPORT' })`);
    await page.locator('.importer-dropzone input[type=file]').setInputFiles({ name: 'corpus.zip', mimeType: 'application/zip', buffer: archive });

    const t0 = performance.now();
    // tsx names functions through a helper the page does not have.
    await page.evaluate('globalThis.__name ??= (f) => f');
    await page.evaluate(`(${watchImport.toString()})(${JSON.stringify({ total: COUNT, active: doc.activeNotes.length })})`);
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    const figures = () => page.evaluate('globalThis.importFigures') as Promise<Figures>;
    let last: Figures;
    do {
      await new Promise((r) => setTimeout(r, 1000));
      last = await figures();
      if (performance.now() - t0 > 15 * 60_000) throw new Error(`no end after 15 minutes: ${JSON.stringify(last)}`);
    } while (last.marks.uploaded === undefined);

    const { marks } = last;
    console.log(`every note in the state: ${s(marks.stored)}`);
    console.log(`listed (${doc.activeNotes.length} in All Notes): ${s(marks.listed)}`);
    console.log(`dialog reports done: ${s(marks.done)} ("${last.statuses.at(-1)}")`);
    console.log(`every note acknowledged by the server: ${s(marks.uploaded)}`);
    console.log(`progress lines shown: ${last.statuses.length}, e.g. "${last.statuses[Math.floor(last.statuses.length / 2)]}"`);
    console.log(`page stalls over 50 ms: ${last.longTasks}, the longest ${last.longest.toFixed(0)} ms`);

    const reader = device(server.url, token);
    await waitFor(() => reader.noteGhosts.cv !== undefined && !reader.note.isIndexing, 300_000, 'the index');
    const contents = new Set<string>();
    for (const note of reader.notes.objects.values()) contents.add(String((note as { content?: unknown }).content));
    const all = [...doc.activeNotes, ...doc.trashedNotes] as Array<{ content: string }>;
    const missing = all.filter((n) => !contents.has(n.content.replace(/\r\n/g, '\n'))).length;
    console.log(`server holds ${reader.notes.objects.size} notes; corpus notes missing there: ${missing}`);
    reader.end();
  } finally {
    await browser.close();
    await site.close();
    await server.stop();
  }
}

main().catch((error: unknown) => {
  console.error(error);
  process.exitCode = 1;
});
