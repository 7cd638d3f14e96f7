import { afterAll } from 'vitest';
import { stopOwnCluster } from './postgres';

// Run with every test file: a PostgreSQL cluster a file's servers needed goes with the file.
afterAll(() => stopOwnCluster());
