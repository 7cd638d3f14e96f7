import { useState, type FocusEvent, type FormEvent } from 'react';
import { Spinner } from '../shell/icons';
import { ProductMark } from './ProductMark';
import { useOnline } from './use-online';

interface Props {
  heading: string;
  submitLabel: string;
  /** The create-account screen asks for the password twice. */
  withConfirmation?: boolean;
  /** The screen's own verdict on the last attempt. */
  invalidCredentials: boolean;
  busy: boolean;
  onSubmit: (username: string, password: string) => void;
  /** Clears the screen's verdict before a new attempt. */
  onResetError: () => void;
  onChangeServer: () => void;
}

type FieldName = 'username' | 'password' | 'confirmation';

export function AuthForm(props: Props) {
  const online = useOnline();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  // Fields typed in and then left: only these show the engine's invalid marking.
  const [typed, setTyped] = useState<ReadonlySet<FieldName>>(new Set());
  const [validate, setValidate] = useState<ReadonlySet<FieldName>>(new Set());

  const markTyped = (name: FieldName) => {
    if (!typed.has(name)) setTyped(new Set(typed).add(name));
  };
  const onBlur = (event: FocusEvent<HTMLInputElement>) => {
    const name = event.target.name as FieldName;
    if (typed.has(name) && !validate.has(name)) setValidate(new Set(validate).add(name));
  };
  const fieldClass = (name: FieldName) => `login__field${validate.has(name) ? ' validate' : ''}`;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    props.onResetError();
    setMessage(null);
    if (username === '' || password === '') {
      setMessage('Please fill out username and password.');
      return;
    }
    if (password.length < 4) {
      setMessage('Password must contain at least 4 characters.');
      return;
    }
    if (props.withConfirmation && confirmation !== password) {
      setMessage('Passwords do not match.');
      return;
    }
    props.onSubmit(username, password);
  };

  return (
    <div className="login">
      <form className="login__form" onSubmit={submit} noValidate>
        <ProductMark />
        <h1 className="login__heading">{props.heading}</h1>
        {!online && <p className="login__offline">Offline</p>}
        {props.invalidCredentials && (
          <p className="login__error" role="alert">
            Invalid username or password.
          </p>
        )}
        {message && (
          <p className="login__error" role="alert">
            {message}
          </p>
        )}
        <label className="login__label" htmlFor="login__field-username">
          Username
        </label>
        <input
          id="login__field-username"
          name="username"
          className={fieldClass('username')}
          placeholder="Username"
          required
          autoFocus
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="username"
          value={username}
          onChange={(e) => {
            setUsername(e.target.value);
            markTyped('username');
          }}
          onBlur={onBlur}
        />
        <label className="login__label" htmlFor="login__field-password">
          Password
        </label>
        <input
          id="login__field-password"
          name="password"
          className={fieldClass('password')}
          type="password"
          placeholder="Password"
          required
          minLength={4}
          autoComplete={props.withConfirmation ? 'new-password' : 'current-password'}
          value={password}
          onChange={(e) => {
            setPassword(e.target.value);
            markTyped('password');
          }}
          onBlur={onBlur}
        />
        {props.withConfirmation && (
          <>
            <label className="login__label" htmlFor="login__field-confirmation">
              Confirm password
            </label>
            <input
              id="login__field-confirmation"
              name="confirmation"
              className={fieldClass('confirmation')}
              type="password"
              placeholder="Confirm password"
              required
              minLength={4}
              autoComplete="new-password"
              value={confirmation}
              onChange={(e) => {
                setConfirmation(e.target.value);
                markTyped('confirmation');
              }}
              onBlur={onBlur}
            />
          </>
        )}
        <button type="submit" className="button button-primary login__submit" disabled={!online || props.busy}>
          {props.busy ? <Spinner /> : props.submitLabel}
        </button>
        <button type="button" className="button button-borderless login__change-server" onClick={props.onChangeServer}>
          Change server
        </button>
      </form>
    </div>
  );
}
