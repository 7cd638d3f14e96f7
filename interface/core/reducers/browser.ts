import type { ChainAction } from '../actions';
import type { BrowserState } from '../types';

export function prefersDark(): boolean {
  const w = (globalThis as { matchMedia?: (q: string) => { matches: boolean } }).matchMedia;
  try {
    return typeof w === 'function' && w('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function initialBrowser(): BrowserState {
  const width = (globalThis as { innerWidth?: number }).innerWidth;
  return {
    windowWidth: typeof width === 'number' ? width : 0,
    systemTheme: prefersDark() ? 'dark' : 'light',
  };
}

export function browserReducer(state: BrowserState | undefined, action: ChainAction): BrowserState {
  const s = state ?? initialBrowser();
  const a = action as ChainAction & Record<string, unknown>;
  switch (action.type) {
    case 'WINDOW_RESIZE':
      if (typeof a.innerWidth !== 'number' || a.innerWidth === s.windowWidth) return s;
      return { ...s, windowWidth: a.innerWidth };
    case 'SYSTEM_THEME_UPDATE':
      if ((a.prefers !== 'dark' && a.prefers !== 'light') || a.prefers === s.systemTheme) return s;
      return { ...s, systemTheme: a.prefers };
    default:
      return s;
  }
}
