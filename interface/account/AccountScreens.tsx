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

export function CreateAccountScreen({ onSignedIn, onChangeServer }: ScreenProps) {
  const [busy, setBusy] = useState(false);
  const [invalid, setInvalid] = useState(false);
  const mounted = useMounted();

  const submit = async (rawUsername: string, password: string) => {
    const username = rawUsername.trim();
    if (username === '' || password === '') return;
    setBusy(true);
    try {
      const { access_token } = await createAccount(username, password);
      onSignedIn(access_token, username);
    } catch (error) {
      // A server that wants its browser set-up first: start over, which opens it.
      if ((error as { status?: number }).status === 403) {
        window.location.reload();
        return;
      }
      if (mounted.current) setInvalid(true);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <AuthForm
      heading="Create your account"
      submitLabel="Create account"
      withConfirmation
      invalidCredentials={invalid}
      busy={busy}
      onSubmit={submit}
      onResetError={() => setInvalid(false)}
      onChangeServer={onChangeServer}
    />
  );
}

export function LoginScreen({ onSignedIn, onChangeServer }: ScreenProps) {
  const [busy, setBusy] = useState(false);
  const [invalid, setInvalid] = useState(false);
  const mounted = useMounted();

  const submit = async (rawUsername: string, password: string) => {
    const username = rawUsername.trim();
    if (username === '' || password === '') return;
    setBusy(true);
    try {
      const { access_token } = await logIn(username, password);
      onSignedIn(access_token, username);
    } catch {
      if (mounted.current) setInvalid(true);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <AuthForm
      heading="Log in"
      submitLabel="Log in"
      invalidCredentials={invalid}
      busy={busy}
      onSubmit={submit}
      onResetError={() => setInvalid(false)}
      onChangeServer={onChangeServer}
    />
  );
}
