import type { ChainAction } from '../actions';
import type { AppState, PreloadedAppState } from '../types';
import { browserReducer, initialBrowser } from './browser';
import { dataReducer, initialData } from './data';
import { settingsReducer } from './settings';
import { initialSyncwell, syncwellReducer } from './syncwell';
import { initialUi, uiReducer } from './ui';

/** A preloaded slice may lack fields; those take their initial values. */
const fieldNames = new Map<() => object, string[]>();

function complete<T extends object>(slice: Partial<T> | undefined, initial: () => T): T | undefined {
  if (slice === undefined) return undefined;
  let names = fieldNames.get(initial);
  if (!names) fieldNames.set(initial, (names = Object.keys(initial())));
  for (const key of names) {
    const base = initial();
    if (!(key in slice) || (slice as Record<string, unknown>)[key] === undefined) {
      const filled: Record<string, unknown> = { ...(base as Record<string, unknown>) };
      for (const [k, v] of Object.entries(slice)) if (k in base && v !== undefined) filled[k] = v;
      return filled as T;
    }
  }
  return slice as T;
}

const dataDefaults = () => initialData;
const uiDefaults = () => initialUi;

/**
 * The five slices. The ui slice also sees the notes after the action, so
 * that opening a note that does not exist changes nothing.
 */
export function rootReducer(state: AppState | PreloadedAppState | undefined, action: ChainAction): AppState {
  const s = (state ?? {}) as PreloadedAppState;
  const prevBrowser = complete(s.browser, initialBrowser);
  const prevData = complete(s.data, dataDefaults);
  const prevSyncwell = complete(s.syncwell, initialSyncwell);
  const prevUi = complete(s.ui, uiDefaults);
  const browser = browserReducer(prevBrowser, action);
  const data = dataReducer(prevData, action);
  const settings = settingsReducer(s.settings, action);
  const syncwell = syncwellReducer(prevSyncwell, action);
  const ui = uiReducer(prevUi, action, data.notes);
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
}
