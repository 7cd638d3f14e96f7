import { defineConfig } from 'vitest/config';

// Unit tests of the interface: pure logic runs in node; files that need a DOM
// opt in with a `// @vitest-environment jsdom` comment.
export default defineConfig({
  test: {
    include: ['interface/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
