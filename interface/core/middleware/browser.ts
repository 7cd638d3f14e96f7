import type { Dispatch, Middleware } from 'redux';
import type { AppState } from '../types';

/** Reports window resizes and changes of the system's colour-scheme preference. */
export function createBrowserMiddleware(): Middleware<object, AppState, Dispatch> {
  return (store) => {
    const w = globalThis as unknown as Partial<Window>;
    if (typeof w.addEventListener === 'function') {
      w.addEventListener('resize', () => store.dispatch({ type: 'WINDOW_RESIZE', innerWidth: w.innerWidth }));
    }
    if (typeof w.matchMedia === 'function') {
      try {
        const query = w.matchMedia('(prefers-color-scheme: dark)');
        query.addEventListener?.('change', (e) => store.dispatch({ type: 'SYSTEM_THEME_UPDATE', prefers: e.matches ? 'dark' : 'light' }));
      } catch {
        // no colour-scheme queries in this engine: the theme stays as found at start
      }
    }
    return (next) => (action) => next(action);
  };
}
