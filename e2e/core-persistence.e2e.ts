import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from './support/browser';
import { serveFolder } from './support/static-server';

// The real core and storage modules in Chromium: the local database, the
// unload save and the sign-out wipe can only be checked in a real engine.
let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let outDir: string;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'quillet-core-page-'));
  await build({
    configFile: false,
    logLevel: 'error',
    root: join(__dirname, 'fixtures/core-page'),
    base: './',
    build: { outDir, emptyOutDir: true, minify: false },
  });
  site = await serveFolder(outDir, '/');
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

async function open(page: Page): Promise<void> {
  await page.goto(site.url);
  await page.waitForFunction(() => typeof window.startStore === 'function');
}

const noteIds = (page: Page) =>
  page.evaluate(() => [...(window as unknown as { state: { data: { notes: Map<string, { content: string }> } } }).state.data.notes].map(([id, n]) => `${id}:${n.content}`));

test('notes survive a reload, even one within the save delay; sign-out leaves only the server address', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await open(page);
  expect(await page.evaluate(() => window.storageWorks)).toBe(true);
  await page.evaluate(async () => {
    localStorage.setItem('quillet:server-url', 'https://notes.example');
    localStorage.setItem('stored_user', JSON.stringify({ accessToken: 't', username: 'ann' }));
    sessionStorage.setItem('note_positions', '{}');
    await window.startStore('ann');
    const w = window as unknown as { dispatch: (a: object) => void };
    w.dispatch({ type: 'EDIT_NOTE', noteId: 'n1', changes: { content: 'kept after reload' } });
  });
  await page.waitForTimeout(700); // the debounced save
  await page.evaluate(() => {
    (window as unknown as { dispatch: (a: object) => void }).dispatch({ type: 'EDIT_NOTE', noteId: 'n2', changes: { content: 'typed just before closing' } });
  });
  await page.reload(); // well within the 500 ms delay: only the page-hide save can keep n2
  await page.waitForFunction(() => typeof window.startStore === 'function');
  await page.evaluate(() => window.startStore('ann'));
  expect(await noteIds(page)).toEqual(['n1:kept after reload', 'n2:typed just before closing']);
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem('brightLeaf')!).settings.accountName)).toBe('ann');

  await page.evaluate(() => window.signOut());
  await page.reload();
  await page.waitForFunction(() => typeof window.startStore === 'function');
  const left = await page.evaluate(async () => ({
    keys: Object.keys(localStorage),
    session: sessionStorage.length,
    databases: (await indexedDB.databases()).map((d) => d.name),
  }));
  expect(left).toEqual({ keys: ['quillet:server-url'], session: 0, databases: [] });
  await page.evaluate(() => window.startStore('ann'));
  expect(await noteIds(page)).toEqual([]);
  await context.close();
});
