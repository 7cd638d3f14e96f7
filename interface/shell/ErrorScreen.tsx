import { useEffect, useLayoutEffect, useRef, type MouseEvent } from 'react';
import { WarningIcon } from './icons';
import { openExternal } from './open-external';
import { restoreBodyTheme } from './themes';

export const ISSUE_TRACKER_URL = 'https://github.com/quillet-notes/quillet/issues';

export function ErrorScreen() {
  const screen = useRef<HTMLDivElement>(null);
  // The failed application took its theme off the body as it went away.
  useLayoutEffect(restoreBodyTheme, []);
  // A dialog that was opening when rendering failed may have hidden the page
  // from assistive technology and never got to undo it.
  useEffect(() => {
    for (let el = screen.current?.parentElement; el; el = el.parentElement) el.removeAttribute('aria-hidden');
  }, []);
  const openTracker = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openExternal(ISSUE_TRACKER_URL);
  };
  return (
    <div ref={screen} className="error-message" role="alert">
      <WarningIcon className="error-message__icon" width={48} height={48} />
      <h1 className="error-message__heading">Oops!</h1>
      <p className="error-message__text">We're sorry — something went wrong. Please refresh or try again later.</p>
      <button type="button" className="button button-primary" onClick={() => window.location.reload()}>
        Refresh application
      </button>
      <p className="error-message__footnote">
        If the problem persists, please{' '}
        <a href={ISSUE_TRACKER_URL} onClick={openTracker}>
          let us know
        </a>
        .
      </p>
    </div>
  );
}
