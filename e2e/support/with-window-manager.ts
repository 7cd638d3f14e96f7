import { afterAll, beforeAll } from 'vitest';
import { hasDisplay, startWindowManager, stopAllHosts, type WindowManager } from './host';

/** For a file that drives the host: a window manager runs from its first test to its last. */
export function withWindowManager(): void {
  let wm: WindowManager | undefined;
  beforeAll(async () => {
    if (hasDisplay) wm = await startWindowManager();
  });
  afterAll(async () => {
    await stopAllHosts();
    await wm?.stop();
  });
}
