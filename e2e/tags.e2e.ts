// Tags in Chromium against the real server: the tag list in the drawer with
// its editing mode, and the changes reaching a second signed-in page.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from './support/browser';
import { createAccount, startServer } from './support/server';
import { signIn } from './support/sign-in';
import { serveFolder } from './support/static-server';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let server: Awaited<ReturnType<typeof startServer>>;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  server = await startServer();
  await createAccount(server.url, 'tess', 'tag-tag-tag');
  browser = await launchChromium();
  site = await serveFolder(process.env.QUILLET_DIST_DIR ?? 'dist', '/app/');
});

afterAll(async () => {
  for (const context of contexts) await context.close();
  await site?.close();
  await browser?.close();
  await server?.stop();
});

type Tag = { name: string; index?: number };
type Note = { tags: string[] };
type PageState = {
  data: { notes: Map<string, Note>; tags: Map<string, Tag> };
  ui: { collection: { type: string; tagName?: string }; dialogs: Array<{ type: string }>; openedNote: string | null };
  syncwell: { connectionStatus: string };
};
const read = <T>(page: Page, pick: (state: PageState) => T) => page.evaluate(`(${pick.toString()})(globalThis.state)`) as Promise<T>;
const noteTags = (page: Page, id: string) => read(page, new Function('s', `return s.data.notes.get(${JSON.stringify(id)})?.tags`) as (s: PageState) => string[] | undefined);

/** A page of its own (own storage), signed in and connected. */
async function openPage(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  contexts.push(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  (page as Page & { errors: string[] }).errors = errors;
  await signIn(page, site.url, server.url, 'tess', 'tag-tag-tag');
  await expect.poll(() => read(page, (s) => s.syncwell.connectionStatus), { timeout: 10_000 }).toBe('green');
  return page;
}

const listedTitles = (page: Page) => page.locator('.note-list-item-title').allInnerTexts();
const drawerTags = (page: Page) => page.locator('.tag-list__item').allInnerTexts();
const renameFields = (page: Page) =>
  page.locator('.tag-list__rename').evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).value));

async function openDrawer(page: Page): Promise<void> {
  await page.getByRole('button', { name: /^Menu/ }).click();
  await page.locator('.navigation-bar').waitFor();
}

let first: Page;
let second: Page;

test('tags added to notes show in the drawer and open their view', async () => {
  first = await openPage();
  await first.evaluate(`(() => {
    dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: 'n1', note: { content: 'groceries' } });
    dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: 'n2', note: { content: 'plans' } });
    for (const t of ['Home', 'errands', 'jane@example.com']) dispatch({ type: 'ADD_NOTE_TAG', noteId: 'n1', tagName: t });
    for (const t of ['work', 'HOME']) dispatch({ type: 'ADD_NOTE_TAG', noteId: 'n2', tagName: t });
  })()`);
  await openDrawer(first);
  expect(await drawerTags(first)).toEqual(['Home', 'errands', 'work']);

  await first.getByRole('button', { name: 'errands', exact: true }).click();
  await expect.poll(() => read(first, (s) => s.ui.collection)).toEqual({ type: 'tag', tagName: 'errands' });
  await first.locator('.navigation-bar').waitFor({ state: 'detached' });
  expect(await first.locator('#notes-title').innerText()).toBe('errands');
  await expect.poll(() => listedTitles(first)).toEqual(['groceries']);
});

test('a rename in place reaches every note on a second page', async () => {
  second = await openPage();
  await expect.poll(() => noteTags(second, 'n2'), { timeout: 10_000 }).toEqual(['work', 'HOME']);

  await openDrawer(first);
  await first.getByRole('button', { name: 'Edit' }).click();
  const field = first.getByLabel('Rename tag Home');
  await field.click();
  await field.press('End');
  await field.press('Home'); // the key, not the tag: caret to the start
  await first.keyboard.type('My _');
  expect(await field.inputValue()).toBe('My_Home'); // the space never lands, and the caret stays where it was
  await field.press('Enter');

  await expect.poll(() => noteTags(first, 'n1')).toEqual(['My_Home', 'errands', 'jane@example.com']);
  await expect.poll(() => noteTags(second, 'n1'), { timeout: 10_000 }).toEqual(['My_Home', 'errands', 'jane@example.com']);
  await expect.poll(() => noteTags(second, 'n2'), { timeout: 10_000 }).toEqual(['work', 'My_Home']);
  await expect.poll(() => read(second, (s) => [...s.data.tags.values()].map((t) => t.name).sort()), { timeout: 10_000 }).toEqual([
    'My_Home', 'errands', 'jane@example.com', 'work',
  ]);

  // An unacceptable name puts the old one back and dispatches nothing.
  const renamed = first.getByLabel('Rename tag work');
  await renamed.fill('');
  await renamed.press('Enter');
  expect(await renamed.inputValue()).toBe('work');
});

test('a tag dragged to the top keeps its place after a reload', async () => {
  expect(await renameFields(first)).toEqual(['My_Home', 'errands', 'work']);
  const handle = first.getByLabel('Reorder tag work');
  const target = first.getByLabel('Rename tag My_Home');
  const from = (await handle.boundingBox())!;
  const to = (await target.boundingBox())!;
  await first.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await first.mouse.down();
  for (let step = 1; step <= 10; step++) {
    await first.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + ((to.y - from.y - 8) * step) / 10);
  }
  await first.mouse.up();
  await expect.poll(() => renameFields(first)).toEqual(['work', 'My_Home', 'errands']);

  // Escape during a keyboard drag puts the tag back and leaves the drawer open.
  await first.getByLabel('Reorder tag work').focus();
  await first.keyboard.press('Space');
  await first.keyboard.press('ArrowDown');
  await first.keyboard.press('Escape');
  await expect.poll(() => renameFields(first)).toEqual(['work', 'My_Home', 'errands']);
  expect(await first.locator('.navigation-bar').isVisible()).toBe(true);

  await expect.poll(() => read(second, (s) => s.data.tags.get('work')?.index), { timeout: 10_000 }).toBe(0);
  await first.waitForTimeout(700); // the debounced local save
  await first.reload();
  await first.locator('.app-layout').waitFor();
  await openDrawer(first);
  expect(await drawerTags(first)).toEqual(['work', 'My_Home', 'errands']);

  // Sorted by name, the list ignores the order and offers no handles.
  await first.getByRole('button', { name: 'Settings' }).click();
  await first.getByRole('tab', { name: 'display' }).click();
  await first.getByLabel('Sort Alphabetically').check();
  await first.getByRole('button', { name: 'Close dialog' }).click();
  await openDrawer(first);
  expect(await drawerTags(first)).toEqual(['errands', 'My_Home', 'work']);
  await first.getByRole('button', { name: 'Edit' }).click();
  expect(await renameFields(first)).toEqual(['errands', 'My_Home', 'work']);
  expect(await first.locator('.tag-list__reorder').count()).toBe(0);
});

test('a tag is deleted only after its confirmation, on both pages', async () => {
  await openDrawer(second);
  await expect.poll(() => drawerTags(second), { timeout: 10_000 }).toEqual(['work', 'My_Home', 'errands']);
  await second.getByRole('button', { name: 'Edit' }).click();
  await second.getByLabel('Delete tag My_Home').click();
  const dialog = second.locator('.trash-tag-confirmation');
  expect(await dialog.innerText()).toContain('Are you sure you want to delete "My_Home"?');
  const confirm = second.getByRole('button', { name: 'Delete Tag' });
  await expect.poll(() => confirm.evaluate((b) => b === document.activeElement)).toBe(true);

  // Closing the dialog changes nothing.
  await second.getByRole('button', { name: 'Close dialog' }).click();
  await dialog.waitFor({ state: 'detached' });
  expect(await renameFields(second)).toEqual(['work', 'My_Home', 'errands']);

  await second.getByLabel('Delete tag My_Home').click();
  await confirm.click();
  await dialog.waitFor({ state: 'detached' });
  expect(await renameFields(second)).toEqual(['work', 'errands']);
  expect(await noteTags(second, 'n2')).toEqual(['work']);

  await expect.poll(() => noteTags(first, 'n1'), { timeout: 10_000 }).toEqual(['errands', 'jane@example.com']);
  await expect.poll(() => read(first, (s) => s.data.tags.has('my%5Fhome')), { timeout: 10_000 }).toBe(false);
  await expect.poll(() => renameFields(first)).toEqual(['errands', 'work']);
  for (const page of [first, second]) expect((page as Page & { errors: string[] }).errors).toEqual([]);
});

const entry = (page: Page) => page.getByLabel('Add tag…');
const chips = (page: Page) => page.locator('.tag-chip').allInnerTexts();

/** Opens a note from the list and puts the focus in its tag entry. */
async function openNote(page: Page, title: string, id: string): Promise<void> {
  await page.locator('.note-list-item', { hasText: title }).click();
  await expect.poll(() => read(page, (s) => s.ui.openedNote)).toBe(id);
  // The code editor takes the focus when it has loaded; only then is the tag entry the user's.
  await page.locator('.app-layout__note-column .monaco-editor').waitFor();
  await entry(page).click();
}

test('tags typed, pasted and completed in the field under the editor', async () => {
  await first.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(site.url).origin });
  await first.keyboard.press('Escape'); // the drawer from the previous test
  await first.evaluate(`(() => {
    dispatch({ type: 'SHOW_ALL_NOTES' });
    dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: 'n3', note: { content: 'shopping list' } });
    dispatch({ type: 'CREATE_NOTE_WITH_ID', noteId: 'n4', note: { content: 'weekend plans' } });
  })()`);

  await openNote(first, 'shopping list', 'n3');
  await first.keyboard.type('Home ');
  expect(await entry(first).inputValue()).toBe('');
  await first.evaluate(() => navigator.clipboard.writeText('chores, bo@example.org'));
  await first.keyboard.press('Control+V');
  expect(await entry(first).inputValue()).toBe('bo@example.org');
  await first.keyboard.press('Enter');
  expect(await noteTags(first, 'n3')).toEqual(['Home', 'chores', 'bo@example.org']);
  expect(await chips(first)).toEqual(['Home', 'chores']); // the address has no chip
  expect(await first.locator('.tag-field__email-hint').innerText()).toContain('Collaborate screen');

  await openNote(first, 'weekend plans', 'n4');
  await first.keyboard.type('work,WORK');
  await first.keyboard.press('Enter'); // the same tag in another case adds nothing
  await first.keyboard.type('ch');
  expect(await first.locator('.tag-input__suggestion').innerText()).toBe('ores');
  await first.keyboard.press('Tab');
  expect(await noteTags(first, 'n4')).toEqual(['work', 'chores']);
  expect(await chips(first)).toEqual(['work', 'chores']);

  await openDrawer(first);
  expect(await drawerTags(first)).toEqual(['chores', 'errands', 'Home', 'work']);
  await first.getByRole('button', { name: 'chores', exact: true }).click();
  await expect.poll(() => listedTitles(first)).toEqual(expect.arrayContaining(['shopping list', 'weekend plans']));
  expect(await listedTitles(first)).toHaveLength(2);
  await expect.poll(() => noteTags(second, 'n4'), { timeout: 10_000 }).toEqual(['work', 'chores']);
  expect((first as Page & { errors: string[] }).errors).toEqual([]);
});
