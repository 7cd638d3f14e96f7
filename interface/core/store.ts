// Store creation: the reducers, the middleware chain and the diagnostics globals.
import { applyMiddleware, legacy_createStore, type Dispatch, type Middleware, type Store } from 'redux';
import { loadState } from '../storage/persistence';
import type { ChainAction } from './actions';
import { createBrowserMiddleware } from './middleware/browser';
import { createDataMiddleware, type DataMiddlewareOptions } from './middleware/data';
import { createNavigationMiddleware } from './middleware/navigation';
import { createSearchFieldMiddleware } from './middleware/search-field';
import { readPlatform } from './platform';
import { createRootReducer } from './reducers/root';
import { applyStoredSettings, persistSettings } from './stored-settings';
import type { AppState, PreloadedAppState } from './types';

export type AppMiddleware = Middleware<object, AppState, Dispatch>;
export type AppStore = Store<AppState, ChainAction>;
export type AppDispatch = AppStore['dispatch'];

export interface StoreParts extends DataMiddlewareOptions {
  /** Search and filtering; keeps the note list. */
  searchMiddleware?: AppMiddleware | null;
  /** The bridge to the sync server. */
  syncMiddleware?: AppMiddleware | null;
  /** Saves the tree; absent when the local database cannot be used. */
  persistenceMiddleware?: AppMiddleware | null;
  /** Expose `dispatch` and `state` on the page for diagnostics (default true). */
  exposeGlobals?: boolean;
  /** Keep the settings in local storage under "brightLeaf" (default true). */
  storeSettings?: boolean;
}

/** The chain in its fixed order; empty slots are left out. */
export function middlewareChain(parts: StoreParts): AppMiddleware[] {
  return [
    createDataMiddleware(parts),
    createBrowserMiddleware(),
    parts.searchMiddleware,
    createSearchFieldMiddleware(),
    createNavigationMiddleware(),
    parts.syncMiddleware,
    parts.persistenceMiddleware,
  ].filter((m): m is AppMiddleware => Boolean(m));
}

/** A store over a given preloaded tree (no loading, no stored settings). */
export function buildStore(preloaded: PreloadedAppState, parts: StoreParts = {}): AppStore {
  const store = legacy_createStore(
    createRootReducer(readPlatform()) as (state: AppState | undefined, action: ChainAction) => AppState,
    preloaded as AppState,
    applyMiddleware(...middlewareChain(parts)),
  ) as AppStore;
  if (parts.storeSettings !== false) {
    const last: { settings?: AppState['settings'] } = {};
    persistSettings(store.getState(), last);
    store.subscribe(() => persistSettings(store.getState(), last));
  }
  if (parts.exposeGlobals !== false) exposeGlobals(store);
  return store;
}

/** `dispatch` and a read-only `state` on the page, for the developer console. */
export function exposeGlobals(store: AppStore): void {
  const g = globalThis as Record<string, unknown>;
  Object.defineProperty(g, 'dispatch', { value: store.dispatch, configurable: true, writable: false });
  Object.defineProperty(g, 'state', { get: () => store.getState(), configurable: true });
}

export interface CreateAppStoreOptions extends Omit<StoreParts, 'persistenceMiddleware'> {
  /** The signed-in user name. */
  userName?: string | null;
}

/**
 * Creates the application store for a signed-in user: loads the saved copy
 * (another user's is never shown), lays the stored settings over it, and
 * builds the store with the middleware chain. The sync middleware is passed
 * in by the caller; the search middleware slot is filled the same way.
 */
export async function createAppStore(options: CreateAppStoreOptions = {}): Promise<AppStore> {
  const { userName = null, ...parts } = options;
  const { tree, persistence } = await loadState(userName);
  const preloaded: PreloadedAppState = {
    ...tree,
    settings: { ...tree.settings, accountName: tree.settings?.accountName ?? userName ?? null },
  };
  return buildStore(applyStoredSettings(preloaded), { ...parts, persistenceMiddleware: persistence });
}
