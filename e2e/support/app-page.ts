import type { Page } from 'playwright-core';

/** Connects a fresh page to the server, logs in and waits for the main frame. */
export async function signIn(page: Page, siteUrl: string, serverUrl: string, username: string, password: string): Promise<void> {
  await page.goto(siteUrl);
  await page.getByLabel('Server').fill(serverUrl);
  await page.getByRole('button', { name: 'Connect' }).click();
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.locator('.app-layout').waitFor();
}

/** Reads the page's state tree through a function run in the page. */
export function readState<S, T>(page: Page, pick: (state: S) => T): Promise<T> {
  return page.evaluate(`(${pick.toString()})(globalThis.state)`) as Promise<T>;
}
