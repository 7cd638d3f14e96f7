import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const script = resolve('tools/pg-cluster.sh');

/** The engine the server tests run on: QUILLET_TEST_ENGINE=postgresql, or SQLite. */
export const testEngine = process.env.QUILLET_TEST_ENGINE === 'postgresql' ? 'postgresql' : 'sqlite';

let clusterDir: string | undefined;

/**
 * The directory of a throwaway PostgreSQL cluster: the one QUILLET_TEST_PG_DIR
 * names (started once for a whole run), or one started now for this test
 * process, which stopOwnCluster removes.
 */
function cluster(): string {
  if (process.env.QUILLET_TEST_PG_DIR) return process.env.QUILLET_TEST_PG_DIR;
  if (!clusterDir) {
    const dir = mkdtempSync(join(tmpdir(), 'quillet-pg-'));
    execFileSync(script, ['start', dir, 'fast'], { stdio: ['ignore', 'pipe', 'inherit'] });
    clusterDir = dir;
  }
  return clusterDir;
}

/** Stops the cluster this test process started, if it did (a test file's afterAll). */
export function stopOwnCluster(): void {
  if (!clusterDir) return;
  execFileSync(script, ['stop', clusterDir]);
  clusterDir = undefined;
}

let created = 0;

/** The address of a new, empty PostgreSQL database. */
export function newDatabase(): string {
  const name = `e2e_${process.pid}_${++created}`;
  return execFileSync(script, ['createdb', cluster(), name], { encoding: 'utf8' }).trim();
}
