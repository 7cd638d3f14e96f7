import { afterEach, expect, it, vi } from 'vitest';
import { createLogger, enableLogging } from './logger';

afterEach(() => {
  enableLogging('');
  vi.restoreAllMocks();
});

it('stays silent unless its channel is enabled, by name or by prefix', () => {
  const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  const bridge = createLogger('syncwell-middleware');
  const queue = createLogger('bucket-queue:note');
  bridge('quiet');
  queue('quiet');
  expect(debug).not.toHaveBeenCalled();

  enableLogging('bucket-queue:*');
  bridge('still quiet');
  queue('telling bucket to sync a');
  expect(debug.mock.calls).toEqual([['[bucket-queue:note]', 'telling bucket to sync a']]);

  enableLogging('syncwell-middleware, other');
  bridge('authenticated: ann');
  queue('quiet again');
  expect(debug.mock.calls.slice(1)).toEqual([['[syncwell-middleware]', 'authenticated: ann']]);
});
