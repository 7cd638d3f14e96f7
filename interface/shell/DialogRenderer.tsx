import Modal from 'react-modal';
import type { ReactNode } from 'react';
import type { DialogRecord } from '../core/types';
import { TrashTagConfirmation } from '../tags/TrashTagConfirmation';
import { KeybindingsDialog } from './KeybindingsDialog';
import { useAppDispatch, useAppSelector } from './store-hooks';

function dialogContent(dialog: DialogRecord): ReactNode {
  switch (dialog.type) {
    case 'KEYBINDINGS':
      return <KeybindingsDialog />;
    case 'TRASH-TAG-CONFIRMATION':
      return <TrashTagConfirmation tagName={String(dialog.tagName ?? '')} />;
    // "ABOUT", "SETTINGS", "LOGOUT-CONFIRMATION" and "IMPORT" arrive with their
    // features; until then, like any unknown name, they open empty.
    default:
      return null;
  }
}

export function DialogRenderer() {
  const dispatch = useAppDispatch();
  const dialogs = useAppSelector((state) => state.ui.dialogs);
  const appElement = typeof document !== 'undefined' ? document.getElementById('root') : null;

  return (
    <>
      {dialogs.map((dialog) => (
        <Modal
          key={dialog.type}
          isOpen
          contentLabel={dialog.type}
          onRequestClose={() => dispatch({ type: 'CLOSE_DIALOG' })}
          shouldCloseOnOverlayClick={false}
          className="dialog-renderer__content"
          overlayClassName="dialog-renderer__overlay"
          portalClassName="dialog-renderer__portal"
          {...(appElement ? { appElement } : { ariaHideApp: false })}
        >
          {dialogContent(dialog)}
        </Modal>
      ))}
    </>
  );
}
