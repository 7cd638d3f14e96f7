import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { isOpenableUrl, openExternal } from './open-external';

// The host's binding cannot exist in node: the tests put a stand-in binding
// namespace on the global object and a stand-in window.open.
type Win = { open: ReturnType<typeof vi.fn> };
let win: Win;

beforeEach(() => {
  win = { open: vi.fn() };
  vi.stubGlobal('window', win);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const cases: Array<[url: string, openable: boolean]> = [
  ['http://example.com/', true],
  ['https://example.com/a?b=c#d', true],
  ['HTTPS://EXAMPLE.COM/', true],
  ['mailto:someone@example.com', true],
  ['https://en.wikipedia.org/wiki/Quill_(pen)', true], // the host decides about punctuation
  ['javascript:alert(1)', false],
  [' javascript:alert(1)', false],
  ['JavaScript:alert(1)', false],
  ['file:///etc/passwd', false],
  ['data:text/html,hi', false],
  ['ftp://example.com/', false],
  ['quillet://note/1234', false],
  ['tel:+15551234', false],
  ['/relative/path', false],
  ['relative/path', false],
  ['//example.com/x', false],
  ['', false],
  ['not a url', false],
];

describe('openExternal', () => {
  test.each(cases)('%s: openable %s', (url, openable) => {
    expect(isOpenableUrl(url)).toBe(openable);
  });

  test.each(cases)('%s through the host binding', async (url, openable) => {
    const open = vi.fn(() => Promise.resolve());
    vi.stubGlobal('bindings', { desktop: { App: { OpenInBrowser: open } } });
    openExternal(url);
    await Promise.resolve();
    await Promise.resolve();
    expect(open.mock.calls).toEqual(openable ? [[url]] : []);
    expect(win.open).not.toHaveBeenCalled();
  });

  test.each(cases)('%s without the host', (url, openable) => {
    openExternal(url);
    expect(win.open.mock.calls.length).toBe(openable ? 1 : 0);
    if (openable) expect(win.open.mock.calls[0][0]).toBe(url);
  });

  test('a binding that is not callable, or a failing one, falls back or stays quiet', async () => {
    vi.stubGlobal('bindings', { desktop: { App: { OpenInBrowser: 'nope' } } });
    openExternal('https://example.com/');
    expect(win.open).toHaveBeenCalledTimes(1);

    const failing = vi.fn(() => Promise.reject(new Error('refused')));
    vi.stubGlobal('bindings', { desktop: { App: { OpenInBrowser: failing } } });
    openExternal('https://example.com/');
    await new Promise((r) => setTimeout(r, 0));
    expect(failing).toHaveBeenCalledTimes(1);
    expect(win.open).toHaveBeenCalledTimes(1);
  });
});
