// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_SERVER_URL,
  SERVER_URL_KEY,
  accountApiBase,
  currentServerUrl,
  normaliseServerUrl,
  readStoredServerUrl,
  storeServerUrl,
  syncSocketUrl,
} from './server-url';

describe('normaliseServerUrl', () => {
  it.each([
    ['myserver:8080/notes/', 'http://myserver:8080/notes'],
    ['  https://Notes.Example.com/  ', 'https://notes.example.com'],
    ['HTTPS://example.com:443/a//', 'https://example.com/a'],
    ['http://example.com:80', 'http://example.com'],
    ['localhost:8080', 'http://localhost:8080'],
    ['127.0.0.1:9000/x?y=1#z', 'http://127.0.0.1:9000/x'],
    ['example.com', 'http://example.com'],
    ['[::1]:8080', 'http://[::1]:8080'],
  ])('%j -> %j', (input, expected) => {
    expect(normaliseServerUrl(input)).toBe(expected);
  });

  it.each(['', '   ', 'ftp://host', 'ws://host', 'http://', 'http://exa mple.com', 'file:///etc'])(
    'refuses %j',
    (input) => {
      expect(normaliseServerUrl(input)).toBeNull();
    },
  );
});

describe('derived addresses', () => {
  it('builds the account base and the socket address', () => {
    expect(accountApiBase('https://n.example/sub')).toBe('https://n.example/sub/quillet');
    expect(syncSocketUrl('https://n.example')).toBe('wss://n.example/sock/1/quillet/websocket');
    expect(syncSocketUrl('http://localhost:8080')).toBe('ws://localhost:8080/sock/1/quillet/websocket');
  });
});

describe('stored server address', () => {
  beforeEach(() => localStorage.clear());

  it('falls back to the default when nothing usable is stored', () => {
    expect(readStoredServerUrl()).toBeNull();
    expect(currentServerUrl()).toBe(DEFAULT_SERVER_URL);
    localStorage.setItem(SERVER_URL_KEY, 'ftp://nope');
    expect(readStoredServerUrl()).toBeNull();
    expect(currentServerUrl()).toBe(DEFAULT_SERVER_URL);
  });

  it('stores the normalised form, or the trimmed text when it does not normalise', () => {
    storeServerUrl(' notes.example.com:8443/ ');
    expect(localStorage.getItem(SERVER_URL_KEY)).toBe('http://notes.example.com:8443');
    expect(currentServerUrl()).toBe('http://notes.example.com:8443');
    storeServerUrl('  ftp://x ');
    expect(localStorage.getItem(SERVER_URL_KEY)).toBe('ftp://x');
  });

  it('normalises a stored text written by hand', () => {
    localStorage.setItem(SERVER_URL_KEY, 'Example.com/');
    expect(readStoredServerUrl()).toBe('http://example.com');
  });
});
