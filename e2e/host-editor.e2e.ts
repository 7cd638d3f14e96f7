// The note editor inside the real desktop host (WebKitGTK, the app:// scheme,
// the host's script policy, files served from the embedded tree).
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import {
  fixtureBinary,
  hasDisplay,
  makeHostHome,
  repoRoot,
  startHost,
  startPageServer,
  stopAllHosts,
  waitFor,
  windowInfo,
  windowsOf,
  writeFixtureTree,
  xdotool,
  type HostHome,
} from './support/host';
import { createAccount, startServer } from './support/server';
import { probedAppTree } from './support/probed-app';
import { withWindowManager } from './support/with-window-manager';
import { device, ready } from './sync-support';

const homes: HostHome[] = [];
const scratch: string[] = [];

afterAll(async () => {
  await stopAllHosts();
  for (const h of homes) h.remove();
  for (const d of scratch) rmSync(d, { recursive: true, force: true });
});

// Starts the built editor worker and asks it to initialise, as the editor does.
const workerProbe = (file: string) => String.raw`
const report = (data) => fetch('http://127.0.0.1:' + PORT + '/report/worker', { method: 'POST', body: JSON.stringify(data) });
try {
  const worker = new Worker('./assets/${file}', { type: 'module' });
  worker.onerror = (e) => report({ ok: false, error: String(e.message || e.type) });
  worker.onmessage = (e) => {
    if (e.data && e.data.type === 1 && e.data.seq === '1') report({ ok: !e.data.err, error: e.data.err || null });
  };
  worker.postMessage('start');
  worker.postMessage({ vsWorker: 1, req: '1', channel: 'default', method: '$initialize', args: [1], type: 0 });
} catch (e) {
  report({ ok: false, error: String(e) });
}
`;

describe.skipIf(!hasDisplay)('the editor in the desktop host', { timeout: 180_000 }, () => {
  withWindowManager();

  test('the editor worker script starts from the served files under the host policy', async () => {
    const workerFile = readdirSync(join(repoRoot, 'dist/assets')).find((f) => /^editor\.worker-.*\.js$/.test(f));
    expect(workerFile).toBeDefined();
    const server = await startPageServer();
    try {
      const tree = mkdtempSync(join(tmpdir(), 'quillet-worker-tree-'));
      scratch.push(tree);
      writeFixtureTree(tree, server.port, workerProbe(workerFile!));
      mkdirSync(join(tree, 'assets'));
      copyFileSync(join(repoRoot, 'dist/assets', workerFile!), join(tree, 'assets', workerFile!));
      const home = makeHostHome();
      homes.push(home);
      startHost(fixtureBinary, [tree], home);
      expect((await server.report('worker', 60_000)).data).toEqual({ ok: true, error: null });
    } finally {
      await server.close();
    }
  });

  test('a note typed in the host reaches the server, and a web link in it opens outside', async () => {
    const server = await startServer({ allowSignup: true });
    const { access_token } = await createAccount(server.url, 'hostwriter', 'correct-horse');
    const other = device(server.url, access_token);
    const pageServer = await startPageServer();
    const home = makeHostHome();
    homes.push(home);
    try {
      await ready(other);
      const tree = probedAppTree(pageServer.port);
      scratch.push(tree);
      const host = startHost(fixtureBinary, [tree], home);
      const [win] = await waitFor('the host window', () => {
        const found = windowsOf(host.pid);
        return found.length > 0 ? found : undefined;
      });
      xdotool('windowactivate', '--sync', win);
      type Page = { focus: string | null; signedIn: boolean; editorReady: boolean; editorFocused: boolean; notes: string[] };
      const page = () => pageServer.command({ action: 'page' }, 30_000) as Promise<Page>;
      const until = (what: string, check: (p: Page) => boolean) =>
        waitFor(what, async () => check(await page()) || undefined, 120_000);
      // This machine may be slow: keys go out one by one, with time to land.
      const type = (text: string) => xdotool('type', '--delay', '150', text);

      await until('the connect screen', (p) => p.focus !== null && p.focus !== 'BODY');
      type(server.url.replace('http://', ''));
      xdotool('key', 'Return');
      await until('the log-in screen', (p) => p.focus === 'Username');
      type('hostwriter');
      xdotool('key', 'Tab');
      type('correct-horse');
      xdotool('key', 'Return');
      await until('the main frame', (p) => p.signedIn);

      xdotool('key', '--clearmodifiers', 'ctrl+shift+i');
      await until('the editor of the new note, focused', (p) => p.editorReady && p.editorFocused);
      const link = 'https://example.com/from-the-host';
      type(link);
      xdotool('key', 'Return');
      type('Typed in the desktop host');
      const text = `${link}\nTyped in the desktop host`;
      await until('the typed text in the page', (p) => p.notes.includes(text));
      await waitFor(
        'the typed note on the server',
        () => [...other.notes.objects.values()].some((n) => (n as { content?: unknown }).content === text) || undefined,
        30_000,
      );

      // The editor finds web links in its background worker; Ctrl-click opens one outside.
      const rect = await waitFor(
        'the link to be found',
        async () => ((await pageServer.command({ action: 'rect', selector: '.note-content-editor .detected-link' })) as { x: number; y: number; width: number; height: number } | null) ?? undefined,
        60_000,
      );
      const { x, y } = windowInfo(win);
      xdotool('mousemove', String(Math.round(x + rect.x + rect.width / 2)), String(Math.round(y + rect.y + rect.height / 2)));
      xdotool('keydown', 'ctrl');
      xdotool('click', '1');
      xdotool('keyup', 'ctrl');
      await waitFor('the link to reach the browser', () => home.browserCalls().length > 0 || undefined, 30_000);
      expect(home.browserCalls()).toEqual([`xdg-open ${link}`]);
      await host.stop();
    } finally {
      other.end();
      await pageServer.close();
      await server.stop();
    }
  });
});
