// What the interface downloads at each step of a first start, served by the
// sync server's web root to Chromium: until the sign-in screen shows, then
// signing in until the main frame shows, then opening a new note until the
// editor shows. Script and style bytes at each step. Prints figures; asserts
// nothing. Takes built interface folders to compare (default dist/), e.g.
// an older build beside the current one.
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { launchChromium } from '../e2e/support/browser';
import { createAccount, startServer } from '../e2e/support/server';

const folders = process.argv.slice(2).length > 0 ? process.argv.slice(2) : ['dist'];
const kib = (bytes: number) => `${(bytes / 1024).toFixed(0)} KiB`.padStart(9);

interface Step {
  name: string;
  scripts: number;
  styles: number;
  files: number;
}

// Counts the script and style bytes the page receives while `run` goes on.
async function counted(page: Page, name: string, run: () => Promise<void>): Promise<Step> {
  const step: Step = { name, scripts: 0, styles: 0, files: 0 };
  const pending: Promise<void>[] = [];
  const onResponse = (response: import('playwright-core').Response) => {
    const kind = response.request().resourceType();
    if (kind !== 'script' && kind !== 'stylesheet') return;
    pending.push(
      response.body().then(
        (body) => {
          step[kind === 'script' ? 'scripts' : 'styles'] += body.length;
          step.files += 1;
        },
        () => undefined,
      ),
    );
  };
  page.on('response', onResponse);
  await run();
  page.off('response', onResponse);
  await Promise.all(pending);
  return step;
}

const browser = await launchChromium();
try {
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  for (const folder of folders) {
    const server = await startServer({ allowSignup: true, webRoot: resolve(folder) });
    try {
      await createAccount(server.url, 'bench', 'correct horse battery');
      const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
      const steps = [
        await counted(page, 'sign-in screen', async () => {
          await page.goto(`${server.url}/`);
          await page.getByLabel('Server').waitFor();
        }),
        await counted(page, 'signed in, main frame', async () => {
          await page.getByLabel('Server').fill(server.url);
          await page.getByRole('button', { name: 'Connect' }).click();
          await page.getByLabel('Username').fill('bench');
          await page.getByLabel('Password').fill('correct horse battery');
          await page.getByRole('button', { name: 'Log in' }).click();
          await page.locator('.app-layout').waitFor();
          await page.waitForLoadState('networkidle');
        }),
        await counted(page, 'first note in the editor', async () => {
          await page.getByRole('button', { name: /^New Note/ }).click();
          await page.locator('.monaco-editor').waitFor();
          await page.waitForLoadState('networkidle');
        }),
      ];
      await page.close();
      console.log(`\n${folder}: bytes received at each step (scripts, styles, files)`);
      for (const s of steps) console.log(`  ${s.name.padEnd(26)} ${kib(s.scripts)} ${kib(s.styles)}  ${s.files}`);
    } finally {
      await server.stop();
    }
  }
} finally {
  await browser.close();
}
