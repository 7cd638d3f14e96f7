// The Markdown preview, the note toolbar with its actions panel and
// information dialog, and the history view, in Chromium against the real
// server; a node client stands for the server's view of the notes.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from './support/browser';
import { createAccount, startServer } from './support/server';
import { signIn } from './support/sign-in';
import { serveFolder } from './support/static-server';
import { device, ready, waitFor, type Device } from './sync-support';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let server: Awaited<ReturnType<typeof startServer>>;
let serverView: Device;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  server = await startServer();
  const { access_token } = await createAccount(server.url, 'pia', 'preview-pass');
  browser = await launchChromium();
  site = await serveFolder(process.env.QUILLET_DIST_DIR ?? 'dist', '/app/');
  serverView = device(server.url, access_token);
  await ready(serverView);
});

afterAll(async () => {
  serverView?.end();
  for (const context of contexts) await context.close();
  await site?.close();
  await browser?.close();
  await server?.stop();
});

type Note = { content: string; systemTags: string[]; publishURL: string; deleted: boolean; modificationDate: number };
type PageState = {
  data: { notes: Map<string, Note>; noteRevisions: Map<string, Map<number, Note>> };
  ui: { openedNote: string | null; showRevisions: boolean; showNoteInfo: boolean };
  syncwell: { connectionStatus: string };
};
const read = <T>(page: Page, pick: (state: PageState) => T) => page.evaluate(`(${pick.toString()})(globalThis.state)`) as Promise<T>;
const noteOf = (page: Page, id: string) => read(page, new Function('s', `return s.data.notes.get(${JSON.stringify(id)})`) as (s: PageState) => Note | undefined);
const onServer = (id: string) => serverView.notes.objects.get(id) as Note | undefined;

async function openPage(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(site.url).origin });
  contexts.push(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  (page as Page & { errors: string[] }).errors = errors;
  await signIn(page, site.url, server.url, 'pia', 'preview-pass');
  await expect.poll(() => read(page, (s) => s.syncwell.connectionStatus), { timeout: 10_000 }).toBe('green');
  return page;
}

const pageErrors = (page: Page) => (page as Page & { errors: string[] }).errors;

/** A note written by another device, then opened from the list. */
async function noteFromElsewhere(page: Page, id: string, content: string, systemTags: string[] = []): Promise<void> {
  await serverView.note.update(id, { content, creationDate: 1_765_000_000, modificationDate: 1_765_000_000, deleted: false, systemTags, tags: [], publishURL: '', shareURL: '' });
  await expect.poll(() => noteOf(page, id).then((n) => n?.content), { timeout: 10_000 }).toBe(content);
  await page.evaluate(`dispatch({ type: 'SELECT_NOTE', noteId: ${JSON.stringify(id)} })`);
  await page.locator('.note-toolbar').waitFor();
}

async function openActions(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Actions', exact: true }).click();
  await page.locator('.note-actions').waitFor();
}

async function closeActions(page: Page): Promise<void> {
  await page.keyboard.press('Escape');
  await page.locator('.note-actions').waitFor({ state: 'detached' });
}

let page: Page;

test('a Markdown note renders with coloured code and a checkbox whose tick reaches the server', async () => {
  page = await openPage();
  await noteFromElsewhere(page, 'md', '# Plan\n\n- [ ] first\n- [ ] second\n\n```\nfunction add(a, b) {\n  return a + b;\n}\n```');
  expect(await page.getByRole('button', { name: /^Preview/ }).count()).toBe(0);
  await openActions(page);
  await page.locator('.note-actions').getByText('Markdown').click();
  await closeActions(page);
  await page.getByRole('button', { name: /^Preview/ }).click();

  const preview = page.locator('[data-markdown-root]');
  await expect.poll(() => preview.locator('h1').textContent()).toBe('Plan');
  const keyword = preview.locator('pre code.hljs .hljs-keyword').first();
  await keyword.waitFor();
  const colours = await page.evaluate(() => {
    const code = document.querySelector('pre code.hljs')!;
    const word = code.querySelector('.hljs-keyword')!;
    return [getComputedStyle(code).color, getComputedStyle(word).color];
  });
  expect(colours[0]).not.toBe(colours[1]);

  await preview.locator('input[type="checkbox"]').nth(1).click();
  await expect.poll(() => noteOf(page, 'md').then((n) => n?.content.split('\n').slice(2, 4))).toEqual(['- [ ] first', '- [x] second']);
  await waitFor(() => onServer('md')?.content.includes('- [x] second') === true, 10_000, 'the tick on the server');
  expect(await preview.locator('input[type="checkbox"]').nth(1).isChecked()).toBe(true);

  // Ctrl+C with nothing selected copies the rendered markup as text.
  await page.evaluate(() => window.getSelection()?.removeAllRanges());
  await page.keyboard.press('Control+c');
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toMatch(/^<h1>Plan<\/h1><ul><li class="task-list-item"/);
  expect(pageErrors(page)).toEqual([]);
});

test('publishing shows the spinner until the server gives the link, and the public page serves the note', async () => {
  await noteFromElsewhere(page, 'pub', 'Shared recipe\nflour and water');
  await openActions(page);
  await page.locator('.note-actions').getByText('Publish').click();
  const ring = page.locator('.note-actions').getByRole('progressbar');
  // The server answers within a moment; the ring shows only until then.
  await expect.poll(async () => (await ring.count()) > 0 || (await noteOf(page, 'pub'))?.publishURL !== '').toBe(true);
  await expect.poll(() => noteOf(page, 'pub').then((n) => n?.publishURL), { timeout: 15_000 }).not.toBe('');
  await expect.poll(() => ring.count()).toBe(0);
  const key = (await noteOf(page, 'pub'))!.publishURL;

  await page.locator('.note-actions').getByRole('button', { name: 'Copy Link' }).click();
  await page.locator('.note-actions').getByRole('button', { name: 'Copied!' }).waitFor();
  const link = await page.evaluate(() => navigator.clipboard.readText());
  expect(link).toBe(`${server.url}/p/${key}`);
  const response = await fetch(link);
  expect(response.status).toBe(200);
  expect(await response.text()).toContain('flour and water');
  await closeActions(page);
});

test('pin, trash, restore and delete forever from the toolbar', async () => {
  await noteFromElsewhere(page, 'tidy', 'Tidy up');
  await openActions(page);
  await page.locator('.note-actions').getByText('Pin to top').click();
  await waitFor(() => onServer('tidy')?.systemTags.includes('pinned') === true, 10_000, 'the pin on the server');
  await page.locator('.note-actions').getByRole('button', { name: 'Move to Trash' }).click();
  await page.locator('.note-actions').waitFor({ state: 'detached' });
  await waitFor(() => onServer('tidy')?.deleted === true, 10_000, 'the note in the trash on the server');

  await page.evaluate(`dispatch({ type: 'SELECT_NOTE', noteId: 'tidy' })`);
  await page.locator('.note-toolbar-trashed').waitFor();
  expect(await page.getByRole('button', { name: 'Info' }).count()).toBe(0);
  await page.getByRole('button', { name: 'Restore Note' }).click();
  await page.getByRole('button', { name: 'Info' }).waitFor();
  await waitFor(() => onServer('tidy')?.deleted === false, 10_000, 'the restored note on the server');

  await page.evaluate(`dispatch({ type: 'SELECT_NOTE', noteId: 'tidy' })`);
  await openActions(page);
  await page.locator('.note-actions').getByRole('button', { name: 'Move to Trash' }).click();
  await expect.poll(() => noteOf(page, 'tidy').then((n) => n?.deleted)).toBe(true);
  await page.evaluate(`dispatch({ type: 'SELECT_NOTE', noteId: 'tidy' })`);
  await page.getByRole('button', { name: 'Delete Forever' }).click();
  await expect.poll(() => noteOf(page, 'tidy')).toBeUndefined();
  await waitFor(() => onServer('tidy') === undefined, 10_000, 'the note gone from the server');
});

test('the information dialog counts words and characters and lists the notes that link here', async () => {
  await noteFromElsewhere(page, 'ref-a', 'First mention\nsee quillet://note/target');
  await noteFromElsewhere(page, 'ref-b', 'Second mention\nquillet://note/target and again quillet://note/target');
  await noteFromElsewhere(page, 'target', "It's a well-known fact \u{1F600}");
  await page.getByRole('button', { name: 'Info' }).click();
  const dialog = page.getByRole('dialog', { name: 'Document' });
  await dialog.waitFor();
  const value = (name: string) => dialog.getByText(name, { exact: true }).locator('xpath=following-sibling::*[1]').textContent();
  expect(await value('Words')).toBe('5');
  expect(await value('Characters')).toBe('24');
  const rows = dialog.locator('.note-info__reference');
  expect(await rows.allInnerTexts()).toEqual([
    expect.stringMatching(/^First mention\n1 Reference, last modified /),
    expect.stringMatching(/^Second mention\n2 References, last modified /),
  ]);
  await rows.nth(1).click();
  await expect.poll(() => read(page, (s) => [s.ui.openedNote, s.ui.showNoteInfo])).toEqual(['ref-b', false]);
});

test('an old version comes back from the history on both devices', async () => {
  const other = await openPage();
  await noteFromElsewhere(page, 'story', 'Version one');
  for (const text of ['Version two', 'Version three']) {
    await page.evaluate(`dispatch({ type: 'EDIT_NOTE', noteId: 'story', changes: { content: ${JSON.stringify(text)} } })`);
    await waitFor(() => onServer('story')?.content === text, 10_000, text);
  }
  await openActions(page);
  await page.locator('.note-actions').getByRole('button', { name: 'History…' }).click({ timeout: 10_000 });
  const slider = page.getByRole('slider', { name: 'Select revision' });
  await slider.waitFor();
  await expect.poll(() => slider.getAttribute('max')).toBe('2');
  expect(await slider.inputValue()).toBe('2');
  const restore = page.getByRole('button', { name: /^Restore revision from / });
  expect(await restore.isDisabled()).toBe(true);

  await slider.focus();
  await page.keyboard.press('ArrowLeft');
  await expect.poll(() => page.locator('.note-revisions [data-markdown-root]').textContent()).toBe('Version two');
  await restore.click();
  await expect.poll(() => read(page, (s) => s.ui.showRevisions)).toBe(false);
  expect((await noteOf(page, 'story'))?.content).toBe('Version two');
  await waitFor(() => onServer('story')?.content === 'Version two', 10_000, 'the restored text on the server');
  await expect.poll(() => noteOf(other, 'story').then((n) => n?.content), { timeout: 10_000 }).toBe('Version two');
  expect(pageErrors(page)).toEqual([]);
  expect(pageErrors(other)).toEqual([]);
});
