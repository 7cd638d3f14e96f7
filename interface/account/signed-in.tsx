// What runs once a user is signed in: the store with its sync client and the
// main application. Start-up loads this module only then, so the sign-in
// screens come up without the application's code.

import type { Root } from 'react-dom/client';
import { Provider } from 'react-redux';
import { createAppStore, screenStore } from '../core';
import { exportAllNotes } from '../export/export-notes';
import { stopSaving, wipeLocalData } from '../storage';
import { createSearchMiddleware } from '../search';
import { createSyncMiddleware } from '../sync';
import { App } from '../shell/App';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { readStoredSignIn } from './stored-user';
import { LoggingOutScreen } from './StatusScreens';

export async function showApplication(root: Root, accessToken: string, username: string | null): Promise<void> {
  const signOut = async () => {
    root.render(<LoggingOutScreen />);
    stopSaving();
    try {
      await wipeLocalData();
    } finally {
      window.location.reload();
    }
  };
  const syncMiddleware = createSyncMiddleware({
    accessToken,
    username,
    onSignOut: signOut,
    readAccessToken: () => readStoredSignIn()?.accessToken ?? null,
  });
  // Whatever is on screen stays while the saved copy loads.
  const store = await createAppStore({
    userName: username,
    syncMiddleware,
    searchMiddleware: createSearchMiddleware(),
    exportNotes: exportAllNotes((action) => store.dispatch(action)),
  });
  root.render(
    <Provider store={screenStore(store)}>
      <ErrorBoundary>
        <App />
      </ErrorBoundary>
    </Provider>,
  );
}
