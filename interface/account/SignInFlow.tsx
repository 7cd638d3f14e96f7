import { useLayoutEffect, useState } from 'react';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { applyBodyTheme, platformAppearance } from '../shell/themes';
import { CreateAccountScreen, LoginScreen, type SignInSuccess } from './AccountScreens';
import { ConnectScreen } from './ConnectScreen';

export type FlowMode = 'connect' | 'setup' | 'login';

/** No settings exist before sign-in: the platform's appearance with the default scheme. */
export function usePreSignInTheme(): void {
  useLayoutEffect(() => {
    applyBodyTheme(platformAppearance(), 'brightleaf');
  }, []);
}

interface Props {
  initialMode: FlowMode;
  onSignedIn: SignInSuccess;
}

export function SignInFlow({ initialMode, onSignedIn }: Props) {
  const [mode, setMode] = useState<FlowMode>(initialMode);
  usePreSignInTheme();
  const toConnect = () => setMode('connect');

  // Each screen has a boundary of its own, keyed so that switching screens starts afresh.
  return (
    <ErrorBoundary key={mode}>
      {mode === 'connect' && <ConnectScreen onConnected={(needsSetup) => setMode(needsSetup ? 'setup' : 'login')} />}
      {mode === 'setup' && <CreateAccountScreen onSignedIn={onSignedIn} onChangeServer={toConnect} />}
      {mode === 'login' && <LoginScreen onSignedIn={onSignedIn} onChangeServer={toConnect} />}
    </ErrorBoundary>
  );
}
