// The note list and search in Chromium, with notes arriving through the real server from another device.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from './support/browser';
import { createAccount, startServer } from './support/server';
import { signIn as signInPage } from './support/sign-in';
import { serveFolder } from './support/static-server';
import { device, ready, waitFor, type Device } from './sync-support';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let server: Awaited<ReturnType<typeof startServer>>;
const devices: Device[] = [];

beforeAll(async () => {
  server = await startServer({ allowSignup: true });
  browser = await launchChromium();
  site = await serveFolder(process.env.QUILLET_DIST_DIR ?? 'dist', '/app/');
});

afterAll(async () => {
  devices.forEach((d) => d.end());
  await site?.close();
  await browser?.close();
  await server?.stop();
});

async function signIn(user: string): Promise<{ page: Page; other: Device; errors: string[] }> {
  const token = (await createAccount(server.url, user, 'correct-horse')).access_token;
  const other = device(server.url, token);
  devices.push(other);
  await ready(other);
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await signInPage(page, site.url, server.url, user, 'correct-horse');
  return { page, other, errors };
}

const note = (content: string, modificationDate: number, tags: string[] = []) => ({
  content,
  creationDate: 1,
  modificationDate,
  deleted: false,
  systemTags: [],
  tags,
  publishURL: '',
  shareURL: '',
});

const titles = (page: Page) => page.locator('.note-list-item-title').allTextContents();
const selectedTitle = (page: Page) => page.locator('.note-list-item-selected .note-list-item-title').textContent();
const eventually = <T>(read: () => Promise<T>) => expect.poll(read, { timeout: 10_000 });

test('notes from another device are listed, searched, filtered by tag, pinned, stepped through and emptied from the trash', async () => {
  const { page, other, errors } = await signIn('ann');
  await other.tag.update('work', { name: 'work' });
  await other.note.update('n-alpha', note('Alpha plan\nmilk and eggs', 30, ['work']));
  await other.note.update('n-beta', note('Beta notes\nMilk again', 20));
  await other.note.update('n-gamma', note('Gamma list\nnothing here', 40, ['work']));

  // newest change first, the first note opened
  await eventually(() => titles(page)).toEqual(['Gamma list', 'Alpha plan', 'Beta notes']);
  await eventually(() => selectedTitle(page)).toBe('Gamma list');
  await expect(page.getByRole('table', { name: 'All Notes' }).isVisible()).resolves.toBe(true);

  const search = page.getByRole('searchbox', { name: 'Search all notes and tags' });
  await search.fill('milk');
  await eventually(() => titles(page)).toEqual(['Alpha plan', 'Beta notes']);
  expect(await page.locator('.search-match').allTextContents()).toEqual(['milk', 'Milk']);

  await search.fill('tag:wo');
  await eventually(() => page.locator('.tag-suggestion-row').allTextContents()).toEqual(['tag:work']);
  await page.getByRole('button', { name: 'tag:work' }).click();
  await expect(search.inputValue()).resolves.toBe('tag:work ');
  await eventually(() => titles(page)).toEqual(['Gamma list', 'Alpha plan']);
  await page.getByRole('button', { name: 'Clear search' }).click();
  await eventually(() => titles(page)).toEqual(['Gamma list', 'Alpha plan', 'Beta notes']);

  // pinning from the row moves the note to the top and reaches the other device
  await page.getByRole('button', { name: 'Pin note Beta notes' }).click();
  await eventually(() => titles(page)).toEqual(['Beta notes', 'Gamma list', 'Alpha plan']);
  await expect(page.locator('.note-list-item').first().getAttribute('class')).resolves.toContain('note-list-item-pinned');
  await waitFor(() => ((other.notes.objects.get('n-beta')?.systemTags as string[]) ?? []).includes('pinned'), 10_000, 'the pin');

  await page.keyboard.press('Control+Shift+K');
  await eventually(() => selectedTitle(page)).toBe('Beta notes');
  await page.keyboard.press('Control+Shift+J');
  await page.keyboard.press('Control+Shift+J');
  await eventually(() => selectedTitle(page)).toBe('Alpha plan');
  await page.keyboard.press('Control+Shift+J');
  await eventually(() => selectedTitle(page)).toBe('Alpha plan');

  await page.evaluate(`globalThis.dispatch({ type: 'TRASH_NOTE', noteId: 'n-alpha' })`);
  await eventually(() => titles(page)).toEqual(['Beta notes', 'Gamma list']);
  await page.getByRole('button', { name: /^Menu/ }).click();
  await page.getByRole('button', { name: 'Trash' }).click();
  await eventually(() => titles(page)).toEqual(['Alpha plan']);
  await page.getByRole('button', { name: 'Empty Trash' }).click();
  await page.getByText('Your trash is empty').waitFor();
  await waitFor(() => !other.notes.objects.has('n-alpha'), 10_000, 'the deletion');
  expect(errors).toEqual([]);
  await page.close();
});

test('the placeholders offer to create a first note and a note from a search without results', async () => {
  const { page, other, errors } = await signIn('bo');
  const create = page.getByRole('button', { name: 'Create your first note' });
  await create.waitFor();
  await create.click();
  await eventually(() => titles(page)).toEqual(['New Note\u2026']);

  await page.getByRole('searchbox').fill('pick up parcel');
  await page.getByText('No Results').waitFor();
  await page.getByRole('button', { name: 'Create a new note titled "pick up parcel"' }).click();
  await eventually(() => titles(page)).toEqual(['pick up parcel']);
  await waitFor(() => [...other.notes.objects.values()].some((n) => n.content === 'pick up parcel'), 10_000, 'the new note');
  expect(errors).toEqual([]);
  await page.close();
});
