import type { ChainAction, SyncBatch } from '../actions';
import { readPlatform, type PlatformFacts } from '../platform';
import type { AppState, PreloadedAppState } from '../types';
import { browserReducer, initialBrowser } from './browser';
import { dataBatchReducer, dataReducer, initialData } from './data';
import { initialSettings, settingsReducer } from './settings';
import { initialSyncwell, syncwellBatchReducer, syncwellReducer } from './syncwell';
import { initialUi, uiReducer } from './ui';

/** A preloaded slice may lack fields; those take their initial values. */
function complete<T extends object>(slice: Partial<T> | undefined, base: T, names: readonly string[]): T | undefined {
  if (slice === undefined) return undefined;
  for (const key of names) {
    if (!(key in slice) || (slice as Record<string, unknown>)[key] === undefined) {
      const filled: Record<string, unknown> = { ...(base as Record<string, unknown>) };
      for (const [k, v] of Object.entries(slice)) if (k in base && v !== undefined) filled[k] = v;
      return filled as T;
    }
  }
  return slice as T;
}

export type RootReducer = (state: AppState | PreloadedAppState | undefined, action: ChainAction) => AppState;

/**
 * The five slices, their initial values made once from the given platform
 * facts. The ui slice also sees the notes after the action, so that opening
 * a note that does not exist changes nothing.
 */
export function createRootReducer(platform: PlatformFacts = readPlatform()): RootReducer {
  const initial = {
    browser: initialBrowser(platform),
    settings: initialSettings(platform),
    syncwell: initialSyncwell(platform),
  };
  const names = {
    browser: Object.keys(initial.browser),
    data: Object.keys(initialData),
    syncwell: Object.keys(initial.syncwell),
    ui: Object.keys(initialUi),
  };
  const reduce: RootReducer = (state, action) => {
    const s = (state ?? {}) as PreloadedAppState;
    const browser = browserReducer(complete(s.browser, initial.browser, names.browser) ?? initial.browser, action);
    const data = dataReducer(complete(s.data, initialData, names.data), action);
    const settings = settingsReducer(s.settings, action, platform, initial.settings);
    const syncwell = syncwellReducer(complete(s.syncwell, initial.syncwell, names.syncwell) ?? initial.syncwell, action);
    const ui = uiReducer(complete(s.ui, initialUi, names.ui), action, data.notes);
    const current = state as AppState | undefined;
    if (
      current &&
      current.browser === browser &&
      current.data === data &&
      current.settings === settings &&
      current.syncwell === syncwell &&
      current.ui === ui &&
      Object.keys(current).length === 5
    ) {
      return current;
    }
    return { browser, data, settings, syncwell, ui };
  };
  // The actions of a sync batch in order, slice by slice; the slices that
  // store notes, ghosts and sync times edit each map once for the batch.
  const reduceBatch = (state: AppState, actions: SyncBatch['actions']): AppState => {
    const browser = actions.reduce((s, a) => browserReducer(s, a), state.browser);
    const data = dataBatchReducer(state.data, actions);
    const settings = actions.reduce((s, a) => settingsReducer(s, a, platform, initial.settings), state.settings);
    const syncwell = syncwellBatchReducer(state.syncwell, actions);
    const ui = actions.reduce((s, a) => uiReducer(s, a, data.notes), state.ui);
    if (state.browser === browser && state.data === data && state.settings === settings && state.syncwell === syncwell && state.ui === ui) return state;
    return { browser, data, settings, syncwell, ui };
  };
  const batchable = new Set(['GHOST_SET_ENTITY', 'NOTE_BUCKET_UPDATE', 'REMOTE_NOTE_UPDATE']);
  return (state, action) => {
    if (action.type !== 'SYNC_BATCH' || !Array.isArray(action.actions) || action.actions.length === 0) return reduce(state, action);
    const actions = action.actions as ChainAction[];
    const next = reduce(state, action);
    // Anything else in a batch goes through the reducers one action at a time.
    if (!actions.every((a) => batchable.has(a?.type) && a.meta === undefined)) return actions.reduce<AppState>((s, a) => reduce(s, a), next);
    return reduceBatch(next, actions as SyncBatch['actions']);
  };
}

let shared: RootReducer | undefined;

/** A root reducer over the platform facts read at its first use (tools and tests; stores make their own). */
export const rootReducer: RootReducer = (state, action) => (shared ??= createRootReducer())(state, action);
