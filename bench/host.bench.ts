// Figures of the desktop host: cold start to the page's first script,
// resident memory once loaded, executable size. Prints numbers; fails on none.
import { spawn, type ChildProcess } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const runs = Number(process.env.HOST_BENCH_RUNS ?? 5);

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

function childrenOf(pid: number): number[] {
  const out: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      /* gone */
    }
  }
  return out;
}

function rssKiB(pid: number): number {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function pssKiB(pid: number): number {
  try {
    return Number(/Pss:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

/**
 * Resident memory of a process and of everything it started (the engine's
 * processes). The total is proportional (shared pages split between sharers),
 * since summing resident sizes counts shared libraries once per process.
 */
function treeRss(pid: number): { own: number; total: number } {
  let total = 0;
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop()!;
    total += pssKiB(p);
    todo.push(...childrenOf(p));
  }
  return { own: rssKiB(pid), total };
}

const mib = (kib: number) => `${(kib / 1024).toFixed(1)} MiB`;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main(): Promise<void> {
  const xvfb = await ensureDisplay();
  const host = await import('../e2e/support/host');
  const { hostProbeScript } = await import('../e2e/support/host-page');
  try {
    console.log(`executable ${host.hostBinary}: ${(statSync(host.hostBinary).size / 1024 / 1024).toFixed(2)} MiB`);

    const server = await host.startPageServer();
    const tree = mkdtempSync(join(tmpdir(), 'quillet-bench-tree-'));
    host.writeFixtureTree(tree, server.port, hostProbeScript);
    const times: number[] = [];
    let loaded = { own: 0, total: 0 };
    for (let i = 0; i < runs; i++) {
      // A fresh profile each time: nothing cached from an earlier run.
      const home = host.makeHostHome();
      server.clear();
      server.reports.length = 0;
      const started = performance.now();
      const proc = host.startHost(host.fixtureBinary, [tree], home);
      await host.waitFor('the first script', () => server.reports.find((r) => r.kind === 'first-script'), 30_000);
      times.push(performance.now() - started);
      if (i === runs - 1) {
        await server.report('ready');
        await host.sleep(1000);
        loaded = treeRss(proc.pid);
      }
      await proc.stop();
      home.remove();
    }
    console.log(`cold start to the page's first script (fixture page, ${runs} runs): median ${median(times).toFixed(0)} ms, best ${Math.min(...times).toFixed(0)} ms, worst ${Math.max(...times).toFixed(0)} ms`);
    console.log(`resident memory with the fixture page loaded: host ${mib(loaded.own)} resident; host and engine processes ${mib(loaded.total)} proportional`);
    rmSync(tree, { recursive: true, force: true });

    // The built interface with a probe module after its main module: the
    // probe runs once the main script and its imports have run.
    const dist = join(host.repoRoot, 'dist');
    const real = mkdtempSync(join(tmpdir(), 'quillet-bench-dist-'));
    cpSync(dist, real, { recursive: true });
    const index = readFileSync(join(real, 'index.html'), 'utf8');
    writeFileSync(join(real, 'index.html'), index.replace('</body>', '<script type="module" src="./bench-probe.js"></script></body>'));
    writeFileSync(join(real, 'bench-probe.js'), `fetch('http://127.0.0.1:${server.port}/report/main-ran', { method: 'POST', body: '{}' });`);
    const mainTimes: number[] = [];
    for (let i = 0; i < runs; i++) {
      const home = host.makeHostHome();
      server.reports.length = 0;
      const started = performance.now();
      const proc = host.startHost(host.fixtureBinary, [real], home);
      await host.waitFor('the probe', () => server.reports.find((r) => r.kind === 'main-ran'), 30_000);
      mainTimes.push(performance.now() - started);
      await proc.stop();
      home.remove();
    }
    console.log(`cold start until the built interface's main script has run (${runs} runs): median ${median(mainTimes).toFixed(0)} ms, best ${Math.min(...mainTimes).toFixed(0)} ms, worst ${Math.max(...mainTimes).toFixed(0)} ms`);
    rmSync(real, { recursive: true, force: true });
    await server.close();

    // The real program with the real interface: memory once its window is up
    // and the page has had time to load.
    const home = host.makeHostHome();
    const proc = host.startHost(host.hostBinary, [], home);
    await host.waitFor('the window', () => host.windowsOf(proc.pid).length > 0, 30_000);
    await host.sleep(3000);
    const mem = treeRss(proc.pid);
    console.log(`resident memory of quillet 3 s after its window appeared: host ${mib(mem.own)} resident; host and engine processes ${mib(mem.total)} proportional`);
    await proc.stop();
    home.remove();
  } finally {
    await host.stopAllHosts();
    xvfb?.kill();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
