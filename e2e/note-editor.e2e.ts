// The note editor in Chromium against the real server: typing, lists and
// checklists, note links, long notes, the clipboard and in-note search.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './support/browser';
import { createAccount, startServer } from './support/server';
import { serveFolder } from './support/static-server';
import { device, ready, waitFor, type Device } from './sync-support';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let server: Awaited<ReturnType<typeof startServer>>;
const contexts: BrowserContext[] = [];
const devices: Device[] = [];

beforeAll(async () => {
  server = await startServer({ allowSignup: true });
  browser = await launchChromium();
  site = await serveFolder(process.env.QUILLET_DIST_DIR ?? 'dist', '/app/');
});

// Pages of finished tests would only compete for the processor.
afterEach(async () => {
  for (const d of devices.splice(0)) d.end();
  for (const c of contexts.splice(0)) await c.close().catch(() => {});
});

afterAll(async () => {
  await site?.close();
  await browser?.close();
  await server?.stop();
});

const OPEN = '\uE000';
const DONE = '\uE001';

let accounts = 0;
async function newAccount(): Promise<{ name: string; device: Device }> {
  const name = `writer${++accounts}`;
  const { access_token } = await createAccount(server.url, name, 'correct-horse');
  const d = device(server.url, access_token);
  devices.push(d);
  await ready(d);
  return { name, device: d };
}

/** `prepare` runs on the fresh page before it loads anything. */
async function signedInPage(name: string, prepare?: (page: Page) => Promise<void>): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  contexts.push(context);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(site.url).origin });
  const page = await context.newPage();
  await prepare?.(page);
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  (page as Page & { errors: string[] }).errors = errors;
  await page.goto(site.url);
  await page.getByLabel('Server').fill(server.url);
  await page.getByRole('button', { name: 'Connect' }).click();
  await page.getByLabel('Username').fill(name);
  await page.getByLabel('Password').fill('correct-horse');
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.locator('.app-layout').waitFor();
  return page;
}

const pageErrors = (page: Page) => (page as Page & { errors: string[] }).errors;

type Snapshot = { openedNote: string | null; notes: Record<string, string>; matches: number | null };
const snapshot = (page: Page) =>
  page.evaluate(() => {
    const s = (globalThis as unknown as { state: { ui: { openedNote: string | null; numberOfMatchesInNote: number | null }; data: { notes: Map<string, { content: string }> } } }).state;
    return {
      openedNote: s.ui.openedNote,
      notes: Object.fromEntries([...s.data.notes].map(([id, n]) => [id, n.content])),
      matches: s.ui.numberOfMatchesInNote,
    } as Snapshot;
  });
const openedContent = async (page: Page) => {
  const s = await snapshot(page);
  return s.openedNote === null ? undefined : s.notes[s.openedNote];
};
const dispatch = (page: Page, action: Record<string, unknown>) =>
  page.evaluate((a) => (globalThis as unknown as { dispatch: (a: unknown) => void }).dispatch(a), action);

/** The text the code editor shows, line by line. */
const editorText = (page: Page) =>
  page.locator('.note-content-editor .view-lines').evaluate((el) =>
    [...el.querySelectorAll('.view-line')]
      .sort((a, b) => (a as HTMLElement).offsetTop - (b as HTMLElement).offsetTop)
      .map((line) => (line.textContent ?? '').replace(/\u00a0/g, ' '))
      .join('\n'),
  );

/** Clicks the middle of one character of the first editor line that contains `lineText`. */
async function clickCharacter(page: Page, lineText: string, index: number, modifiers: Array<'Control'> = []): Promise<void> {
  const point = await page.evaluate(
    ([text, at]) => {
      const line = [...document.querySelectorAll('.note-content-editor .view-line')].find((l) =>
        (l.textContent ?? '').replace(/\u00a0/g, ' ').includes(text as string),
      );
      if (!line) return null;
      const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      let left = at as number;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const length = node.textContent!.length;
        if (left < length) {
          const range = document.createRange();
          range.setStart(node, left);
          range.setEnd(node, left + 1);
          const r = range.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }
        left -= length;
      }
      return null;
    },
    [lineText, index],
  );
  if (!point) throw new Error(`no character ${index} on a line with "${lineText}"`);
  for (const m of modifiers) await page.keyboard.down(m);
  await page.mouse.click(point.x, point.y);
  for (const m of modifiers) await page.keyboard.up(m);
}

async function newNote(page: Page): Promise<void> {
  await page.getByRole('button', { name: /^New Note/ }).click();
  await page.locator('.note-content-editor .view-lines').waitFor();
  await expect.poll(() => page.evaluate(() => document.activeElement?.closest('.monaco-editor') !== null)).toBe(true);
}

const note = (content: string, extra: Record<string, unknown> = {}) => ({
  content,
  creationDate: 1,
  modificationDate: Date.now() / 1000,
  deleted: false,
  systemTags: [],
  tags: [],
  publishURL: '',
  shareURL: '',
  ...extra,
});

describe('writing a note', { timeout: 120_000 }, () => {
  test('lists and checklists while typing, saved across a reload, synced both ways', async () => {
    const { name, device: other } = await newAccount();
    const page = await signedInPage(name);
    await newNote(page);

    await page.keyboard.type('Groceries\n- milk\n');
    expect(await openedContent(page)).toBe('Groceries\n- milk\n- ');
    await page.keyboard.type('eggs\n');
    // Enter on an empty item ends the list.
    await page.keyboard.press('Enter');
    expect(await openedContent(page)).toBe('Groceries\n- milk\n- eggs\n');
    await page.keyboard.press('Control+Shift+C');
    await page.keyboard.type('bread');
    expect(await openedContent(page)).toBe('Groceries\n- milk\n- eggs\n- [ ] bread');

    // Enter after a box continues with an open box.
    await page.keyboard.type('\nbutter');
    expect(await openedContent(page)).toBe('Groceries\n- milk\n- eggs\n- [ ] bread\n- [ ] butter');

    // A click on the box ticks it; the text is stored with the Markdown marker.
    await clickCharacter(page, 'bread', 0);
    expect(await openedContent(page)).toBe('Groceries\n- milk\n- eggs\n- [x] bread\n- [ ] butter');
    expect(await editorText(page)).toBe(`Groceries\n- milk\n- eggs\n${DONE} bread\n${OPEN} butter`);

    const noteId = (await snapshot(page)).openedNote!;
    await waitFor(() => (other.notes.objects.get(noteId) as { content?: string } | undefined)?.content === 'Groceries\n- milk\n- eggs\n- [x] bread\n- [ ] butter', 10_000, 'the note on the other device');

    await page.reload();
    await page.locator('.note-content-editor .view-lines').waitFor();
    await expect.poll(() => editorText(page)).toBe(`Groceries\n- milk\n- eggs\n${DONE} bread\n${OPEN} butter`);

    // An edit elsewhere appears in the open editor and keeps the caret on its text.
    await page.locator('.view-line', { hasText: 'milk' }).click();
    await page.keyboard.press('End');
    other.note.update(noteId, note('Shopping list\nGroceries\n- milk\n- eggs\n- [x] bread\n- [ ] butter'));
    await expect.poll(() => editorText(page), { timeout: 10_000 }).toBe(`Shopping list\nGroceries\n- milk\n- eggs\n${DONE} bread\n${OPEN} butter`);
    await page.keyboard.type(' (2)');
    await expect.poll(() => openedContent(page)).toBe('Shopping list\nGroceries\n- milk (2)\n- eggs\n- [x] bread\n- [ ] butter');
    await waitFor(() => String((other.notes.objects.get(noteId) as { content?: string } | undefined)?.content).includes('- milk (2)'), 10_000, 'the edit made after the remote one');
    expect(pageErrors(page)).toEqual([]);
  });

  test('text typed on one signed-in page appears on a second one', async () => {
    const { name } = await newAccount();
    const first = await signedInPage(name);
    await newNote(first);
    await first.keyboard.type('Typed on the first page');
    const second = await signedInPage(name);
    // The only note opens by itself on the second page.
    await expect.poll(() => editorText(second).catch(() => ''), { timeout: 15_000 }).toBe('Typed on the first page');
    await second.locator('.view-line').first().click();
    await second.keyboard.press('End');
    await second.keyboard.type(', then the second');
    await expect.poll(() => editorText(first), { timeout: 15_000 }).toBe('Typed on the first page, then the second');
  });

  test('copying boxes puts Markdown task lines on the clipboard', async () => {
    const { name, device: other } = await newAccount();
    other.note.update('tasks', note('- [ ] open\n- [X] done\n'));
    const page = await signedInPage(name);
    await page.locator('.note-content-editor .view-lines').waitFor();
    await expect.poll(() => editorText(page)).toBe(`${OPEN} open\n${DONE} done\n`);
    await page.locator('.view-line').first().click();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Control+C');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('- [ ] open\n- [x] done\n');
  });
});

/** Holds back the code editor's script until the returned function runs, so a click can land first. */
async function holdEditorCode(page: Page): Promise<() => void> {
  let release!: () => void;
  const released = new Promise<void>((done) => (release = done));
  await page.route(/monaco-setup-[^/]*\.js$/, async (route) => {
    await released;
    await route.continue();
  });
  return release;
}

const focusedLabel = (page: Page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    if (active?.closest('.monaco-editor')) return 'editor';
    return active?.getAttribute('aria-label') ?? active?.tagName ?? null;
  });

describe('keyboard focus', { timeout: 120_000 }, () => {
  test('the editor takes the focus for a note opened by hand, never at start-up or from a field', async () => {
    const { name, device: other } = await newAccount();
    other.note.update('first', note('Opens by itself'));
    let release!: () => void;
    const page = await signedInPage(name, async (p) => {
      release = await holdEditorCode(p);
    });
    // The first note opens at start-up; the user goes to the search field while the editor loads.
    await expect.poll(async () => (await snapshot(page)).openedNote).toBe('first');
    await page.getByRole('searchbox', { name: 'Search all notes and tags' }).click();
    release();
    await page.locator('.note-content-editor .view-lines').waitFor();
    await page.waitForTimeout(500);
    expect(await focusedLabel(page)).toBe('Search all notes and tags');

    // A reload with nothing touched leaves the focus alone too.
    await page.reload();
    await page.locator('.note-content-editor .view-lines').waitFor();
    await page.waitForTimeout(500);
    expect(await focusedLabel(page)).not.toBe('editor');

    // A new note wants writing; the tag field chosen before the editor is ready keeps the focus.
    await page.unrouteAll();
    release = await holdEditorCode(page);
    await page.reload();
    await page.locator('.note-content-editor-shell').waitFor();
    await page.getByRole('button', { name: /^New Note/ }).click();
    await expect.poll(async () => (await snapshot(page)).openedNote).not.toBe('first');
    await page.getByLabel('Add tag…').click();
    release();
    await page.locator('.note-content-editor .view-lines').waitFor();
    await page.waitForTimeout(500);
    expect(await focusedLabel(page)).toBe('Add tag…');

    // With the editor's code at hand, a new note and a note clicked in the list get it.
    await newNote(page);
    await page.locator('.note-list-item', { hasText: 'Opens by itself' }).click();
    await expect.poll(() => focusedLabel(page)).toBe('editor');
    expect(pageErrors(page)).toEqual([]);
  });
});

describe('note links', { timeout: 120_000 }, () => {
  test('"[" offers other notes by title, inserts a link, and the link opens the note', async () => {
    const { name, device: other } = await newAccount();
    other.note.update('alpha', note('Alpha plan\nsteps'));
    other.note.update('beta', note('Beta list', { systemTags: ['pinned'] }));
    other.note.update('gamma', note('Gamma notes'));
    const page = await signedInPage(name);
    await expect.poll(async () => Object.keys((await snapshot(page)).notes).length, { timeout: 10_000 }).toBe(3);
    await newNote(page);

    await page.keyboard.type('See [');
    const suggestions = page.locator('.suggest-widget .monaco-list-row');
    await expect.poll(() => suggestions.allTextContents(), { timeout: 10_000 }).toEqual(
      expect.arrayContaining([expect.stringContaining('Beta list'), expect.stringContaining('Alpha plan'), expect.stringContaining('Gamma notes')]),
    );
    // Pinned notes come first, as in the note list.
    expect((await suggestions.first().textContent()) ?? '').toContain('Beta list');
    await page.keyboard.type('alp');
    await expect.poll(() => suggestions.allTextContents()).toEqual([expect.stringContaining('Alpha plan')]);
    await page.keyboard.press('Enter');
    expect(await openedContent(page)).toBe('See [Alpha plan](quillet://note/alpha)');
    // Links are found a moment after the text changes.
    await page.locator('.note-content-editor .detected-link').first().waitFor({ timeout: 15_000 });

    await clickCharacter(page, 'quillet://note/alpha', 'See [Alpha plan](quillet://note/al'.length, ['Control']);
    await expect.poll(async () => (await snapshot(page)).openedNote).toBe('alpha');
    await expect.poll(() => editorText(page)).toBe('Alpha plan\nsteps');
    expect(pageErrors(page)).toEqual([]);
  });
});

describe('long notes', { timeout: 120_000 }, () => {
  test('a 1 MB note first paints as plain text, then opens in the editor and stays editable', async () => {
    const { name, device: other } = await newAccount();
    const line = '- [ ] a line of a very long note that goes on\n';
    const big = line.repeat(Math.ceil(1_000_000 / line.length));
    other.note.update('big', note(big, { modificationDate: 1 }));
    other.note.update('small', note('A short note'));
    const page = await signedInPage(name);
    await expect.poll(async () => (await snapshot(page)).notes.big?.length, { timeout: 20_000 }).toBe(big.length);
    // The newer short note opens first; the long one is opened afresh below.
    await expect.poll(async () => (await snapshot(page)).openedNote).toBe('small');
    await page.evaluate(() => {
      // Records whether the quick view was painted before the editor appeared.
      const seen = ((globalThis as any).seenPlain = { plain: false, editorFirst: false });
      new MutationObserver(() => {
        if (document.querySelector('.note-content-plaintext.visible') && !document.querySelector('.note-content-editor .view-lines')) seen.plain = true;
        if (!seen.plain && document.querySelector('.note-content-editor .view-lines')) seen.editorFirst = true;
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await dispatch(page, { type: 'SELECT_NOTE', noteId: 'big' });
    await page.locator('.note-content-editor .view-lines').waitFor({ timeout: 60_000 });
    expect(await page.evaluate(() => (globalThis as any).seenPlain)).toEqual({ plain: true, editorFirst: false });

    await page.locator('.view-line').first().click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('the end');
    await expect.poll(async () => (await snapshot(page)).notes.big.endsWith('\nthe end'), { timeout: 10_000 }).toBe(true);
    expect((await snapshot(page)).notes.big.length).toBe(big.length + 'the end'.length);
  });
});

describe('in-note search', { timeout: 120_000 }, () => {
  test('highlights every match, first word before second, and Ctrl+G steps through them', async () => {
    const { name, device: other } = await newAccount();
    other.note.update('n', note('pear apple\napple pear\nPEAR'));
    const page = await signedInPage(name);
    await expect.poll(async () => (await snapshot(page)).openedNote, { timeout: 10_000 }).toBe('n');
    await page.locator('.note-content-editor .view-lines').waitFor();

    await dispatch(page, { type: 'SEARCH', searchQuery: 'pear apple' });
    await expect.poll(async () => (await snapshot(page)).matches).toBe(5);
    // The editor draws decorations on its next frame, after the count is in the state.
    await expect.poll(() => page.locator('.search-decoration').count()).toBe(5);

    const selectedOffsets = () =>
      page.evaluate(() => {
        const s = (globalThis as any).state;
        return [s.ui.selectedSearchMatchIndex, s.ui.editorSelection.get('n')?.slice(0, 2)];
      });
    // The three "pear" first, in text order, then the two "apple".
    const expected = [[0, [0, 4]], [1, [17, 21]], [2, [22, 26]], [3, [5, 10]], [4, [11, 16]]];
    for (const step of expected) {
      await page.keyboard.press('Control+G');
      await expect.poll(selectedOffsets).toEqual(step);
    }
    await page.keyboard.press('Control+G');
    await expect.poll(selectedOffsets).toEqual(expected[0]);
    await page.keyboard.press('Control+Shift+G');
    await expect.poll(selectedOffsets).toEqual(expected[4]);
    expect(await page.locator('.selected-search').count()).toBe(1);

    // Escape clears the search; the highlights go with it.
    await page.keyboard.press('Escape');
    await expect.poll(() => page.evaluate(() => (globalThis as any).state.ui.searchQuery)).toBe('');
    await expect.poll(() => page.locator('.search-decoration').count()).toBe(0);
  });
});
