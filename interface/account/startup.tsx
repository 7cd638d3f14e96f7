// The interface's entry: decides between the warning screen, the sign-in
// flow and the main application, and handles signing in.

import { createRoot, type Root } from 'react-dom/client';
import { STORED_USER_KEY, localStorageWorks } from '../storage/keys';
import { openExternal } from '../shell/open-external';
import { checkNeedsSetup } from './api';
import { currentServerUrl, readStoredServerUrl } from './server-url';
import { SignInFlow, type FlowMode } from './SignInFlow';
import { CheckingServerScreen, StorageWarningScreen } from './StatusScreens';
import { readStoredSignIn, storeSignIn } from './stored-user';

export class MissingDependenciesError extends Error {
  constructor(readonly missing: string[]) {
    super(`Quillet is missing required dependencies: ${missing.join(', ')}`);
    this.name = 'MissingDependenciesError';
  }
}

export async function startApp(container: HTMLElement): Promise<void> {
  const root = createRoot(container);
  root.render(<div className="app-loading" aria-busy="true" />);

  if (!localStorageWorks()) {
    root.render(<StorageWarningScreen checks={[{ name: 'localStorage', working: false }]} />);
    throw new MissingDependenciesError(['localStorage']);
  }

  const stored = readStoredSignIn();
  if (stored) {
    await showApplication(root, stored.accessToken, stored.username);
    return;
  }

  // Another window signing in makes this one start over, signed in too.
  const onStorage = (event: StorageEvent) => {
    if (event.key === STORED_USER_KEY) window.location.reload();
  };
  window.addEventListener('storage', onStorage);

  const onSignedIn = (accessToken: string, username: string) => {
    window.removeEventListener('storage', onStorage);
    storeSignIn(accessToken, username);
    void showApplication(root, accessToken, username);
  };

  let mode: FlowMode = 'connect';
  if (readStoredServerUrl() !== null) {
    // A server that accepts the connection but is slow to answer must not leave the window blank.
    root.render(<CheckingServerScreen />);
    const { needsSetup, status } = await checkNeedsSetup();
    if (status === 403) openExternal(currentServerUrl());
    mode = needsSetup ? 'setup' : 'login';
  }
  root.render(<SignInFlow initialMode={mode} onSignedIn={onSignedIn} />);
}

// Whatever is on screen stays while the application's code and the saved copy load.
async function showApplication(root: Root, accessToken: string, username: string | null): Promise<void> {
  const signedIn = await import('./signed-in');
  await signedIn.showApplication(root, accessToken, username);
}
