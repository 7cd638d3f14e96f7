// Figures of the desktop host running alone: time from start until the
// sign-in screen is painted on the screen, what the window showed before it
// (run with GTK_THEME=Adwaita:dark for the dark palette), and the proportional
// memory of the host and every engine process it started at that moment, with
// where that memory goes. With HOST_BENCH_BASELINE=<an older quillet> both builds run in
// turn, so their figures come from the same load. Prints numbers; fails on none.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { closeSync, copyFileSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, rmSync, statSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const runs = Number(process.env.HOST_BENCH_RUNS ?? 5);
const baseline = process.env.HOST_BENCH_BASELINE;

async function ensureDisplay(): Promise<ChildProcess | undefined> {
  if (process.env.DISPLAY) return undefined;
  // Xvfb picks a free display and writes its number to fd 3.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise<string>((resolve, reject) => {
    let text = '';
    xvfb.stdio[3]!.on('data', (d: Buffer) => {
      text += d.toString();
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', () => reject(new Error('Xvfb did not start')));
  });
  process.env.DISPLAY = `:${display}`;
  return xvfb;
}

// Watches the screen's middle column, which crosses the centred window and
// the sign-in form, and prints a line at each change: the monotonic time
// (the clock of process.hrtime), a checksum, the number of colours and the
// commonest colour (the window's fill, as the window covers most of the column).
const columnWatcher = `
import collections, ctypes, sys, time, zlib
x = ctypes.CDLL('libX11.so.6')
class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
                ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XGetImage.restype = ctypes.POINTER(XImage)
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('cannot open display')
root = x.XDefaultRootWindow(d)
width, height = x.XDisplayWidth(d, 0), x.XDisplayHeight(d, 0)
last = None
while True:
    img = x.XGetImage(d, root, width // 2, 0, 1, height, 0xFFFFFFFF, 2)
    data = ctypes.string_at(img.contents.data, img.contents.bytes_per_line * height)
    x.XDestroyImage(img)
    crc = zlib.crc32(data)
    if crc != last:
        counts = collections.Counter(memoryview(data).cast('I'))
        print('%.4f %08x %d %06x' % (time.monotonic(), crc, len(counts), counts.most_common(1)[0][0] & 0xFFFFFF), flush=True)
        last = crc
    time.sleep(0.004)
`;

interface Change {
  at: number; // ms on the monotonic clock
  crc: string;
  colours: number;
  fill: string; // commonest colour, rrggbb
}

const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

/**
 * The screen's changes until it settles on a screen with content (the root
 * and a blank window have at most two colours in the column).
 */
async function watchUntilSettled(start: () => void, settleMs = 1500, timeoutMs = 30_000): Promise<Change[]> {
  const watcher = spawn('python3', ['-c', columnWatcher], { stdio: ['ignore', 'pipe', 'inherit'] });
  const changes: Change[] = [];
  const lines = createInterface({ input: watcher.stdout! });
  const first = new Promise<void>((resolve) => lines.once('line', () => resolve()));
  lines.on('line', (line) => {
    const [t, crc, colours, fill] = line.split(' ');
    changes.push({ at: Number(t) * 1000, crc, colours: Number(colours), fill });
  });
  await first; // the watcher has seen the screen before the start
  start();
  const deadline = nowMs() + timeoutMs;
  try {
    for (;;) {
      await new Promise((r) => setTimeout(r, 100));
      const last = changes[changes.length - 1];
      if (last.colours > 2 && nowMs() - last.at > settleMs) return changes;
      if (nowMs() > deadline) throw new Error('the screen did not settle on a painted window');
    }
  } finally {
    watcher.kill();
  }
}

function descendants(pid: number): number[] {
  const parents = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      /* gone */
    }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [child, parent] of parents) if (parent === out[i]) out.push(child);
  return out;
}

// Where a mapping's memory belongs, by what is mapped.
const kinds: Array<[string, RegExp]> = [
  ['engine libraries (WebKit, JavaScriptCore)', /libwebkit2gtk|libjavascriptcoregtk/],
  ['GL and LLVM (Mesa)', /libLLVM|\/dri\/|libGL|libEGL|libgbm|libglapi|libdrm|mesa_shader_cache|libxcb-(glx|dri)/],
  ['speech voices linked by WebKit (flite)', /libflite/],
  ['fonts', /\.(ttf|otf|ttc|pcf)|fontconfig\/.*cache/],
  ['shared memory (frames, IPC)', /^\/memfd:|^\/SYSV|^\/dev\/shm/],
  ['malloc heap', /^\[heap\]$/],
  ['anonymous (JS heap, WebKit allocator, buffers, stacks)', /^\[anon\]$|^\[stack/],
  ['GTK, GLib, cairo, ICU and other libraries', /\.so/],
];

interface ProcessMemory {
  role: string;
  pss: number; // KiB, shared pages split among every process on the machine that maps them
  alone: number; // KiB, shared pages split only among the host's own processes
  byKind: Map<string, number>; // of `alone`
  byFile: Map<string, number>; // of `alone`, by what is mapped
  cpuMs: number; // user and system time so far
}

const clockTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const pageKiB = Number(execFileSync('getconf', ['PAGESIZE']).toString().trim()) / 1024;

/** When the process started, in clock ticks since boot. */
function startTicks(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
}

function roleOf(pid: number, root: number): string {
  if (pid === root) return 'host';
  const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  if (comm.startsWith('WebKitWebProces')) return 'web process';
  if (comm.startsWith('WebKitNetworkPr')) return 'network process';
  return comm;
}

interface Mapping {
  start: number;
  end: number;
  name: string;
  kind: string;
  pss: number;
  private: number; // KiB
  shared: number; // KiB
}

function mappingsOf(pid: number): Mapping[] {
  const out: Mapping[] = [];
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[3] || '[anon]';
      const kind = kinds.find(([, re]) => re.test(name))?.[0] ?? (name.startsWith('/') ? 'executable and other files' : 'other');
      out.push({ start: parseInt(head[1], 16), end: parseInt(head[2], 16), name, kind, pss: 0, private: 0, shared: 0 });
      continue;
    }
    const m = /^(Pss|Private_Clean|Private_Dirty|Shared_Clean|Shared_Dirty):\s+(\d+) kB/.exec(line);
    if (!m || !out.length) continue;
    const last = out[out.length - 1];
    const kib = Number(m[2]);
    if (m[1] === 'Pss') last.pss += kib;
    else if (m[1].startsWith('Private')) last.private += kib;
    else last.shared += kib;
  }
  return out;
}

/** Physical frames of the mapping's resident pages; undefined where the kernel hides them (not root). */
function framesOf(pid: number, m: Mapping): number[] | undefined {
  const fd = openSync(`/proc/${pid}/pagemap`, 'r');
  try {
    const pages = (m.end - m.start) / (pageKiB * 1024);
    const entries = Buffer.alloc(pages * 8);
    readSync(fd, entries, 0, entries.length, (m.start / (pageKiB * 1024)) * 8);
    const frames: number[] = [];
    for (let i = 0; i < pages; i++) {
      const entry = entries.readBigUInt64LE(i * 8);
      if (!(entry >> 63n)) continue; // not resident
      const frame = Number(entry & ((1n << 55n) - 1n));
      if (frame === 0) return undefined;
      frames.push(frame);
    }
    return frames;
  } finally {
    closeSync(fd);
  }
}

/**
 * Memory of the host's processes as if nothing else ran: a page that they
 * share with other programs on this machine (the same libraries in another
 * engineer's browser) counts whole, split only among the host's own
 * processes. Falls back to plain PSS where page frames cannot be read.
 */
function memoryOf(pids: number[], root: number): ProcessMemory[] {
  const seen: Array<{ pid: number; mappings: Mapping[]; frames: Array<number[] | undefined> }> = [];
  const sharers = new Map<number, number>();
  for (const pid of pids) {
    try {
      const mappings = mappingsOf(pid);
      const frames = mappings.map((m) => (m.shared > 0 ? framesOf(pid, m) : undefined));
      for (const list of frames) for (const f of list ?? []) sharers.set(f, (sharers.get(f) ?? 0) + 1);
      seen.push({ pid, mappings, frames });
    } catch {
      /* gone meanwhile */
    }
  }
  return seen.map(({ pid, mappings, frames }) => {
    const byKind = new Map<string, number>();
    const byFile = new Map<string, number>();
    let pss = 0;
    let alone = 0;
    mappings.forEach((m, i) => {
      const list = frames[i];
      const kib = m.shared === 0 ? m.private : list ? list.reduce((s, f) => s + pageKiB / sharers.get(f)!, 0) : m.pss;
      pss += m.pss;
      alone += kib;
      byKind.set(m.kind, (byKind.get(m.kind) ?? 0) + kib);
      const file = m.name.replace(/^.*\//, '');
      byFile.set(file, (byFile.get(file) ?? 0) + kib);
    });
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8').slice(0, -1);
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const cpuMs = ((Number(fields[11]) + Number(fields[12])) * 1000) / clockTicks;
    return { role: roleOf(pid, root), pss, alone, byKind, byFile, cpuMs };
  });
}

interface Run {
  windowMs: number; // start until the window shows on the screen
  webProcessMs: number; // start until the host started its web process (to the clock tick)
  paintMs: number; // start until the sign-in screen as finally shown is on the screen
  /** What the window showed before the sign-in screen: fills and the time each came. */
  before: Array<{ atMs: number; fill: string }>;
  processes: ProcessMemory[];
}

// The host's background colour, which the window should show until the page paints.
const windowFill = '1d2327';

async function runOnce(binary: string): Promise<Run> {
  const host = await import('../e2e/support/host');
  const home = host.makeHostHome(); // a fresh profile: first start, nothing cached
  // A desktop session has a bus: without one, each library that looks for it
  // (GTK's portals, the accessibility bus) tries to start one, which no user
  // pays for.
  if (process.env.DBUS_SESSION_BUS_ADDRESS) home.env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
  let proc: Awaited<ReturnType<typeof host.startHost>> | undefined;
  let started = 0;
  try {
    const changes = await watchUntilSettled(() => {
      started = nowMs();
      proc = host.startHost(binary, [], home);
    });
    const after = changes.filter((c) => c.at >= started);
    const final = after[after.length - 1];
    const root = proc!.pid;
    const pids = descendants(root);
    const processes = memoryOf(pids, root);
    const webProcess = pids.find((pid) => roleOf(pid, root) === 'web process');
    const paintAt = after.findIndex((c) => c.crc === final.crc);
    return {
      windowMs: after[0].at - started,
      webProcessMs: webProcess === undefined ? NaN : ((startTicks(webProcess) - startTicks(root)) * 1000) / clockTicks,
      paintMs: after[paintAt].at - started,
      before: after.slice(0, paintAt).map((c) => ({ atMs: c.at - started, fill: c.fill })),
      processes,
    };
  } finally {
    await proc?.stop();
    home.remove();
  }
}

const mib = (kib: number) => (kib / 1024).toFixed(1);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs: number[], f: (x: number) => string) => `median ${f(median(xs))} (${f(Math.min(...xs))}–${f(Math.max(...xs))})`;
const total = (r: Run) => r.processes.reduce((s, p) => s + p.alone, 0);
const pssHere = (r: Run) => r.processes.reduce((s, p) => s + p.pss, 0);
const cpu = (r: Run) => r.processes.reduce((s, p) => s + p.cpuMs, 0);
const ofRole = (r: Run, role: string, f: (p: ProcessMemory) => number) => r.processes.filter((p) => p.role === role).reduce((s, p) => s + f(p), 0);

function summarise(label: string, results: Run[]): void {
  console.log(`${label}:`);
  console.log(`  web process started after ${spread(results.map((r) => r.webProcessMs), (x) => `${x.toFixed(0)} ms`)}`);
  console.log(`  window on the screen after ${spread(results.map((r) => r.windowMs), (x) => `${x.toFixed(0)} ms`)}`);
  console.log(`  sign-in screen painted after ${spread(results.map((r) => r.paintMs), (x) => `${x.toFixed(0)} ms`)}`);
  // The web process's own part: what the host's start-up does not move.
  console.log(`  web process start to the paint ${spread(results.map((r) => r.paintMs - r.webProcessMs), (x) => `${x.toFixed(0)} ms`)}`);
  // Any fill but the window's background before the sign-in screen is a flash (a white frame).
  const flashes = results.filter((r) => r.before.some((f) => f.fill !== windowFill));
  const fills = (r: Run) => r.before.map((f) => `#${f.fill} at ${f.atMs.toFixed(0)}`).join(', ');
  console.log(`  runs with a frame in another colour than #${windowFill} before the sign-in screen: ${flashes.length} of ${results.length}`);
  console.log(`    frames before it, ${flashes.length ? 'one such run' : 'last run'}: ${fills(flashes[0] ?? results.at(-1)!) || 'none'}`);
  // Less swayed by the machine's load than the times above.
  console.log(`  CPU time of the host and engine processes by then ${spread(results.map(cpu), (x) => `${x.toFixed(0)} ms`)}`);
  console.log(`  total PSS alone ${spread(results.map(total), (x) => `${mib(x)} MiB`)}`);
  console.log(`  (PSS as the kernel counts it, shared with other programs on this machine: ${spread(results.map(pssHere), (x) => `${mib(x)} MiB`)})`);
  const roles = [...new Set(results.flatMap((r) => r.processes.map((p) => p.role)))];
  console.log(`  ${roles.map((role) => `${role} ${mib(median(results.map((r) => ofRole(r, role, (p) => p.alone))))}`).join(', ')} MiB (medians)`);
  console.log(`  CPU time: ${roles.map((role) => `${role} ${median(results.map((r) => ofRole(r, role, (p) => p.cpuMs))).toFixed(0)}`).join(', ')} ms (medians)`);
}

function breakdown(label: string, run: Run): void {
  console.log(`where the memory goes, ${label} (one run, MiB PSS alone):`);
  for (const p of run.processes) {
    const parts = [...p.byKind.entries()].sort((a, b) => b[1] - a[1]).filter(([, kib]) => kib >= 512);
    console.log(`  ${p.role} ${mib(p.alone)}: ${parts.map(([kind, kib]) => `${kind} ${mib(kib)}`).join('; ')}`);
    const files = [...p.byFile.entries()].sort((a, b) => b[1] - a[1]).slice(0, 6);
    console.log(`    largest: ${files.map(([file, kib]) => `${file} ${mib(kib)}`).join('; ')}`);
  }
}

// The floor under any first paint: an engine process loading its libraries
// and leaving at once (it exits on the missing arguments). The host and the
// web process each pay this before doing anything, one after the other.
function engineLibraryLoadMs(): number | undefined {
  const webProcess = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess';
  try {
    statSync(webProcess);
  } catch {
    return undefined;
  }
  const times: number[] = [];
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    try {
      execFileSync(webProcess, { stdio: 'ignore' });
    } catch {
      // exits non-zero without its arguments; only the time matters
    }
    times.push(performance.now() - start);
  }
  return median(times);
}

// The engine looks up every family of a font list that it cannot find, once
// per size and weight, on the first layout of a fresh web process. Lays out
// rows like the note list's in the fixture host with a given list.
function fontList(property: string): string {
  const css = readFileSync(new URL('../interface/shell/fonts.css', import.meta.url), 'utf8');
  const m = new RegExp(`${property}:([^;]+);`).exec(css);
  if (!m) throw new Error(`fonts.css defines no ${property}`);
  return m[1].replace(/\s+/g, ' ').trim();
}
const layoutPage = (fonts: string) => String.raw`
const rows = [];
for (let i = 0; i < 40; i++) rows.push('<div class="row"><div class="t">Note title ' + i + '</div><div class="e">An excerpt of the note, a few words long</div><div class="d">12 Dec</div></div>');
const style = document.createElement('style');
style.textContent = "@font-face { font-family: 'Quillet Tasks'; src: url('./quillet-tasks.woff') format('woff'); unicode-range: U+E000-E001; }" +
  ".row { font-family: ${fonts}; } .t { font-weight: 600; font-size: 14px } .e { font-size: 13px } .d { font-size: 12px; font-style: italic }";
document.head.append(style);
const start = performance.now();
document.getElementById('root').innerHTML = rows.join('');
document.body.offsetHeight;
fetch('http://127.0.0.1:' + PORT + '/report/layout', { method: 'POST', body: JSON.stringify({ ms: performance.now() - start }) });
`;

async function firstLayoutMs(fonts: string): Promise<number> {
  const host = await import('../e2e/support/host');
  const server = await host.startPageServer();
  const tree = mkdtempSync(join(tmpdir(), 'quillet-font-bench-'));
  const home = host.makeHostHome();
  try {
    host.writeFixtureTree(tree, server.port, layoutPage(fonts));
    copyFileSync(join(host.repoRoot, 'dist/fonts/quillet-tasks.woff'), join(tree, 'quillet-tasks.woff'));
    const proc = host.startHost(host.fixtureBinary, [tree], home);
    try {
      return (await server.report('layout')).data.ms;
    } finally {
      await proc.stop();
    }
  } finally {
    await server.close();
    home.remove();
    rmSync(tree, { recursive: true, force: true });
  }
}

async function fontListFigures(): Promise<void> {
  const lists: Array<[string, string]> = [
    ['the note font list (editor, preview)', fontList('--note-font-family')],
    ["the note list's, the desktop's font first", fontList('--note-list-font-family')],
  ];
  const times = new Map<string, number[]>(lists.map(([label]) => [label, []]));
  for (let i = 0; i < 5; i++) for (const [label, fonts] of lists) times.get(label)!.push(await firstLayoutMs(fonts));
  console.log('first layout of 40 note-list rows in a fresh web process, 5 runs each:');
  for (const [label] of lists) console.log(`  ${label}: ${spread(times.get(label)!, (x) => `${x.toFixed(0)} ms`)}`);
}

async function main(): Promise<void> {
  const xvfb = await ensureDisplay();
  const host = await import('../e2e/support/host');
  const builds: Array<[string, string]> = [['this build', host.hostBinary]];
  if (baseline) builds.push(['baseline', baseline]);
  try {
    for (const [label, binary] of builds) console.log(`executable, ${label} (${binary}): ${mib(statSync(binary).size / 1024)} MiB`);
    console.log(`load average before: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
    // Once before counting, so that services the host's first start brings
    // up on the session's bus (the accessibility bus) are running, as on a desktop.
    await runOnce(builds[0][1]);
    const results = new Map<string, Run[]>(builds.map(([label]) => [label, []]));
    // In turn, so that both builds meet the same load.
    for (let i = 0; i < runs; i++) for (const [label, binary] of builds) results.get(label)!.push(await runOnce(binary));
    const floor = engineLibraryLoadMs();
    if (floor !== undefined) console.log(`an engine process loading its libraries and leaving: median ${floor.toFixed(0)} ms`);
    console.log(`load average after: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
    console.log(`quillet alone, first start, ${runs} runs each:`);
    for (const [label] of builds) summarise(label, results.get(label)!);
    // Beside the bare engine process measured in the same run, for runs made
    // at other times or on other machines.
    if (floor !== undefined)
      for (const [label] of builds)
        console.log(`${label}: painted after ${(median(results.get(label)!.map((r) => r.paintMs)) / floor).toFixed(2)}× the bare engine process's start`);
    if (baseline) {
      const ratio = (f: (r: Run) => number) => (median(results.get('this build')!.map(f)) / median(results.get('baseline')!.map(f))).toFixed(2);
      console.log(`this build / baseline: sign-in screen painted ×${ratio((r) => r.paintMs)}, CPU time ×${ratio(cpu)}, total PSS alone ×${ratio(total)}`);
    }
    for (const [label] of builds) breakdown(label, results.get(label)!.at(-1)!);
    await fontListFigures();
  } finally {
    await host.stopAllHosts();
    xvfb?.kill();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
