// Start-up, sign-in and the main frame in Chromium against the real server.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { createServer } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './support/browser';
import { createAccount, startServer } from './support/server';
import { serveFolder } from './support/static-server';

type Server = Awaited<ReturnType<typeof startServer>>;

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let contexts: BrowserContext[] = [];

// The page comes from an origin of its own, as inside the host, so every
// account call crosses origins like it does there.
beforeAll(async () => {
  browser = await launchChromium();
  site = await serveFolder(process.env.QUILLET_DIST_DIR ?? 'dist', '/app/');
});

afterAll(async () => {
  await site?.close();
  await browser?.close();
});

afterEach(async () => {
  await Promise.all(contexts.map((c) => c.close()));
  contexts = [];
});

async function freshPage(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  contexts.push(context);
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  return page;
}

const heading = (page: Page) => page.locator('h1').textContent();

async function connect(page: Page, address: string): Promise<void> {
  await page.goto(site.url);
  await page.getByLabel('Server').fill(address);
  await page.getByRole('button', { name: 'Connect' }).click();
}

async function freePort(): Promise<number> {
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address() as { port: number };
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

test.each([
  ['light', 'rgb(255, 255, 255)'],
  ['dark', 'rgb(29, 35, 39)'],
] as const)('first start shows the connect screen in the platform\'s %s palette', async (appearance, background) => {
  const page = await freshPage();
  await page.emulateMedia({ colorScheme: appearance });
  await page.goto(site.url);
  await expect.poll(() => heading(page)).toBe('Connect to your server');
  expect(
    await page.evaluate(() => [document.body.dataset.theme, document.body.dataset.scheme, getComputedStyle(document.body).backgroundColor]),
  ).toEqual([appearance, 'brightleaf', background]);
});

test('until a screen shows, the page paints no background of its own', async () => {
  // The host window's fill shows through instead of a white frame.
  const page = await freshPage();
  await page.route('**/*.js', (route) => route.abort());
  await page.goto(site.url);
  expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgba(0, 0, 0, 0)');
});

test('an unreachable server shows its message', async () => {
  const page = await freshPage();
  await connect(page, `127.0.0.1:${await freePort()}`);
  await expect
    .poll(() => page.locator('.login__error').textContent())
    .toBe('Could not reach the server. Check the address and try again.');
  expect(await heading(page)).toBe('Connect to your server');
});

describe('a server without an account', () => {
  let server: Server;
  beforeAll(async () => {
    server = await startServer();
  });
  afterAll(() => server?.stop());

  test('leads to "Create your account", then the main frame; the next start opens it directly', async () => {
    const page = await freshPage();
    await connect(page, server.url);
    await expect.poll(() => heading(page)).toBe('Create your account');

    await page.getByLabel('Username').fill('  first-user ');
    await page.getByLabel('Password', { exact: true }).fill('good-password');
    await page.getByLabel('Confirm password').fill('good-password');
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.locator('.app-layout').waitFor();
    expect(await page.locator('.menu-bar').isVisible()).toBe(true);

    const stored = await page.evaluate(() => ({
      user: JSON.parse(localStorage.getItem('stored_user') ?? 'null'),
      server: localStorage.getItem('quillet:server-url'),
    }));
    expect(stored.user.username).toBe('first-user');
    expect(stored.user.accessToken).toMatch(/.{16,}/);
    expect(stored.server).toBe(server.url);

    // A later start with the stored sign-in goes straight to the main frame.
    await page.reload();
    await page.locator('.app-layout').waitFor();
    expect(await page.locator('.login').count()).toBe(0);
  });
});

describe('a server with an account', () => {
  let server: Server;
  beforeAll(async () => {
    server = await startServer();
    await createAccount(server.url, 'ann', 'correct-horse');
  });
  afterAll(() => server?.stop());

  test('refuses a wrong password with "Invalid username or password."', async () => {
    const page = await freshPage();
    await connect(page, server.url);
    await expect.poll(() => heading(page)).toBe('Log in');
    await page.getByLabel('Username').fill('ann');
    await page.getByLabel('Password').fill('wrong-horse');
    await page.getByRole('button', { name: 'Log in' }).click();
    await expect.poll(() => page.locator('.login__error').textContent()).toBe('Invalid username or password.');
    expect(await page.evaluate(() => localStorage.getItem('stored_user'))).toBeNull();

    await page.getByLabel('Password').fill('correct-horse');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.locator('.app-layout').waitFor();
  });

  test('a sign-in in another window brings this one into the application too', async () => {
    const first = await freshPage();
    await connect(first, server.url);
    await expect.poll(() => heading(first)).toBe('Log in');
    const second = await first.context().newPage();
    await second.goto(site.url);
    await expect.poll(() => heading(second)).toBe('Log in');
    await second.getByLabel('Username').fill('ann');
    await second.getByLabel('Password').fill('correct-horse');
    await second.getByRole('button', { name: 'Log in' }).click();
    await second.locator('.app-layout').waitFor();
    await first.locator('.app-layout').waitFor();
  });

  test('signing out shows "Logging out…", wipes the sign-in and returns to the log-in of the same server', async () => {
    const page = await freshPage();
    await connect(page, server.url);
    await expect.poll(() => heading(page)).toBe('Log in');
    await page.getByLabel('Username').fill('ann');
    await page.getByLabel('Password').fill('correct-horse');
    await page.getByRole('button', { name: 'Log in' }).click();
    await page.locator('.app-layout').waitFor();
    // The screen lasts only until the reload, so the page reports it as it appears.
    const seen: string[] = [];
    await page.exposeFunction('reportScreen', (text: string) => void seen.push(text));
    await page.evaluate(() => {
      const w = window as unknown as { dispatch: (a: object) => void; reportScreen: (t: string) => void };
      new MutationObserver(() => {
        const text = document.querySelector('.logging-out')?.textContent;
        if (text) w.reportScreen(text);
      }).observe(document.body, { subtree: true, childList: true });
      w.dispatch({ type: 'REALLY_LOG_OUT' });
    });
    await expect.poll(() => seen[0]).toBe('Logging out…');
    await expect.poll(() => heading(page), { timeout: 15_000 }).toBe('Log in');
    expect(
      await page.evaluate(() => [localStorage.getItem('stored_user'), localStorage.getItem('quillet:server-url')]),
    ).toEqual([null, server.url]);
  });

  describe('the main frame', () => {
    async function signedInPage(): Promise<Page> {
      const page = await freshPage();
      await connect(page, server.url);
      await expect.poll(() => heading(page)).toBe('Log in');
      await page.getByLabel('Username').fill('ann');
      await page.getByLabel('Password').fill('correct-horse');
      await page.getByRole('button', { name: 'Log in' }).click();
      await page.locator('.app-layout').waitFor();
      return page;
    }

    const bodyLook = (page: Page) =>
      page.evaluate(() => [
        document.body.dataset.theme,
        document.body.dataset.scheme,
        getComputedStyle(document.body).backgroundColor,
      ]);

    test('follows the platform between light and dark under a System theme, at once', async () => {
      const page = await signedInPage();
      expect(await page.evaluate(() => (window as unknown as { state: { settings: { theme: string } } }).state.settings.theme)).toBe(
        'brightleaf-system',
      );
      await page.emulateMedia({ colorScheme: 'dark' });
      await expect.poll(() => bodyLook(page)).toEqual(['dark', 'brightleaf', 'rgb(29, 35, 39)']);
      await page.emulateMedia({ colorScheme: 'light' });
      await expect.poll(() => bodyLook(page)).toEqual(['light', 'brightleaf', 'rgb(255, 255, 255)']);

      // A stored bare "dark" reads as the nord scheme's dark palette, whatever the platform says.
      await page.evaluate(() => (window as unknown as { dispatch: (a: object) => void }).dispatch({ type: 'setTheme', theme: 'dark' }));
      await expect.poll(() => bodyLook(page)).toEqual(['dark', 'nord', 'rgb(46, 52, 64)']);
    });

    test('Ctrl+/ opens and closes the keyboard shortcuts dialog', async () => {
      const page = await signedInPage();
      const dialog = page.getByRole('dialog', { name: 'KEYBINDINGS' });
      await page.keyboard.press('Control+/');
      await dialog.waitFor();
      expect(await dialog.locator('.dialog-title-text').textContent()).toBe('Keyboard Shortcuts');
      await page.keyboard.press('Control+/');
      await dialog.waitFor({ state: 'detached' });
      // Escape and the close button close it too.
      await page.keyboard.press('Control+/');
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    });

    test('the drawer keeps the focus, and Escape or a click outside closes it', async () => {
      const page = await signedInPage();
      const drawer = page.locator('.navigation-bar');
      await page.keyboard.press('Control+Shift+U');
      await drawer.waitFor();
      for (let i = 0; i < 12; i++) await page.keyboard.press('Tab');
      expect(await page.evaluate(() => Boolean(document.activeElement?.closest('.navigation-bar')))).toBe(true);
      await page.keyboard.press('Escape');
      await drawer.waitFor({ state: 'detached' });

      await page.getByRole('button', { name: /^Menu/ }).click();
      await drawer.waitFor();
      await page.mouse.click(900, 400);
      await drawer.waitFor({ state: 'detached' });
    });

    test('a rendering failure shows the error screen', async () => {
      const page = await signedInPage();
      // The engine refuses to make one kind of element from now on, so the next
      // screen that needs one fails while rendering: the shortcuts dialog's key caps.
      await page.evaluate(() => {
        const make = document.createElement.bind(document);
        document.createElement = ((tag: string, options?: ElementCreationOptions) => {
          if (tag.toLowerCase() === 'kbd') throw new Error('injected rendering failure');
          return make(tag, options);
        }) as typeof document.createElement;
      });
      await page.keyboard.press('Control+/');
      await page.locator('.error-message').waitFor();
      expect(await page.locator('.error-message h1').textContent()).toBe('Oops!');
      expect(await page.locator('.app-layout').count()).toBe(0);
      expect(await page.locator('.dialog-renderer__overlay').count()).toBe(0);
      await page.getByRole('button', { name: 'Refresh application' }).click();
      await page.locator('.app-layout').waitFor();
    });
  });
});

test('the task font draws the two checklist characters one em wide', async () => {
  const page = await freshPage();
  await page.goto(site.url);
  const widths = await page.evaluate(async () => {
    await document.fonts.load('40px "Quillet Tasks"', '\uE000\uE001');
    const span = document.createElement('span');
    span.style.font = '40px "Quillet Tasks", monospace';
    document.body.append(span);
    const measure = (text: string) => {
      span.textContent = text;
      return span.getBoundingClientRect().width;
    };
    return { open: measure('\uE000'), done: measure('\uE001'), loaded: document.fonts.check('40px "Quillet Tasks"', '\uE000') };
  });
  expect(widths).toEqual({ open: 40, done: 40, loaded: true });
});
