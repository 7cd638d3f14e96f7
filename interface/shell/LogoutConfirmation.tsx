import { useState } from 'react';
import { shallowEqual } from 'react-redux';
import { getTitleAndPreview } from '../core/derived-text';
import type { NoteId, NoteRecord } from '../core/types';
import { EXPORT_FAILED, exportNotes } from '../export/export-notes';
import { unsyncedNoteIds } from '../sync/middleware';
import { Dialog } from './Dialog';
import { WarningIcon } from './icons';
import { useAppDispatch, useAppSelector, useAppStore } from './store-hooks';
import './logout-confirmation.css';

/** Warns before signing out while notes have not reached the server. */
export function LogoutConfirmation() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const unsynced = useAppSelector(unsyncedNoteIds, shallowEqual);
  const notes = useAppSelector((state) => state.data.notes);
  const [exporting, setExporting] = useState(false);
  const [failed, setFailed] = useState(false);

  const exportListed = async () => {
    const listed = new Map<NoteId, NoteRecord>();
    for (const id of unsyncedNoteIds(store.getState())) {
      const note = store.getState().data.notes.get(id);
      if (note) listed.set(id, note);
    }
    setExporting(true);
    setFailed(false);
    try {
      await exportNotes(listed);
      dispatch({ type: 'CLOSE_DIALOG' });
    } catch {
      setFailed(true);
      setExporting(false);
    }
  };

  const close = () => dispatch({ type: 'CLOSE_DIALOG' });
  const logOut = () => dispatch({ type: 'REALLY_LOG_OUT' });

  if (unsynced.length === 0) {
    return (
      <Dialog className="logout-confirmation" title="Unsynchronized Notes" onDone={close}>
        <p className="logout-confirmation__text">All notes have synchronized!</p>
        <div className="logout-confirmation__actions">
          <button type="button" className="button button-primary" onClick={logOut}>
            Safely log out
          </button>
        </div>
      </Dialog>
    );
  }
  return (
    <Dialog className="logout-confirmation" title="Unsynchronized Notes" onDone={close}>
      <p className="logout-confirmation__text">Logging out will delete any unsynchronized notes.</p>
      <p className="logout-confirmation__secondary">Possibly unsynchronized notes</p>
      <ul className="logout-confirmation__list">
        {unsynced.map((id) => (
          <li key={id} className="logout-confirmation__note">
            <WarningIcon className="logout-confirmation__icon" />
            <span className="logout-confirmation__title">{getTitleAndPreview(notes.get(id)).title}</span>
          </li>
        ))}
      </ul>
      {failed && (
        <p className="logout-confirmation__error" role="alert">
          {EXPORT_FAILED}
        </p>
      )}
      <div className="logout-confirmation__actions">
        <button type="button" className="button button-borderless logout-confirmation__export" disabled={exporting} onClick={() => void exportListed()}>
          Export unsynchronized notes
        </button>
        <button type="button" className="button button-primary logout-confirmation__logout" onClick={logOut}>
          Log out
        </button>
      </div>
    </Dialog>
  );
}
