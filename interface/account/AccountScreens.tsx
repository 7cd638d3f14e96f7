import { useEffect, useRef, useState } from 'react';
import { createAccount, logIn } from './api';
import { AuthForm } from './AuthForm';

export type SignInSuccess = (accessToken: string, username: string) => void;

interface ScreenProps {
  onSignedIn: SignInSuccess;
  onChangeServer: () => void;
}

/** Tracks whether the screen is still shown, so a late answer does not touch it. */
function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

type AccountCall = (username: string, password: string) => Promise<{ access_token: string }>;

/**
 * The submit path both screens share: trim the name, call the server, report
 * the sign-in, and mark the form invalid on a refusal. `onError` may claim an
 * error first (return true) to handle it its own way.
 */
function useAccountSubmit(call: AccountCall, onSignedIn: SignInSuccess, onError?: (error: unknown) => boolean) {
  const [busy, setBusy] = useState(false);
  const [invalid, setInvalid] = useState(false);
  const mounted = useMounted();

  const submit = async (rawUsername: string, password: string) => {
    const username = rawUsername.trim();
    if (username === '' || password === '') return;
    setBusy(true);
    try {
      const { access_token } = await call(username, password);
      onSignedIn(access_token, username);
    } catch (error) {
      if (onError?.(error)) return;
      if (mounted.current) setInvalid(true);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return { busy, invalid, submit, resetError: () => setInvalid(false) };
}

// A server that wants its browser set-up first: start over, which opens it.
function reloadOnSetupRequired(error: unknown): boolean {
  if ((error as { status?: number }).status !== 403) return false;
  window.location.reload();
  return true;
}

export function CreateAccountScreen({ onSignedIn, onChangeServer }: ScreenProps) {
  const { busy, invalid, submit, resetError } = useAccountSubmit(createAccount, onSignedIn, reloadOnSetupRequired);
  return (
    <AuthForm
      heading="Create your account"
      submitLabel="Create account"
      withConfirmation
      invalidCredentials={invalid}
      busy={busy}
      onSubmit={submit}
      onResetError={resetError}
      onChangeServer={onChangeServer}
    />
  );
}

export function LoginScreen({ onSignedIn, onChangeServer }: ScreenProps) {
  const { busy, invalid, submit, resetError } = useAccountSubmit(logIn, onSignedIn);
  return (
    <AuthForm
      heading="Log in"
      submitLabel="Log in"
      invalidCredentials={invalid}
      busy={busy}
      onSubmit={submit}
      onResetError={resetError}
      onChangeServer={onChangeServer}
    />
  );
}
