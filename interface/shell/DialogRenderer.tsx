import Modal from 'react-modal';
import type { ReactNode } from 'react';
import type { DialogRecord } from '../core/types';
import { EXPORT_FAILED_DIALOG } from '../export/export-notes';
import { ExportFailedDialog } from '../export/ExportFailedDialog';
import { ImportDialog } from '../import/ImportDialog';
import { CollaboratorsDialog } from '../tags/CollaboratorsDialog';
import { TrashTagConfirmation } from '../tags/TrashTagConfirmation';
import { AboutDialog } from './AboutDialog';
import { KeybindingsDialog } from './KeybindingsDialog';
import { LogoutConfirmation } from './LogoutConfirmation';
import { SettingsDialog } from './settings/SettingsDialog';
import { useAppDispatch, useAppSelector } from './store-hooks';

function dialogContent(dialog: DialogRecord): ReactNode {
  switch (dialog.type) {
    case 'KEYBINDINGS':
      return <KeybindingsDialog />;
    case 'SHARE':
      return <CollaboratorsDialog />;
    case 'TRASH-TAG-CONFIRMATION':
      return <TrashTagConfirmation tagName={String(dialog.tagName ?? '')} />;
    case 'SETTINGS':
      return <SettingsDialog />;
    case 'ABOUT':
      return <AboutDialog />;
    case 'LOGOUT-CONFIRMATION':
      return <LogoutConfirmation />;
    case 'IMPORT':
      return <ImportDialog />;
    case EXPORT_FAILED_DIALOG:
      return <ExportFailedDialog />;
    // Any other name opens an empty dialog.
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
