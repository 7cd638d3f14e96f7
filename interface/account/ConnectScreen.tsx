import { useState, type FormEvent } from 'react';
import { Spinner } from '../shell/icons';
import { openExternal } from '../shell/open-external';
import { checkNeedsSetup } from './api';
import { DEFAULT_SERVER_URL, normaliseServerUrl, readStoredServerUrl, storeServerUrl } from './server-url';
import { useOnline } from './use-online';
import { ProductMark } from './ProductMark';

interface Props {
  onConnected: (needsSetup: boolean) => void;
}

export function ConnectScreen({ onConnected }: Props) {
  const online = useOnline();
  const [address, setAddress] = useState(() => readStoredServerUrl() ?? '');
  const [message, setMessage] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (checking) return;
    if (address.trim() === '') {
      setMessage('Server URL is required.');
      return;
    }
    const serverUrl = normaliseServerUrl(address);
    if (!serverUrl) {
      setMessage('Server URL must start with http:// or https://.');
      return;
    }
    storeServerUrl(serverUrl);
    setMessage(null);
    setChecking(true);
    const { needsSetup, status } = await checkNeedsSetup(serverUrl);
    if (status === 403) {
      openExternal(serverUrl);
      setChecking(false);
      setMessage('This server needs to be set up in a browser — it has been opened for you.');
      return;
    }
    if (status === 0) {
      setChecking(false);
      setMessage('Could not reach the server. Check the address and try again.');
      return;
    }
    onConnected(needsSetup);
  };

  return (
    <div className="login">
      <form className="login__form" onSubmit={submit} noValidate>
        <ProductMark />
        <h1 className="login__heading">Connect to your server</h1>
        {!online && <p className="login__offline">Offline</p>}
        {message && (
          <p className="login__error" role="alert">
            {message}
          </p>
        )}
        <label className="login__label" htmlFor="login__field-server">
          Server
        </label>
        <input
          id="login__field-server"
          className="login__field"
          type="url"
          inputMode="url"
          placeholder={DEFAULT_SERVER_URL}
          value={address}
          onChange={(e) => setAddress(e.target.value)}
          autoFocus
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
        />
        <button type="submit" className="button button-primary login__submit" disabled={!online || checking}>
          {checking ? <Spinner /> : 'Connect'}
        </button>
      </form>
    </div>
  );
}
