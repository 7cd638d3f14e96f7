import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  anyWindowsOf,
  fixtureBinary,
  hasDisplay,
  hostBinary,
  makeHostHome,
  screenSize,
  sleep,
  startHost,
  startPageServer,
  stopAllHosts,
  pixelAt,
  closeThroughWindowManager,
  frameExtents,
  isActiveAndOnTop,
  managedState,
  minimise,
  netWmIcons,
  openOtherWindow,
  viewableTopLevels,
  waitFor,
  windowInfo,
  windowProperty,
  windowsOf,
  writeFixtureTree,
  xdotool,
  type HostHome,
  type HostProcess,
  type PageServer,
} from './support/host';
import { hostProbeScript } from './support/host-page';
import { withWindowManager } from './support/with-window-manager';

// Without a DRM render node the host takes its software-rendering path.
const hasRenderNode = existsSync('/sys/class/drm') && readdirSync('/sys/class/drm').some((n) => n.startsWith('renderD'));

function childrenOf(pid: number): Array<{ pid: number; comm: string }> {
  try {
    return execFileSync('pgrep', ['-l', '-P', String(pid)])
      .toString()
      .trim()
      .split('\n')
      .map((line) => {
        const [child, comm] = line.split(' ');
        return { pid: Number(child), comm };
      });
  } catch {
    return []; // pgrep exits 1 when there is none
  }
}

const homes: HostHome[] = [];
const scratch: string[] = [];
function newHome(): HostHome {
  const home = makeHostHome();
  homes.push(home);
  return home;
}

afterAll(async () => {
  await stopAllHosts();
  for (const h of homes) h.remove();
  for (const d of scratch) rmSync(d, { recursive: true, force: true });
});

test('a tree without index.html takes the fatal path', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quillet-empty-tree-'));
  scratch.push(dir);
  mkdirSync(join(dir, 'assets'));
  writeFileSync(join(dir, 'assets/main.js'), '');
  const host = startHost(fixtureBinary, [dir], newHome());
  expect(await host.exited).toBe(1);
  expect(host.stderr()).toMatch(/no index\.html/);
});

describe.skipIf(!hasDisplay)('under a display with a window manager', () => {
  withWindowManager();

  test('the real host opens a managed window: centred, titled, with its class, icon and minimum size', async () => {
    const home = newHome();
    const host = startHost(hostBinary, [], home);
    const [id] = await waitFor('the Quillet window', () => windowsOf(host.pid)[0] && windowsOf(host.pid));
    const frame = await waitFor('the window manager to frame the window', () => frameExtents(id));
    expect(windowInfo(id)).toMatchObject({ width: 1200, height: 800, mapState: 'IsViewable' });
    // The user sees the frame, so the frame is what sits in the middle. The
    // frame comes with the map, so the host can place it only after that.
    const screen = screenSize();
    const offCentre = () => {
      const { x, y, width, height } = windowInfo(id);
      const [outerWidth, outerHeight] = [width + frame.left + frame.right, height + frame.top + frame.bottom];
      const off = (d: number) => (Math.abs(d) <= 1 ? 0 : d);
      return { x: off(x - frame.left - (screen.width - outerWidth) / 2), y: off(y - frame.top - (screen.height - outerHeight) / 2) };
    };
    await waitFor('the frame to be centred', () => (offCentre().x === 0 && offCentre().y === 0) || undefined, 5000).catch(() => {});
    expect(offCentre()).toEqual({ x: 0, y: 0 });
    // The title bar shows what the window manager took as the name.
    expect(windowProperty(id, '_NET_WM_VISIBLE_NAME')).toMatch(/= "Quillet"$/m);
    expect(windowProperty(id, 'WM_CLASS')).toMatch(/"quillet", "Quillet"/);
    expect(windowProperty(id, 'WM_PROTOCOLS')).toMatch(/WM_DELETE_WINDOW/);

    // Taskbars and window switchers take the icon from _NET_WM_ICON: the
    // application icon (rounded corners, opaque middle) at the usual sizes.
    // It replaces the toolkit's default one after the page's first frame.
    const sizes = [16, 32, 48, 128];
    const hasAll = (icons: ReturnType<typeof netWmIcons>) => sizes.every((s) => icons.some((i) => i.width === s));
    await waitFor('the application icon', () => hasAll(netWmIcons(id)), 10_000).catch(() => {});
    const icons = netWmIcons(id);
    expect(icons.map((i) => i.width)).toEqual(expect.arrayContaining(sizes));
    for (const icon of icons) {
      expect(icon.height).toBe(icon.width);
      expect(icon.pixels).toHaveLength(icon.width * icon.height);
      const alpha = (x: number, y: number) => icon.pixels[y * icon.width + x] >>> 24;
      expect([alpha(0, 0), alpha(icon.width - 1, icon.height - 1)]).toEqual([0, 0]);
      expect(alpha(icon.width / 2, icon.height / 2)).toBe(255);
    }

    // The window manager keeps the window at least 900 × 600, however it is asked.
    expect(windowProperty(id, 'WM_NORMAL_HINTS')).toMatch(/program specified minimum size: 900 by 600/);
    xdotool('windowsize', id, '500', '300');
    await waitFor('the resize to settle', () => windowInfo(id).width !== 1200 || undefined, 5000);
    await sleep(300);
    expect(windowInfo(id)).toMatchObject({ width: 900, height: 600 });
    xdotool('windowsize', id, '1400', '900');
    await waitFor('the larger size', () => windowInfo(id).width === 1400 || undefined, 5000);
    expect(windowInfo(id)).toMatchObject({ width: 1400, height: 900 });

    // The host keeps running with its page loaded until it is told to close.
    await sleep(500);
    expect(host.child.exitCode).toBeNull();
    expect(await host.stop()).toBe(0);
  });

  describe('with a fixture page', () => {
    let server: PageServer;
    let home: HostHome;
    let host: HostProcess;
    let tree: string;

    beforeAll(async () => {
      server = await startPageServer();
      tree = mkdtempSync(join(tmpdir(), 'quillet-fixture-'));
      scratch.push(tree);
      writeFixtureTree(tree, server.port, hostProbeScript);
      home = newHome();
      // The desktop's interface font, as a desktop's settings daemon would set it.
      mkdirSync(join(home.env.XDG_CONFIG_HOME!, 'gtk-3.0'));
      writeFileSync(join(home.env.XDG_CONFIG_HOME!, 'gtk-3.0/settings.ini'), '[Settings]\ngtk-font-name=DejaVu Serif,Sans Bold 11\n');
      host = startHost(fixtureBinary, [tree], home);
    });

    afterAll(async () => {
      await server?.close();
    });

    test('the page runs in a secure context with the frozen binding', async () => {
      const ready = await server.report('ready');
      expect(ready.origin).toBe('app://quillet');
      expect(ready.data).toMatchObject({
        secure: true,
        origin: 'app://quillet',
        href: 'app://quillet/',
        bindingsType: 'object',
        frozen: true,
        openType: 'function',
        bindingsKept: true,
        hasRoot: true,
        // Named first in the page's font list, so the engine finds a font at once.
        desktopFont: '"DejaVu Serif", sans-serif',
        ownType: 'text/javascript; charset=utf-8',
        missingStatus: 404,
        run: 1,
        stored: { local: null, session: null, idb: null },
      });
      expect(ready.data.uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(ready.data.csp).toMatch(/frame-src 'none'/);
    });

    test('the window is filled with the background colour where the page paints nothing', async () => {
      await server.report('ready');
      const info = windowInfo(windowsOf(host.pid)[0]);
      await waitFor('the background colour', () => pixelAt(info.x + info.width / 2, info.y + info.height / 2) === '1d2327', 5000);
      expect(pixelAt(info.x + 5, info.y + info.height - 5)).toBe('1d2327');
    });

    test.skipIf(hasRenderNode)('on software rendering no process of the host loads a GL driver', async () => {
      await server.report('ready');
      const mesa = /libLLVM|swrast_dri|libEGL_mesa|libGLX_mesa/;
      expect(readFileSync(`/proc/${host.pid}/maps`, 'utf8')).not.toMatch(mesa);
      // The web process needs an EGL display: it gets one without GL.
      const web = childrenOf(host.pid).find((c) => c.comm.startsWith('WebKitWebProces'));
      expect(web).toBeDefined();
      const env = readFileSync(`/proc/${web!.pid}/environ`, 'utf8').split('\0');
      expect(env.filter((e) => /^(GDK_GL|__EGL_VENDOR_LIBRARY_FILENAMES)=/.test(e))).toEqual([
        'GDK_GL=disable',
        `__EGL_VENDOR_LIBRARY_FILENAMES=${home.env.XDG_RUNTIME_DIR}/quillet-egl-vendor.json`,
      ]);
      const maps = readFileSync(`/proc/${web!.pid}/maps`, 'utf8');
      expect(maps).toMatch(/libquillet-egl-none\.so/);
      expect(maps).not.toMatch(mesa);
    });

    test('the page reaches a local HTTP and WebSocket server', async () => {
      const ready = await server.report('ready');
      expect(ready.data.ping).toEqual({ pong: true, origin: 'app://quillet' });
      expect(ready.data.echo).toBe('echo:hello');
    });

    test('OpenInBrowser hands safe URLs to the desktop handler and refuses the rest', async () => {
      await server.report('ready');
      expect(await server.command({ action: 'open', args: ['http://example.com/some/page?x=1'] })).toEqual({ ok: true, value: 'undefined' });
      await waitFor('the stand-in handler to be called', () => home.browserCalls().length > 0);
      expect(home.browserCalls()).toEqual(['xdg-open http://example.com/some/page?x=1']);
      // What the host set for the engine's processes stays out of other programs.
      expect(home.browserEnv().filter((e) => /^(GDK_GL|__EGL_VENDOR_LIBRARY_FILENAMES)=/.test(e))).toEqual([]);

      // Refused quietly: the page hears nothing, the host logs why.
      const refused = 'https://en.wikipedia.org/wiki/Quill_(pen)';
      expect(await server.command({ action: 'open', args: [refused] })).toEqual({ ok: true, value: 'undefined' });
      await waitFor('the refusal in the log', () => host.stderr().includes(`Invalid URL ${refused}`));
      // A NUL inside the page's string reaches the check whole.
      expect(await server.command({ action: 'open', args: ['http://example.com/\u0000x'] })).toMatchObject({ ok: true });
      await waitFor('the NUL refusal in the log', () => host.stderr().includes('Invalid URL http://example.com/\\x00x: it contains a NUL character'));

      // Arguments are checked before the method runs.
      expect(await server.command({ action: 'open', args: [42] })).toMatchObject({ ok: false, error: expect.stringMatching(/must be a string/) });
      expect(await server.command({ action: 'open', args: [] })).toMatchObject({ ok: false, error: expect.stringMatching(/takes 1 argument/) });

      // When the desktop handler fails, a browser from the list gets the URL.
      home.failDefaultHandler(true);
      expect(await server.command({ action: 'open', args: ['https://example.org/fallback'] })).toMatchObject({ ok: true });
      await waitFor('the fallback browser', () => home.browserCalls().length > 1);
      home.failDefaultHandler(false);
      expect(home.browserCalls()).toEqual(['xdg-open http://example.com/some/page?x=1', 'x-www-browser https://example.org/fallback']);
    });

    test('the view never leaves the application', async () => {
      await server.report('ready');
      expect(await server.command({ action: 'navigate', url: `${server.url}/away` })).toBe('asked');
      expect(await server.command({ action: 'window-open', url: `${server.url}/popup` })).toBe('null');
      await sleep(300);
      expect(await server.command({ action: 'where' })).toBe('app://quillet/');
      expect(server.requests.filter((r) => r.includes('/away') || r.includes('/popup'))).toEqual([]);
    });

    test('Ctrl+F, F5 and Ctrl+P reach the page', async () => {
      await server.report('ready');
      const [id] = windowsOf(host.pid);
      xdotool('windowactivate', '--sync', id);
      xdotool('key', '--delay', '30', 'ctrl+f', 'F5', 'ctrl+p');
      const keys: string[] = [];
      const deadline = Date.now() + 3000;
      while (keys.length < 3 && Date.now() < deadline) {
        const got = (await server.command({ action: 'keys' })) as { key: string; ctrl: boolean }[];
        for (const e of got) if (e.key !== 'Control') keys.push(`${e.ctrl ? 'ctrl+' : ''}${e.key}`);
        await sleep(50);
      }
      expect(keys).toEqual(['ctrl+f', 'F5', 'ctrl+p']);
      // F5 did not reload: the page that answers is the one that started.
      expect(server.reports.filter((r) => r.kind === 'ready')).toHaveLength(1);
    });

    test('a right click opens no engine menu', async () => {
      await server.report('ready');
      const [id] = windowsOf(host.pid);
      const info = windowInfo(id);
      const before = viewableTopLevels();
      xdotool('mousemove', '--sync', String(info.x + 200), String(info.y + 200), 'click', '3');
      await sleep(500);
      expect(viewableTopLevels()).toEqual(before);
      xdotool('key', 'Escape');
    });

    test('Ctrl+Shift+F12 opens the developer tools', async () => {
      await server.report('ready');
      const [id] = windowsOf(host.pid);
      const before = await server.command({ action: 'size' });
      xdotool('windowactivate', '--sync', id);
      xdotool('key', 'ctrl+shift+F12');
      // The inspector docks inside the window, so the page gets less room.
      const after = await waitFor('the inspector to take its place', async () => {
        const size = await server.command({ action: 'size' });
        return size.height < before.height || size.width < before.width ? size : undefined;
      });
      expect(after.height * after.width).toBeLessThan(before.height * before.width);
      // The keys went to the host, not to the page.
      expect((await server.command({ action: 'keys' })).filter((e: { key: string }) => e.key === 'F12')).toEqual([]);
    });

    test('localStorage and IndexedDB survive a restart', async () => {
      await server.report('ready');
      expect(await host.stop()).toBe(0);
      server.clear();
      host = startHost(fixtureBinary, [tree], home);
      const ready = await server.report('ready');
      expect(ready.data.run).toBe(2);
      expect(ready.data.stored).toEqual({ local: 'local-1', session: null, idb: 'idb-1' });
    });

    test('a second copy exits 0 without a window and the first window comes back, on top and focused', async () => {
      await server.report('ready');
      const [id] = await waitFor('the window', () => windowsOf(host.pid)[0] && windowsOf(host.pid));
      // The user minimises Quillet and works in another program meanwhile.
      const other = await openOtherWindow('Another program');
      try {
        minimise(id);
        expect(managedState(id)).toEqual({ state: 'Iconic', net: expect.arrayContaining(['_NET_WM_STATE_HIDDEN']) });
        xdotool('windowactivate', '--sync', other.id);
        xdotool('type', 'some words');
        expect(isActiveAndOnTop(other.id)).toBe(true);

        const second = startHost(fixtureBinary, [tree, '--extra'], home);
        expect(await second.exited).toBe(0);
        expect(anyWindowsOf(second.pid)).toEqual([]);
        await waitFor('the first window to be restored', () => managedState(id).state === 'Normal' || undefined, 5000);
        expect(managedState(id).net).not.toContain('_NET_WM_STATE_HIDDEN');
        expect(windowInfo(id).mapState).toBe('IsViewable');
        await waitFor('the first window to be raised and focused', () => isActiveAndOnTop(id) || undefined, 5000);
        expect(host.child.exitCode).toBeNull();
        expect(server.reports.filter((r) => r.kind === 'ready')).toHaveLength(1);
      } finally {
        await other.close();
      }
    });

    test("the frame's close button asks a page that guards its unload, and ends with status 0 otherwise", async () => {
      await server.report('ready');
      const [id] = windowsOf(host.pid);
      expect(await server.command({ action: 'guard-unload' })).toBe('guarded');
      // The engine asks only on behalf of a page the user has touched.
      const info = windowInfo(id);
      xdotool('mousemove', '--sync', String(info.x + 300), String(info.y + 300), 'click', '1');
      await sleep(200);
      closeThroughWindowManager(id);
      // The engine's leave-page question now holds the page (and its
      // scripts) until the user answers; the window stays.
      await sleep(2000);
      expect(host.child.exitCode).toBeNull();
      expect(windowInfo(id).mapState).toBe('IsViewable');
      await host.stop();

      server.clear();
      host = startHost(fixtureBinary, [tree], home);
      await server.report('ready');
      const [next] = await waitFor('the window', () => windowsOf(host.pid)[0] && windowsOf(host.pid));
      closeThroughWindowManager(next);
      expect(await Promise.race([host.exited, sleep(5000).then(() => 'still running')])).toBe(0);
    });
  });
});
