import type { Page } from 'playwright-core';

export { signIn } from './sign-in';

/** Reads the page's state tree through a function run in the page. */
export function readState<S, T>(page: Page, pick: (state: S) => T): Promise<T> {
  return page.evaluate(`(${pick.toString()})(globalThis.state)`) as Promise<T>;
}
