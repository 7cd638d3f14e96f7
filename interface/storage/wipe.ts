import { deleteDatabase } from './database';
import { DATABASES_REMOVED_AT_SIGN_OUT, KEYS_REMOVED_AT_SIGN_OUT } from './keys';

/**
 * Removes the signed-in user's local data: the stored keys (not the server
 * address), the session storage and the databases. Resolves once every
 * database deletion has ended, whatever its outcome.
 */
export async function wipeLocalData(): Promise<void> {
  try {
    for (const key of KEYS_REMOVED_AT_SIGN_OUT) globalThis.localStorage.removeItem(key);
  } catch {
    // a failing removal ends the key removal; the databases still go
  }
  try {
    globalThis.sessionStorage?.clear();
  } catch {
    // nothing more to do without session storage
  }
  await Promise.all(DATABASES_REMOVED_AT_SIGN_OUT.map((name) => deleteDatabase(name)));
}
