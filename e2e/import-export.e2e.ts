// Import, export, the Settings dialog and the sign-out warning in Chromium,
// against the real server.
import JSZip from 'jszip';
import { readFileSync } from 'node:fs';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { readState, signIn } from './support/app-page';
import { launchChromium } from './support/browser';
import { createAccount, startServer } from './support/server';
import { serveFolder } from './support/static-server';
import { device, waitFor } from './sync-support';

type Server = Awaited<ReturnType<typeof startServer>>;
type PageState = {
  data: { notes: Map<string, { content: string; deleted: boolean; tags: string[]; systemTags: string[] }> };
  ui: { filteredNotes: string[] };
  settings: { theme: string; noteDisplay: string; sortType: string; sortReversed: boolean };
};

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let server: Server;
let token: string;

beforeAll(async () => {
  server = await startServer();
  token = (await createAccount(server.url, 'ida', 'correct-horse')).access_token;
  browser = await launchChromium();
  site = await serveFolder(process.env.QUILLET_DIST_DIR ?? 'dist', '/app/');
});

afterAll(async () => {
  await site?.close();
  await browser?.close();
  await server?.stop();
});

async function signedIn(as = 'ida', on: Server = server): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 }, acceptDownloads: true });
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await signIn(page, site.url, on.url, as, 'correct-horse');
  return page;
}

async function openSettings(page: Page, tab: 'account' | 'display' | 'tools'): Promise<void> {
  await page.getByRole('button', { name: /^Menu/ }).click();
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: tab }).click();
}

const listedTitles = (page: Page) => page.locator('.note-list-item-title').allTextContents();

async function serverContents(): Promise<string[]> {
  const reader = device(server.url, token);
  try {
    await waitFor(() => reader.noteGhosts.cv !== undefined && !reader.note.isIndexing, 20_000, 'the index');
    return [...reader.notes.objects.values()].map((n) => String((n as { content?: unknown }).content)).sort();
  } finally {
    reader.end();
  }
}

const jsonFile = {
  name: 'notes.json',
  mimeType: 'application/json',
  buffer: Buffer.from(
    JSON.stringify({
      activeNotes: [
        { id: 'same', content: 'Alpha from JSON', pinned: true, tags: ['to do', 'a,b'] },
        { id: 'same', content: 'Beta from JSON\r\nsecond line', markdown: true, creationDate: '2020-01-01T00:00:00.000Z' },
        { content: 'Gamma from JSON', lastModified: 1_600_000_000 },
      ],
      trashedNotes: [{ content: 'Trashed one' }, { content: 'Trashed two' }],
    }),
  ),
};

async function zipFile(): Promise<{ name: string; mimeType: string; buffer: Buffer }> {
  const zip = new JSZip();
  zip.file('source/notes.json', JSON.stringify({ activeNotes: [{ content: 'Delta from ZIP' }] }));
  zip.file('Delta from ZIP.txt', 'Delta from ZIP');
  return { name: 'export.zip', mimeType: 'application/zip', buffer: await zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' }) };
}

test('a JSON file and a ZIP chosen in the import dialog are listed and reach the server', async () => {
  const page = await signedIn();
  await openSettings(page, 'tools');
  await page.getByRole('button', { name: 'Import Notes' }).click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByText('browse').click();
  await (await chooser).setFiles([jsonFile, await zipFile()]);
  await expect.poll(() => page.locator('.importer-dropzone__files li').allTextContents()).toEqual(['notes.json', 'export.zip']);
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await expect.poll(() => page.getByRole('status').textContent()).toBe('Done! 6 notes imported.');
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await page.keyboard.press('Escape');

  await expect
    .poll(async () => (await listedTitles(page)).sort())
    .toEqual(['Alpha from JSON', 'Beta from JSON', 'Delta from ZIP', 'Gamma from JSON']);
  const alpha = await readState(page, (s: PageState) => [...s.data.notes.values()].find((n) => n.content === 'Alpha from JSON'));
  expect(alpha).toMatchObject({ tags: ['todo', 'ab'], systemTags: ['pinned'], deleted: false });
  expect(await readState(page, (s: PageState) => s.data.notes.size)).toBe(6);

  const expected = ['Alpha from JSON', 'Beta from JSON\nsecond line', 'Delta from ZIP', 'Gamma from JSON', 'Trashed one', 'Trashed two'];
  await expect.poll(serverContents, { timeout: 20_000 }).toEqual(expected);
  await page.close();
});

test('a corrupt archive is refused in words and changes nothing', async () => {
  const page = await signedIn();
  await expect.poll(() => readState(page, (s: PageState) => s.data.notes.size), { timeout: 10_000 }).toBe(6);
  await page.evaluate(`globalThis.dispatch({ type: 'SHOW_DIALOG', name: 'IMPORT' })`);
  const zip = await zipFile();
  await page.locator('.importer-dropzone input[type=file]').setInputFiles([
    { ...zip, name: 'cut.zip', buffer: zip.buffer.subarray(0, zip.buffer.length - 30) },
  ]);
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await expect.poll(() => page.locator('.import-executor__error[role=alert]').textContent()).toMatch(/^Failed to process ZIP file: ./);
  await page.getByRole('button', { name: 'Close', exact: true }).waitFor();
  expect(await readState(page, (s: PageState) => s.data.notes.size)).toBe(6);
  await page.close();
});

test('Export Notes downloads notes.zip holding every note, which reads back', async () => {
  const page = await signedIn();
  await expect.poll(() => readState(page, (s: PageState) => s.data.notes.size), { timeout: 10_000 }).toBe(6);
  await openSettings(page, 'tools');
  const download = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Export Notes' }).click();
  const file = await download;
  expect(file.suggestedFilename()).toBe('notes.zip');
  const zip = await JSZip.loadAsync(readFileSync((await file.path())!));
  expect(Object.keys(zip.files).sort()).toEqual([
    'Alpha from JSON.txt',
    'Beta from JSON.txt',
    'Delta from ZIP.txt',
    'Gamma from JSON.txt',
    'source/notes.json',
    'trash/Trashed one.txt',
    'trash/Trashed two.txt',
  ]);
  const doc = JSON.parse(await zip.files['source/notes.json'].async('string'));
  expect(doc.activeNotes).toHaveLength(4);
  expect(doc.trashedNotes).toHaveLength(2);
  expect(await zip.files['Alpha from JSON.txt'].async('string')).toBe('Alpha from JSON\n\nTags:\n  ab, todo');
  await page.close();
});

test('theme, note display and sort chosen in Settings apply at once and stay after a reload', async () => {
  const page = await signedIn();
  await openSettings(page, 'display');
  await page.getByLabel('Theme').selectOption({ label: 'Solarized Dark' });
  await page.getByLabel('Condensed').check();
  await page.getByLabel('Name: Z-A').check();

  const look = () =>
    page.evaluate(() => [document.body.dataset.scheme, document.body.dataset.theme, getComputedStyle(document.body).backgroundColor]);
  await expect.poll(look).toEqual(['solarized', 'dark', 'rgb(0, 43, 54)']);
  await expect.poll(() => page.locator('.note-list--condensed').count()).toBe(1);
  const zToA = ['Gamma from JSON', 'Delta from ZIP', 'Beta from JSON', 'Alpha from JSON'];
  await page.keyboard.press('Escape');
  // The pinned note leads whatever the order.
  await expect.poll(() => listedTitles(page)).toEqual(['Alpha from JSON', ...zToA.slice(0, 3)]);

  await page.reload();
  await page.locator('.app-layout').waitFor();
  await expect.poll(look).toEqual(['solarized', 'dark', 'rgb(0, 43, 54)']);
  expect(await readState(page, (s: PageState) => [s.settings.noteDisplay, s.settings.sortType, s.settings.sortReversed])).toEqual([
    'condensed',
    'alphabetical',
    true,
  ]);
  await expect.poll(() => page.locator('.note-list--condensed').count()).toBe(1);
  await openSettings(page, 'display');
  expect(await page.getByLabel('Name: Z-A').isChecked()).toBe(true);
  await page.close();
});

test('signing out with a note the stopped server never got warns, lists it and exports it', async () => {
  const own = await startServer();
  try {
    await createAccount(own.url, 'ned', 'correct-horse');
    const page = await signedIn('ned', own);
    await own.stop();
    await page.getByRole('button', { name: /^New Note/ }).click();
    await page.evaluate(`(() => {
      const id = globalThis.state.ui.openedNote;
      globalThis.dispatch({ type: 'EDIT_NOTE', noteId: id, changes: { content: 'Written while the server was down' } });
    })()`);
    await openSettings(page, 'account');
    await page.getByRole('button', { name: 'Log Out' }).click();

    const dialog = page.locator('.logout-confirmation');
    await expect.poll(() => dialog.locator('.dialog-title-text').textContent()).toBe('Unsynchronized Notes');
    expect(await dialog.getByText('Logging out will delete any unsynchronized notes.').count()).toBe(1);
    expect(await dialog.locator('.logout-confirmation__title').allTextContents()).toEqual(['Written while the server was down']);

    const download = page.waitForEvent('download');
    await dialog.getByRole('button', { name: 'Export unsynchronized notes' }).click();
    const zip = await JSZip.loadAsync(readFileSync((await (await download).path())!));
    expect(Object.keys(zip.files)).toEqual(['source/notes.json', 'Written while the server was down.txt']);
    await expect.poll(() => dialog.count()).toBe(0);
    // Still signed in, note kept.
    expect(await readState(page, (s: PageState) => [...s.data.notes.values()].map((n) => n.content))).toEqual([
      'Written while the server was down',
    ]);
    await page.close();
  } finally {
    await own.stop();
  }
});
