import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { newDatabase, testEngine } from './postgres';

// The sync server binary under test; QUILLET_SERVER_BIN points at another build.
export const serverBinary = resolve(process.env.QUILLET_SERVER_BIN ?? 'build/bin/quillet-server');

export interface RunningServer {
  /** http://127.0.0.1:PORT */
  url: string;
  port: number;
  dataDir: string;
  /** SIGTERM, then waits for the process to end. */
  stop(): Promise<void>;
  /** SIGKILL, at once. */
  kill(): void;
  /** Everything the server wrote to stderr so far. */
  log(): string;
  /** Resolves when the process has ended, with its exit code or signal. */
  exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
}

export interface StartOptions {
  allowSignup?: boolean;
  webRoot?: string;
  /** Reuse this data directory (kept afterwards); otherwise a fresh one is made and removed on stop. */
  dataDir?: string;
  /**
   * A postgresql:// address. Without one, a server on the PostgreSQL test
   * engine gets a new database, the same again whenever its data directory
   * is reused.
   */
  database?: string;
  args?: string[];
  /** Another server binary than the one under test (a benchmark's baseline). */
  binary?: string;
}

const databaseOfDir = new Map<string, string>();

function databaseFor(opts: StartOptions, dataDir: string): string | undefined {
  if (opts.database) return opts.database;
  if (testEngine !== 'postgresql') return undefined;
  let address = databaseOfDir.get(dataDir);
  if (!address) {
    address = newDatabase();
    databaseOfDir.set(dataDir, address);
  }
  return address;
}

/**
 * Starts quillet-server on a free loopback port and resolves once it accepts
 * connections. Test runs use the cheapest argon2id setting: hashing at full
 * strength would dominate their run time and proves nothing more.
 */
export async function startServer(opts: StartOptions = {}): Promise<RunningServer> {
  const ownDir = opts.dataDir === undefined;
  const dataDir = opts.dataDir ?? mkdtempSync(join(tmpdir(), 'quillet-server-'));
  const args = ['--listen', '127.0.0.1:0', '--data-dir', dataDir, '--password-hashing', 'minimum', '--log-level', 'warn'];
  const database = databaseFor(opts, dataDir);
  if (database) args.push('--database', database);
  if (opts.allowSignup) args.push('--allow-signup');
  if (opts.webRoot) args.push('--web-root', opts.webRoot);
  args.push(...(opts.args ?? []));

  const child: ChildProcess = spawn(opts.binary ?? serverBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr!.setEncoding('utf8');
  child.stderr!.on('data', (chunk: string) => {
    stderr += chunk;
  });
  const exited = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((done) => {
    child.once('exit', (code, signal) => done({ code, signal }));
  });

  const port = await new Promise<number>((done, fail) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => fail(new Error(`quillet-server did not start in time:\n${stderr}`)), 15_000);
    lines.on('line', (line) => {
      const m = /^quillet-server listening on http:\/\/127\.0\.0\.1:(\d+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        done(Number(m[1]));
      }
    });
    child.once('error', (e) => {
      clearTimeout(timer);
      fail(e);
    });
    void exited.then(({ code, signal }) => {
      clearTimeout(timer);
      fail(new Error(`quillet-server exited (${code ?? signal}) before listening:\n${stderr}`));
    });
  });

  const cleanup = () => {
    if (ownDir) rmSync(dataDir, { recursive: true, force: true });
  };
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    dataDir,
    exited,
    log: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      cleanup();
    },
    kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}

/** Creates an account over the HTTP API; throws with the server's message on failure. */
export async function createAccount(
  url: string,
  username: string,
  password: string,
): Promise<{ access_token: string; username: string }> {
  const res = await fetch(`${url}/quillet/create/`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`create account failed with ${res.status}: ${text}`);
  return JSON.parse(text) as { access_token: string; username: string };
}
