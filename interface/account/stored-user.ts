// The sign-in kept on the device between starts.

import { ACCESS_TOKEN_KEY as BARE_TOKEN_KEY, STORED_USER_KEY } from '../storage/keys';

export { BARE_TOKEN_KEY, STORED_USER_KEY };

export interface StoredSignIn {
  accessToken: string;
  username: string | null;
}

function read(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** The stored sign-in, or null; an unreadable or malformed record counts as none. */
export function readStoredSignIn(): StoredSignIn | null {
  const text = read(STORED_USER_KEY);
  if (text != null) {
    try {
      const value: unknown = JSON.parse(text);
      if (value && typeof value === 'object') {
        const { accessToken, username } = value as { accessToken?: unknown; username?: unknown };
        if (typeof accessToken === 'string' && accessToken !== '') {
          return { accessToken, username: typeof username === 'string' ? username : null };
        }
      }
    } catch {
      // fall through to the bare token
    }
  }
  const bare = read(BARE_TOKEN_KEY);
  return bare ? { accessToken: bare, username: null } : null;
}

export function storeSignIn(accessToken: string, username: string): void {
  try {
    globalThis.localStorage?.setItem(STORED_USER_KEY, JSON.stringify({ accessToken, username }));
  } catch {
    // Signing in still works for this run.
  }
}
