import { useEffect, useState, type ChangeEvent } from 'react';
import { updateAccount } from '../../account/api';
import { storeSignIn } from '../../account/stored-user';
import { useAppDispatch, useAppSelector } from '../store-hooks';
import { accountSaveProblem, accountUpdateRequest, emptyPasswords, type AccountFields } from './account-form';
import { fieldId, SettingsGroup } from './SettingsGroup';

type SaveState = 'idle' | 'saving' | 'saved';

const ROWS: ReadonlyArray<{
  key: keyof AccountFields;
  label: string;
  type: 'text' | 'password';
  placeholder?: string;
  autoComplete: string;
}> = [
  { key: 'username', label: 'Username', type: 'text', autoComplete: 'username' },
  { key: 'currentPassword', label: 'Current password', type: 'password', placeholder: 'Required to save', autoComplete: 'current-password' },
  { key: 'newPassword', label: 'New password', type: 'password', placeholder: 'Leave blank to keep', autoComplete: 'new-password' },
  { key: 'confirmPassword', label: 'Confirm new password', type: 'password', autoComplete: 'new-password' },
];

export function AccountTab() {
  const dispatch = useAppDispatch();
  const accountName = useAppSelector((state) => state.settings.accountName);
  const [fields, setFields] = useState<AccountFields>({ username: accountName ?? '', ...emptyPasswords });
  const [saveState, setSaveState] = useState<SaveState>('idle');
  const [error, setError] = useState<string | null>(null);

  useEffect(() => setFields((f) => ({ ...f, username: accountName ?? '' })), [accountName]);

  const change = (key: keyof AccountFields) => (event: ChangeEvent<HTMLInputElement>) => {
    setFields({ ...fields, [key]: event.target.value });
    if (saveState === 'saved') setSaveState('idle');
  };

  const save = async () => {
    const problem = accountSaveProblem(fields, accountName);
    if (problem) {
      setError(problem);
      return;
    }
    setError(null);
    setSaveState('saving');
    try {
      // The outcome is kept even when the dialog has closed meanwhile.
      const { username, accessToken } = await updateAccount(accountUpdateRequest(fields, accountName));
      storeSignIn(accessToken, username);
      dispatch({ type: 'setAccountName', accountName: username });
      setFields((f) => ({ ...f, ...emptyPasswords }));
      setSaveState('saved');
    } catch (failure) {
      setSaveState('idle');
      setError(failure instanceof Error && failure.message !== '' ? failure.message : 'Could not update the account.');
    }
  };

  return (
    <form
      className="settings-account"
      onSubmit={(event) => {
        event.preventDefault();
        if (saveState !== 'saving') void save();
      }}
    >
      <SettingsGroup title="Account">
        {ROWS.map((row) => (
          <label key={row.key} className="settings-row" htmlFor={fieldId('account', row.key)}>
            <span className="settings-row__title">{row.label}</span>
            <input
              id={fieldId('account', row.key)}
              className="settings-input"
              type={row.type}
              value={fields[row.key]}
              placeholder={row.placeholder}
              autoComplete={row.autoComplete}
              required={row.key === 'username'}
              spellCheck={row.key === 'username' ? false : undefined}
              onChange={change(row.key)}
            />
          </label>
        ))}
      </SettingsGroup>
      {error !== null ? (
        <p className="settings-account__error" role="alert">
          {error}
        </p>
      ) : (
        saveState === 'saved' && (
          <p className="settings-account__saved" role="status">
            Account updated.
          </p>
        )
      )}
      <div className="settings-account__buttons">
        <button type="submit" className="button button-primary" disabled={saveState === 'saving'}>
          {saveState === 'saving' ? 'Saving…' : 'Save'}
        </button>
        <button type="button" className="button settings-account__logout" onClick={() => dispatch({ type: 'LOGOUT' })}>
          Log Out
        </button>
      </div>
    </form>
  );
}
