import type { MouseEvent } from 'react';
import { Dialog } from './Dialog';
import { AppLogo, CloseIcon, ExternalLinkIcon } from './icons';
import { openExternal } from './open-external';
import { useAppDispatch } from './store-hooks';
import './about.css';

export const APP_VERSION = '0.1.0';
export const SOURCE_REPOSITORY_URL = 'https://github.com/quillet-notes/quillet';

export function AboutDialog() {
  const dispatch = useAppDispatch();
  const openRepository = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openExternal(SOURCE_REPOSITORY_URL);
  };
  return (
    <Dialog className="about" hideTitleBar>
      <h2 className="about__title" id="about-title">
        <AppLogo className="app-logo about__logo" />
        <span className="about__name">Quillet</span>
        <span className="about__version">Version {APP_VERSION}</span>
      </h2>
      <ul className="about__links">
        <li>
          <a className="about__link" href={SOURCE_REPOSITORY_URL} target="_blank" rel="noopener noreferrer" onClick={openRepository}>
            <span className="about__link-text">
              <span className="about__link-title">Contribute</span>
              <span className="about__link-site">GitHub</span>
            </span>
            <ExternalLinkIcon className="about__link-arrow" />
          </a>
        </li>
      </ul>
      <button type="button" className="icon-button about__close" aria-label="Close dialog" onClick={() => dispatch({ type: 'CLOSE_DIALOG' })}>
        <CloseIcon />
      </button>
    </Dialog>
  );
}
