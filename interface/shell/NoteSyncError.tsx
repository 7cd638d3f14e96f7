import { selectNoteSyncError } from '../core/selectors';
import { useAppSelector } from './store-hooks';

/** A one-line notice over the open note when the server refused to store its latest change. */
export function NoteSyncError() {
  const message = useAppSelector((state) => (state.ui.openedNote ? selectNoteSyncError(state, state.ui.openedNote) : null));
  if (!message) return null;
  return (
    <div className="note-sync-error" role="status">
      {message}
    </div>
  );
}
