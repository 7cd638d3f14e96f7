import type { Page } from 'playwright-core';

/** Signs a fresh page in through the connect and log-in screens and waits for the main frame. */
export async function signIn(page: Page, siteUrl: string, serverUrl: string, username: string, password: string): Promise<void> {
  await page.goto(siteUrl);
  await page.getByLabel('Server').fill(serverUrl);
  await page.getByRole('button', { name: 'Connect' }).click();
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.locator('.app-layout').waitFor();
}
