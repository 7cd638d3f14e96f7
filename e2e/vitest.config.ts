import { defineConfig } from 'vitest/config';

// End-to-end tests: real Chromium, the real server and the real host. They
// start processes and windows, so files run one at a time.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    setupFiles: ['e2e/support/stop-cluster.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
