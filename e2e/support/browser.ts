import { chromium, type Browser, type BrowserContext } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Debian's Chromium, never a downloaded one. The flags keep it from reaching
// for the network on start, which this machine refuses.
export const chromiumPath = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** A browser whose contexts start empty (Playwright gives each its own profile). */
export async function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
}

/** A context over a profile folder that survives closing, for restart tests. */
export async function launchPersistent(profile = mkdtempSync(join(tmpdir(), 'quillet-profile-'))): Promise<{
  context: BrowserContext;
  profile: string;
  close: () => Promise<void>;
  remove: () => void;
}> {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
  });
  return {
    context,
    profile,
    close: () => context.close(),
    remove: () => rmSync(profile, { recursive: true, force: true }),
  };
}
