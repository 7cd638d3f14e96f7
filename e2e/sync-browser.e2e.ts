// The interface in Chromium syncing through the page's own WebSocket with the real server.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from './support/browser';
import { createAccount, startServer } from './support/server';
import { serveFolder } from './support/static-server';
import { device, ready, waitFor, type Device } from './sync-support';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let server: Awaited<ReturnType<typeof startServer>>;
let token: string;
let other: Device | undefined;

beforeAll(async () => {
  server = await startServer();
  token = (await createAccount(server.url, 'bea', 'correct-horse')).access_token;
  browser = await launchChromium();
  site = await serveFolder(process.env.QUILLET_DIST_DIR ?? 'dist', '/app/');
});

afterAll(async () => {
  other?.end();
  await site?.close();
  await browser?.close();
  await server?.stop();
});

type PageState = { syncwell: { connectionStatus: string }; settings: { accountName: string }; data: { notes: Map<string, { content: string }> } };
const read = <T>(page: Page, pick: (state: PageState) => T) =>
  page.evaluate(`(${pick.toString()})(globalThis.state)`) as Promise<T>;

test('a signed-in page hears the server, receives remote notes and sends its edits', async () => {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(site.url);
  await page.getByLabel('Server').fill(server.url);
  await page.getByRole('button', { name: 'Connect' }).click();
  await page.getByLabel('Username').fill('bea');
  await page.getByLabel('Password').fill('correct-horse');
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.locator('.app-layout').waitFor();

  await expect.poll(() => read(page, (s) => s.syncwell.connectionStatus), { timeout: 10_000 }).toBe('green');
  expect(await read(page, (s) => s.settings.accountName)).toBe('bea');

  other = device(server.url, token);
  await ready(other);
  const note = { content: 'written elsewhere', creationDate: 1, modificationDate: 1, deleted: false, systemTags: [], tags: [], publishURL: '', shareURL: '' };
  await other.note.update('from-node', note);
  await expect.poll(() => read(page, (s) => s.data.notes.get('from-node')?.content), { timeout: 10_000 }).toBe('written elsewhere');

  await page.evaluate(`globalThis.dispatch({ type: 'EDIT_NOTE', noteId: 'from-node', changes: { content: 'written elsewhere, then here' } })`);
  const dev = other;
  await waitFor(() => dev.notes.objects.get('from-node')?.content === 'written elsewhere, then here', 10_000, 'the edit from the page');
  expect(errors).toEqual([]);
  await page.close();
});
