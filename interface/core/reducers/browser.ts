import type { ChainAction } from '../actions';
import { readPlatform, type PlatformFacts } from '../platform';
import type { BrowserState } from '../types';

export function initialBrowser(platform: PlatformFacts = readPlatform()): BrowserState {
  return {
    windowWidth: platform.windowWidth,
    systemTheme: platform.prefersDark ? 'dark' : 'light',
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
