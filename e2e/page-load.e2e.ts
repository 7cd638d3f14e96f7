import type { Browser } from 'playwright-core';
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
