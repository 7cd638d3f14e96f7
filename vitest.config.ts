import { defineConfig } from 'vitest/config';

// Unit tests of the interface: pure logic runs in node; files that need a DOM
// opt in with a `// @vitest-environment jsdom` comment.
export default defineConfig({
  test: {
    include: ['interface/**/*.test.{ts,tsx}'],
    environment: 'node',
    // The first test of a screen file waits for its lazily loaded modules to
    // be transformed, which takes seconds on a busy two-core machine.
    testTimeout: 20_000,
  },
});
