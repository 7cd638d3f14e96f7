// Load of the saved state record (10,000 notes) from the local database in Chromium.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { launchChromium } from '../e2e/support/browser';
import { serveFolder } from '../e2e/support/static-server';
import { corpusNotes, fmt } from './corpus';

const outDir = mkdtempSync(join(tmpdir(), 'quillet-bench-page-'));
await build({
  configFile: false,
  logLevel: 'error',
  root: join(import.meta.dirname, '../e2e/fixtures/core-page'),
  base: './',
  build: { outDir, emptyOutDir: true },
});
const site = await serveFolder(outDir, '/');
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(site.url);
  await page.waitForFunction(() => typeof window.seedNotes === 'function');
  const notes = [...corpusNotes()];
  const bytes = notes.reduce((sum, [, n]) => sum + n.content.length * 2, 0);
  await page.evaluate((pairs) => window.seedNotes('bench', pairs), notes);
  const times: number[] = [];
  for (let i = 0; i < 5; i++) {
    await page.reload();
    await page.waitForFunction(() => typeof window.timeLoad === 'function');
    const { ms, notes: loaded } = await page.evaluate(() => window.timeLoad('bench'));
    if (loaded !== notes.length) throw new Error(`loaded ${loaded} notes, expected ${notes.length}`);
    times.push(ms);
  }
  times.sort((a, b) => a - b);
  console.log(`notes: ${notes.length}, content about ${(bytes / 1e6).toFixed(1)} MB (UTF-16)`);
  console.log(`Load in Chromium, 5 runs after a reload: median ${fmt(times[2])}, min ${fmt(times[0])}, max ${fmt(times[4])}`);
} finally {
  await browser.close();
  await site.close();
  rmSync(outDir, { recursive: true, force: true });
}
