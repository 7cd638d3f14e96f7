// The first start inside the real desktop host: connect, create the account,
// reach the main frame. The page cannot be inspected from here, so a small
// TCP relay in front of the server records what the page asks for.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createServer, connect, type Server } from 'node:net';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { hasDisplay, hostBinary, makeHostHome, repoRoot, sleep, startHost, waitFor, windowInfo, windowsOf, xdotool } from './support/host';
import { startServer } from './support/server';
import { withWindowManager } from './support/with-window-manager';

interface Relay {
  url: string;
  /** Request lines seen, with the Origin header of each request. */
  requests: Array<{ line: string; origin: string | undefined }>;
  close(): Promise<void>;
}

async function startRelay(targetPort: number): Promise<Relay> {
  const requests: Relay['requests'] = [];
  const server: Server = createServer((client) => {
    const upstream = connect(targetPort, '127.0.0.1');
    client.on('data', (chunk) => {
      // Requests begin at chunk starts often enough for a log; bodies never match the pattern.
      const text = chunk.toString('latin1');
      for (const m of text.matchAll(/^(GET|POST|OPTIONS|PUT|DELETE) (\S+) HTTP\/1\.1\r\n((?:.+\r\n)*)/gm)) {
        const origin = /^origin: (.*)\r$/im.exec(m[3])?.[1];
        requests.push({ line: `${m[1]} ${m[2]}`, origin });
      }
    });
    client.pipe(upstream).pipe(client);
    client.on('error', () => upstream.destroy());
    upstream.on('error', () => client.destroy());
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

function screenshot(windowId: string, path: string): void {
  const { x, y, width, height } = windowInfo(windowId);
  // Debian's GTK bindings read the region from the X server.
  execFileSync('/usr/bin/python3', [
    '-c',
    [
      'import sys, gi',
      "gi.require_version('Gdk', '3.0')",
      'from gi.repository import Gdk',
      'x, y, w, h = map(int, sys.argv[2:6])',
      'Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h).savev(sys.argv[1], "png", [], [])',
    ].join('\n'),
    path,
    String(x),
    String(y),
    String(width),
    String(height),
  ]);
}

withWindowManager();

test.skipIf(!hasDisplay)('first start in the desktop host: connect, create the account, main frame', async () => {
  const server = await startServer();
  const relay = await startRelay(server.port);
  const home = makeHostHome();
  try {
    const host = startHost(hostBinary, [], home);
    const [win] = await waitFor('the host window', () => {
      const found = windowsOf(host.pid);
      return found.length > 0 ? found : undefined;
    });
    xdotool('windowactivate', '--sync', win);

    // The server field has the focus once the page is up; until then keys are
    // lost, so type the address again until the page asks the server.
    const asked = (path: string) => relay.requests.find((r) => r.line === path);
    await waitFor(
      'the connect screen to check the server',
      async () => {
        xdotool('key', '--clearmodifiers', 'ctrl+a');
        xdotool('type', '--delay', '5', relay.url.replace('http://', ''));
        xdotool('key', 'Return');
        for (let waited = 0; waited < 3000 && !asked('GET /quillet/account/needs-setup/'); waited += 100) await sleep(100);
        return asked('GET /quillet/account/needs-setup/');
      },
      30_000,
    );
    expect(asked('GET /quillet/account/needs-setup/')!.origin).toBe('app://quillet');

    // "Create your account": the user name has the focus.
    await sleep(1000);
    xdotool('type', '--delay', '5', 'host-user');
    xdotool('key', 'Tab');
    xdotool('type', '--delay', '5', 'host-password');
    xdotool('key', 'Tab');
    xdotool('type', '--delay', '5', 'host-password');
    xdotool('key', 'Return');
    await waitFor('the account creation', () => asked('POST /quillet/create/'));

    // Signed in: the main frame starts synchronising over the WebSocket.
    await waitFor('the sync connection', () => asked('GET /sock/1/quillet/websocket'));
    const login = await fetch(`${server.url}/quillet/authorize/`, {
      method: 'POST',
      body: JSON.stringify({ username: 'host-user', password: 'host-password' }),
    });
    expect(((await login.json()) as { access_token?: string }).access_token).toBeTruthy();

    await sleep(1500);
    const dir = join(repoRoot, 'test-results');
    mkdirSync(dir, { recursive: true });
    screenshot(win, join(dir, 'host-first-start.png'));
    expect(host.stderr()).not.toMatch(/fatal/i);
    await host.stop();
  } finally {
    await relay.close();
    await server.stop();
    home.remove();
  }
});
