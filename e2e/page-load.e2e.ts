import type { Browser } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from './support/browser';
import { serveFolder } from './support/static-server';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;

beforeAll(async () => {
  browser = await launchChromium();
  site = await serveFolder('dist', '/some/deeper/root/');
});

afterAll(async () => {
  await site?.close();
  await browser?.close();
});

test('the built page runs when served below the site root', async () => {
  const page = await browser.newPage();
  const failed: string[] = [];
  page.on('requestfailed', (r) => failed.push(r.url()));
  page.on('response', (r) => {
    if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`);
  });
  await page.goto(site.url);
  await page.waitForSelector('#root > *', { state: 'attached' });
  expect(failed).toEqual([]);
  const icon = await page.request.get(`${site.url}icons/app-icon/icon_512x512.png`);
  expect(icon.status()).toBe(200);
  expect((await icon.body()).subarray(1, 4).toString()).toBe('PNG');
});

test('the sign-in screen runs on the entry script alone, which holds none of the application', async () => {
  const page = await browser.newPage();
  const scripts: Array<{ name: string; body: Promise<string> }> = [];
  page.on('response', (r) => {
    if (r.request().resourceType() !== 'script') return;
    scripts.push({ name: new URL(r.url()).pathname.split('/').pop()!, body: r.text() });
  });
  await page.goto(site.url);
  await page.getByLabel('Server').waitFor();
  await page.waitForTimeout(500);
  const entry = /src="\.\/assets\/([^"]+\.js)"/.exec(readFileSync('dist/index.html', 'utf8'))?.[1];
  expect(entry).toBeDefined();
  expect(scripts.map((s) => s.name)).toEqual([entry]);
  // Texts of the main layout and of the saving of the state tree.
  const code = await scripts[0].body;
  expect(code).toContain('Connect to your server');
  for (const marker of ['app-layout__note-column', 'Unable to persist state to localStorage']) expect(code).not.toContain(marker);
  await page.close();
});
