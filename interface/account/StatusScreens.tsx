import { Spinner } from '../shell/icons';
import { usePreSignInTheme } from './SignInFlow';

export function LoggingOutScreen() {
  usePreSignInTheme();
  return <div className="logging-out">Logging out…</div>;
}

/** Shown while the stored server is asked whether it needs setting up. */
export function CheckingServerScreen() {
  usePreSignInTheme();
  return (
    <div className="checking-server" aria-busy="true">
      <Spinner />
    </div>
  );
}

export interface TechnologyCheck {
  name: string;
  working: boolean;
}

export function StorageWarningScreen({ checks }: { checks: readonly TechnologyCheck[] }) {
  usePreSignInTheme();
  return (
    <div className="dependency-warning">
      <p>
        Quillet depends on a few web technologies to operate. Please make sure that you have all of the following
        enabled in your browser.
      </p>
      <ul>
        {checks.map(({ name, working }) => (
          <li key={name}>
            {working ? '✅' : '⚠️'} {name} - {working ? 'working' : 'missing'}
          </li>
        ))}
      </ul>
      <p>
        Many browsers disable some of these features in Private Mode. Quillet does not currently support running in
        Private Mode.
      </p>
    </div>
  );
}
