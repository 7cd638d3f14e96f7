import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, copyFileSync, existsSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { WebSocketServer, type WebSocket } from 'ws';

// Drives the real desktop host under a virtual display. Every host gets its
// own HOME and XDG folders, so nothing touches the user's data or lock.

export const repoRoot = resolve(dirname(new URL(import.meta.url).pathname), '../..');
const binDir = resolve(repoRoot, process.env.QUILLET_BIN_DIR ?? 'build/bin');
export const hostBinary = join(binDir, 'quillet');
export const fixtureBinary = join(binDir, 'quillet-host-fixture');
export const hasDisplay = Boolean(process.env.DISPLAY);

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function waitFor<T>(what: string, probe: () => T | undefined | Promise<T | undefined>, timeoutMs = 15_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false) return value as T;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** Private HOME, XDG data, cache and runtime folders plus a bin folder put first on PATH. */
export interface HostHome {
  root: string;
  bin: string;
  env: NodeJS.ProcessEnv;
  /** Lines the stand-in browser programs were called with, as "program url". */
  browserCalls(): string[];
  /** The environment of the latest stand-in call, as NAME=value lines. */
  browserEnv(): string[];
  /** Makes the stand-in xdg-open fail, as when the desktop has no handler. */
  failDefaultHandler(fail: boolean): void;
  remove(): void;
}

export function makeHostHome(): HostHome {
  const root = mkdtempSync(join(tmpdir(), 'quillet-host-'));
  const dirs = { HOME: 'home', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_CONFIG_HOME: 'config', XDG_RUNTIME_DIR: 'run' };
  const env: NodeJS.ProcessEnv = { ...process.env };
  for (const [key, sub] of Object.entries(dirs)) {
    const dir = join(root, sub);
    mkdirSync(dir, { mode: 0o700 });
    env[key] = dir;
  }
  const bin = join(root, 'bin');
  mkdirSync(bin);
  const calls = join(root, 'browser-calls.txt');
  const failFlag = join(root, 'xdg-open-fails');
  const envFile = join(root, 'browser-env.txt');
  // Stand-ins for the desktop's URL handler and a fallback browser: they
  // record their arguments, one call per line.
  const standIn = (name: string, mayFail: boolean) => {
    const path = join(bin, name);
    writeFileSync(
      path,
      `#!/bin/sh\n${mayFail ? `[ -e '${failFlag}' ] && exit 3\n` : ''}printf '%s' '${name}' >> '${calls}'\nfor a in "$@"; do printf ' %s' "$a" >> '${calls}'; done\necho >> '${calls}'\nenv > '${envFile}'\n`,
    );
    chmodSync(path, 0o755);
  };
  standIn('xdg-open', true);
  standIn('x-www-browser', false);
  env.PATH = `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`;
  env.NO_AT_BRIDGE = '1';
  env.GDK_BACKEND = 'x11';
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return {
    root,
    bin,
    env,
    browserCalls: () => {
      if (!existsSync(calls)) return [];
      return execFileSync('cat', [calls]).toString().split('\n').filter(Boolean);
    },
    browserEnv: () => (existsSync(envFile) ? readFileSync(envFile, 'utf8').split('\n').filter(Boolean) : []),
    failDefaultHandler: (fail) => (fail ? writeFileSync(failFlag, '') : rmSync(failFlag, { force: true })),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

export interface HostProcess {
  child: ChildProcess;
  pid: number;
  stderr(): string;
  exited: Promise<number | null>;
  /** SIGTERM (the host closes its window), then SIGKILL for whatever is left. */
  stop(): Promise<number | null>;
}

export function startHost(binary: string, args: string[], home: HostHome): HostProcess {
  const child = spawn(binary, args, { env: home.env, cwd: home.root, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr!.on('data', (d) => (err += d.toString()));
  child.stdout!.on('data', () => {});
  const exited = new Promise<number | null>((res) => {
    child.on('exit', (code) => res(code));
    child.on('error', (e) => {
      err += `cannot start ${binary}: ${e.message}\n`;
      res(null);
    });
  });
  const killGroup = () => {
    try {
      process.kill(-child.pid!, 'SIGKILL');
    } catch {
      /* already gone */
    }
  };
  const host: HostProcess = {
    child,
    pid: child.pid!,
    stderr: () => err,
    exited,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const code = await Promise.race([exited, sleep(10_000).then(() => 'timeout' as const)]);
      killGroup();
      if (code === 'timeout') throw new Error('the host did not stop on SIGTERM');
      return code;
    },
  };
  running.add(host);
  exited.then(() => running.delete(host));
  return host;
}

const running = new Set<HostProcess>();
/** For afterAll: no host outlives the test file. */
export async function stopAllHosts(): Promise<void> {
  await Promise.all([...running].map((h) => h.stop().catch(() => {})));
}

// --- The window manager: a user's desktop has one, so the tests do too ---

export interface WindowManager {
  /** Ends the window manager if this call started it. */
  stop(): Promise<void>;
}

/** Id of the window manager's check window, once one owns the screen (a killed one leaves a stale id behind). */
function managerCheckWindow(): string | undefined {
  const checkOf = (target: string[]) => {
    try {
      return /window id # (0x[0-9a-f]+)/.exec(execFileSync('xprop', [...target, '_NET_SUPPORTING_WM_CHECK'], { stdio: 'pipe' }).toString())?.[1];
    } catch {
      return undefined; // the window is gone
    }
  };
  const id = checkOf(['-root']);
  return id && checkOf(['-id', id]) === id ? id : undefined;
}

async function launchOpenbox(): Promise<WindowManager> {
  const home = mkdtempSync(join(tmpdir(), 'quillet-wm-'));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache') };
  const child = spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr!.on('data', (d) => (err += d.toString()));
  let failed: string | undefined;
  const exited = new Promise<void>((res) => {
    child.on('close', (code, signal) => {
      failed = `exit ${code ?? signal}: ${err}`;
      res();
    });
    child.on('error', (e) => {
      failed = `${e.message} (tools/install-deps.sh installs openbox)`;
      res();
    });
  });
  const stop = async () => {
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    // The next file starts its own, which would refuse while this one holds the screen.
    await waitFor('openbox to leave the screen', () => !managerCheckWindow(), 5000).catch(() => child.kill('SIGKILL'));
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await waitFor('openbox to manage the screen', () => {
      if (failed) throw new Error(`openbox did not start: ${failed}`);
      return managerCheckWindow();
    });
  } catch (e) {
    await stop();
    throw e;
  }
  return { stop };
}

/**
 * Starts openbox on the display unless a window manager already runs there
 * (a developer's own desktop), and waits until it manages the screen.
 */
export async function startWindowManager(): Promise<WindowManager> {
  if (managerCheckWindow()) return { stop: async () => {} };
  try {
    return await launchOpenbox();
  } catch (e) {
    // Once, on a heavily loaded machine, openbox ended at start without a word: one more try.
    console.warn(String(e));
    return launchOpenbox();
  }
}

// --- X11 inspection ---

const otherWindowScript = `
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
w = Gtk.Window(title=sys.argv[1])
w.set_default_size(1400, 1000)
w.add(Gtk.Entry())
w.connect('destroy', Gtk.main_quit)
w.show_all()
Gtk.main()
`;

/** Another program's window, for the user to switch to. */
export async function openOtherWindow(title: string): Promise<{ id: string; close(): Promise<void> }> {
  const child = spawn('/usr/bin/python3', ['-c', otherWindowScript, title], { stdio: 'ignore' });
  const find = () => searchWindows(['--onlyvisible', '--pid', String(child.pid), '--name', `^${title}$`])[0];
  const id = await waitFor(`the window "${title}"`, find);
  return {
    id,
    close: async () => {
      child.kill();
      await waitFor(`the window "${title}" to go`, () => !find(), 5000);
    },
  };
}

/** xdotool with a time limit: a --sync that never sees its change must not hang the run. */
export function xdotool(...args: string[]): Buffer {
  return execFileSync('xdotool', args, { timeout: 15_000, stdio: ['ignore', 'pipe', 'pipe'] });
}

/** Windows found by `xdotool search`; a window that vanishes during the search makes it fail, so it searches again. */
function searchWindows(args: string[]): string[] {
  for (let attempt = 0; ; attempt++) {
    try {
      return xdotool('search', ...args).toString().split('\n').filter(Boolean);
    } catch (e) {
      const raced = String((e as { stderr?: Buffer }).stderr ?? '').includes('X Error');
      if (!raced || attempt === 5) return []; // xdotool exits 1 when nothing matches
    }
  }
}

export function windowsOf(pid: number, title = 'Quillet'): string[] {
  return searchWindows(['--all', '--onlyvisible', '--pid', String(pid), '--name', `^${title}$`]);
}

export function anyWindowsOf(pid: number, title = 'Quillet'): string[] {
  return searchWindows(['--all', '--pid', String(pid), '--name', `^${title}$`]);
}

export interface WindowInfo {
  x: number;
  y: number;
  width: number;
  height: number;
  mapState: string;
}

export function windowInfo(id: string): WindowInfo {
  // Without an id xwininfo would wait for a click.
  if (!id) throw new Error('no window to inspect');
  const out = execFileSync('xwininfo', ['-id', id], { timeout: 15_000 }).toString();
  const num = (label: string) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)![1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    mapState: /Map State:\s+(\w+)/.exec(out)![1],
  };
}

/** Ids of the top-level windows currently shown on the screen (menus included). */
export function viewableTopLevels(): string[] {
  const ids = execFileSync('xwininfo', ['-root', '-children']).toString().match(/^\s+(0x[0-9a-f]+)/gm) ?? [];
  return ids
    .map((s) => s.trim())
    .filter((id) => {
      try {
        return windowInfo(id).mapState === 'IsViewable';
      } catch {
        return false; // gone meanwhile
      }
    });
}

// Client messages, for what a window manager or a pager sends. xdotool
// cannot send these, so a few lines of ctypes over libX11 do. Arguments: the
// window the message is about, its type, then up to five data values (atom
// names or numbers); "--root" first sends it to the root window, where the
// window manager listens.
const clientMessageScript = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class Data(ctypes.Union):
    _fields_ = [('l', ctypes.c_long * 5)]
class Event(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', Data), ('pad', ctypes.c_long * 12)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('cannot open display')
args = sys.argv[1:]
to_root = args[0] == '--root'
if to_root:
    args = args[1:]
w = int(args[0], 0)
atom = lambda name: x.XInternAtom(d, name.encode(), 0)
ev = Event(type=33, send_event=1, display=d, window=w, message_type=atom(args[1]), format=32)
for i, v in enumerate(args[2:7]):
    ev.data.l[i] = int(v) if v.lstrip('-').isdigit() else atom(v)
# SubstructureRedirect | SubstructureNotify reach the window manager.
x.XSendEvent(d, x.XDefaultRootWindow(d) if to_root else w, 0, (3 << 19) if to_root else 0, ctypes.byref(ev))
x.XFlush(d)
x.XCloseDisplay(d)
`;

function sendClientMessage(args: string[]): void {
  execFileSync('python3', ['-c', clientMessageScript, ...args]);
}

const pixelScript = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('cannot open display')
img = x.XGetImage(d, x.XDefaultRootWindow(d), int(sys.argv[1]), int(sys.argv[2]), 1, 1, 0xFFFFFFFF, 2)
print('%06x' % (x.XGetPixel(img, 0, 0) & 0xFFFFFF))
`;

/** Colour of one screen pixel as "rrggbb" (24-bit TrueColor screen). */
export function pixelAt(x: number, y: number): string {
  return execFileSync('python3', ['-c', pixelScript, String(x), String(y)]).toString().trim();
}

/** The close button of the window's frame: the window manager asks the host with WM_DELETE_WINDOW. */
export function closeThroughWindowManager(id: string): void {
  // Source 2: on behalf of the user, as a pager or the frame's button.
  sendClientMessage(['--root', id, '_NET_CLOSE_WINDOW', '0', '2']);
}

const sameWindow = (a: string, b: string) => Number(a) === Number(b);

export interface FrameExtents {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** The decorations the window manager put around the window; undefined while it is not managed. */
export function frameExtents(id: string): FrameExtents | undefined {
  const m = /= (\d+), (\d+), (\d+), (\d+)/.exec(windowProperty(id, '_NET_FRAME_EXTENTS'));
  return m ? { left: Number(m[1]), right: Number(m[2]), top: Number(m[3]), bottom: Number(m[4]) } : undefined;
}

/** The window's ICCCM state ("Normal", "Iconic") and the states the window manager lists for it. */
export function managedState(id: string): { state: string | undefined; net: string[] } {
  const out = execFileSync('xprop', ['-id', id, 'WM_STATE', '_NET_WM_STATE']).toString();
  const net = /_NET_WM_STATE\(ATOM\) =(.*)/.exec(out)?.[1] ?? '';
  return { state: /window state: (\w+)/.exec(out)?.[1], net: net.split(',').map((s) => s.trim()).filter(Boolean) };
}

/** Whether the window manager has the window focused and on top of every other client. */
export function isActiveAndOnTop(id: string): boolean {
  const out = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW', '_NET_CLIENT_LIST_STACKING']).toString();
  const active = /_NET_ACTIVE_WINDOW\(WINDOW\): window id # (0x[0-9a-f]+)/.exec(out)?.[1];
  const stacking = /_NET_CLIENT_LIST_STACKING\(WINDOW\): window id # (.*)/.exec(out)?.[1].split(', ') ?? [];
  return active !== undefined && sameWindow(active, id) && stacking.length > 0 && sameWindow(stacking[stacking.length - 1], id);
}

/** Asks the window manager to minimise the window, as a click on its frame's button does. */
export function minimise(id: string): void {
  xdotool('windowminimize', '--sync', id);
}

export interface Icon {
  width: number;
  height: number;
  /** ARGB, row by row. */
  pixels: number[];
}

/** The images of _NET_WM_ICON, which taskbars and window switchers show. */
export function netWmIcons(id: string): Icon[] {
  const out = execFileSync('xprop', ['-id', id, '-notype', '32c', '_NET_WM_ICON'], { maxBuffer: 64 << 20 }).toString();
  const values = (/=\s*(.*)/s.exec(out)?.[1] ?? '').split(',').map((v) => Number(v.trim())).filter((v) => !Number.isNaN(v));
  const icons: Icon[] = [];
  for (let i = 0; i + 2 <= values.length; ) {
    const [width, height] = [values[i], values[i + 1]];
    icons.push({ width, height, pixels: values.slice(i + 2, i + 2 + width * height) });
    i += 2 + width * height;
  }
  return icons;
}

export function windowProperty(id: string, name: string): string {
  return execFileSync('xprop', ['-id', id, name]).toString();
}

export function screenSize(): { width: number; height: number } {
  const out = execFileSync('xwininfo', ['-root']).toString();
  return { width: Number(/Width:\s+(\d+)/.exec(out)![1]), height: Number(/Height:\s+(\d+)/.exec(out)![1]) };
}

// --- The page's side: fixture pages report to a local server of the test ---

export interface Report {
  kind: string;
  origin: string | undefined;
  data: any;
}

export interface PageServer {
  port: number;
  url: string;
  reports: Report[];
  requests: string[];
  /** Resolves with the next report of this kind (or one already received). */
  report(kind: string, timeoutMs?: number): Promise<Report>;
  /** Sends a command to the page over its WebSocket and waits for its answer. */
  command(action: Record<string, unknown>, timeoutMs?: number): Promise<any>;
  clear(): void;
  close(): Promise<void>;
}

/**
 * HTTP and WebSocket server on a free loopback port: /report/<kind> takes a
 * report, /ping answers JSON, /ws echoes, and /control carries commands.
 */
export async function startPageServer(): Promise<PageServer> {
  const reports: Report[] = [];
  const requests: string[] = [];
  const body = (req: IncomingMessage) =>
    new Promise<string>((res) => {
      let b = '';
      req.on('data', (d) => (b += d));
      req.on('end', () => res(b));
    });
  const server: Server = createServer(async (req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.setHeader('Access-Control-Allow-Origin', '*');
    const url = new URL(req.url ?? '/', 'http://x');
    if (url.pathname.startsWith('/report/')) {
      const text = await body(req);
      reports.push({ kind: url.pathname.slice(8), origin: req.headers.origin, data: JSON.parse(text || 'null') });
      res.end('ok');
    } else if (url.pathname === '/ping') {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ pong: true, origin: req.headers.origin ?? null }));
    } else {
      res.writeHead(404).end();
    }
  });
  const wss = new WebSocketServer({ server });
  let control: WebSocket | undefined;
  let nextId = 1;
  const answers = new Map<number, (v: any) => void>();
  const wsOrigins: string[] = [];
  wss.on('connection', (socket, req) => {
    wsOrigins.push(req.headers.origin ?? '');
    if (req.url === '/control') {
      control = socket;
      socket.on('message', (m) => {
        const msg = JSON.parse(m.toString());
        answers.get(msg.id)?.(msg.result);
        answers.delete(msg.id);
      });
    } else {
      socket.on('message', (m) => socket.send(`echo:${m.toString()}`));
    }
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const port = (server.address() as AddressInfo).port;
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    reports,
    requests,
    report: (kind, timeoutMs = 20_000) => waitFor(`a "${kind}" report from the page`, () => reports.find((r) => r.kind === kind), timeoutMs),
    command: async (action, timeoutMs = 10_000) => {
      const socket = await waitFor('the page to connect its control socket', () => control);
      const id = nextId++;
      const answer = new Promise((res) => answers.set(id, res));
      socket.send(JSON.stringify({ id, ...action }));
      return Promise.race([answer, sleep(timeoutMs).then(() => Promise.reject(new Error(`no answer to ${JSON.stringify(action)}`)))]);
    },
    clear: () => {
      reports.length = 0;
      requests.length = 0;
      control = undefined;
    },
    close: async () => {
      for (const c of wss.clients) c.terminate();
      wss.close();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}

/** Writes a fixture tree: index.html, a main script that knows the server's port, the window icon. */
export function writeFixtureTree(dir: string, port: number, mainScript: string): void {
  mkdirSync(join(dir, 'icons/app-icon'), { recursive: true });
  writeFileSync(
    join(dir, 'index.html'),
    '<!doctype html><html><head><meta charset="utf-8"><title>fixture</title></head>' +
      '<body><div id="root"></div><script type="module" src="./main.js"></script></body></html>',
  );
  writeFileSync(join(dir, 'main.js'), `const PORT = ${port};\n${mainScript}`);
  const icon = join(repoRoot, 'dist/icons/app-icon/icon_512x512.png');
  if (existsSync(icon)) copyFileSync(icon, join(dir, 'icons/app-icon/icon_512x512.png'));
}
