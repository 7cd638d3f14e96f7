// The address of the user's own sync server, as chosen on the connect screen.

import { SERVER_URL_KEY } from '../storage/keys';

export { SERVER_URL_KEY };
export const DEFAULT_SERVER_URL = 'http://localhost:8080';

const schemePrefix = /^[a-z][a-z0-9+.-]*:\/\//i;

/**
 * The canonical form of a server address typed by the user: http or https
 * origin plus path without trailing slashes; null when it cannot be one.
 */
export function normaliseServerUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const withScheme = schemePrefix.test(trimmed) ? trimmed : `http://${trimmed}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return url.origin + url.pathname.replace(/\/+$/, '');
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStoredServerUrl(): string | null {
  try {
    const text = storage()?.getItem(SERVER_URL_KEY);
    return text == null ? null : normaliseServerUrl(text);
  } catch {
    return null;
  }
}

export function storeServerUrl(text: string): void {
  try {
    storage()?.setItem(SERVER_URL_KEY, normaliseServerUrl(text) ?? text.trim());
  } catch {
    // The address still applies to this run; it just won't be remembered.
  }
}

export function currentServerUrl(): string {
  return readStoredServerUrl() ?? DEFAULT_SERVER_URL;
}

export function accountApiBase(serverUrl: string = currentServerUrl()): string {
  return `${serverUrl}/quillet`;
}

export function syncSocketUrl(serverUrl: string = currentServerUrl()): string {
  return `${serverUrl.replace(/^http/, 'ws')}/sock/1/quillet/websocket`;
}

export function publicNoteUrl(publishKey: string, serverUrl: string = currentServerUrl()): string {
  return `${serverUrl}/p/${publishKey}`;
}
