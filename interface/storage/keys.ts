// Every key this program uses in the engine's local and session storage.

export const SETTINGS_KEY = 'brightLeaf';
export const SERVER_URL_KEY = 'quillet:server-url';
export const STORED_USER_KEY = 'stored_user';
export const ACCESS_TOKEN_KEY = 'access_token';
export const LOGOUT_KEY = 'quillet_logout';
export const LAST_SYNCED_TIME_KEY = 'lastSyncedTime';
export const LOCAL_QUEUE_KEYS = ['localQueue:note', 'localQueue:tag', 'localQueue:preferences'] as const;
export const SENTINEL_KEY = '__localStorageSentinel__';

/** Session storage: the editor's remembered scroll offsets. */
export const NOTE_POSITIONS_KEY = 'note_positions';

/** Removed from local storage at sign-out, in this order; the server address stays. */
export const KEYS_REMOVED_AT_SIGN_OUT = [
  SETTINGS_KEY,
  STORED_USER_KEY,
  ACCESS_TOKEN_KEY,
  LAST_SYNCED_TIME_KEY,
  ...LOCAL_QUEUE_KEYS,
] as const;

export const DATABASE_NAME = 'quillet_v2';
export const DATABASE_VERSION = 2020065;
export const STATE_STORE = 'state';
export const REVISIONS_STORE = 'revisions';
export const STATE_RECORD_KEY = 'state';

/** Databases deleted at sign-out: ours and two older ones that may linger. */
export const DATABASES_REMOVED_AT_SIGN_OUT = ['ghost', 'quillet', DATABASE_NAME] as const;

/** Whether local storage can be written and cleaned up; start-up refuses to run without it. */
export function localStorageWorks(): boolean {
  try {
    const storage = globalThis.localStorage;
    storage.setItem(SENTINEL_KEY, 'present');
    storage.removeItem(SENTINEL_KEY);
    return true;
  } catch {
    return false;
  }
}
