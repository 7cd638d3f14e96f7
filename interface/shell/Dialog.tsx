import type { ReactNode } from 'react';
import { CloseIcon } from './icons';

interface Props {
  className?: string;
  title?: ReactNode;
  /** Shown as the title bar's close button when given. */
  onDone?: () => void;
  hideTitleBar?: boolean;
  children?: ReactNode;
}

/** The common frame of every dialog. */
export function Dialog({ className, title, onDone, hideTitleBar = false, children }: Props) {
  return (
    <div className={className ? `dialog ${className}` : 'dialog'}>
      {!hideTitleBar && (
        <div className="dialog-title-bar">
          <h2 className="dialog-title-text">{title}</h2>
          {onDone && (
            <button type="button" className="icon-button dialog-title-close" aria-label="Close dialog" onClick={onDone}>
              <CloseIcon />
            </button>
          )}
        </div>
      )}
      <div className="dialog-content">{children}</div>
    </div>
  );
}
