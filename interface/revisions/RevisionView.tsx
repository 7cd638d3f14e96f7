import { useAppSelector } from '../shell/store-hooks';
import { NoteRevisions } from './NoteRevisions';
import { RevisionSelector } from './RevisionSelector';

/** The note column's body while the history view is open. */
export function RevisionView() {
  const loaded = useAppSelector(
    (state) => state.ui.openedNote !== null && (state.data.noteRevisions.get(state.ui.openedNote)?.size ?? 0) > 0,
  );
  return (
    <>
      <div className="revision-view" aria-hidden="true">
        <NoteRevisions />
      </div>
      {loaded && <RevisionSelector />}
    </>
  );
}

export default RevisionView;
