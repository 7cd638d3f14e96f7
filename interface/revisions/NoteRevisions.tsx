import { NotePreview } from '../note-editor/preview/NotePreview';
import type { NoteRecord } from '../core/types';
import { useAppSelector } from '../shell/store-hooks';
import { shownTags } from './revision-logic';
import './revisions.css';

/** The opened revision (or the current note) shown read-only, with its tags. */
export function NoteRevisions() {
  const noteId = useAppSelector((state) => state.ui.openedNote);
  const record = useAppSelector((state): NoteRecord | undefined => {
    if (noteId === null) return undefined;
    const opened = state.ui.openedRevision;
    if (opened && opened[0] === noteId) {
      const revision = state.data.noteRevisions.get(noteId)?.get(opened[1]);
      if (revision) return revision;
    }
    return state.data.notes.get(noteId);
  });
  const tags = useAppSelector((state) => state.data.tags);
  const restoreDeletedTags = useAppSelector((state) => state.ui.restoreDeletedTags);
  if (noteId === null || !record) return null;
  const chips = shownTags(record, tags, restoreDeletedTags);

  return (
    <div className="note-revisions">
      <div className="note-revisions__preview">
        <NotePreview key={noteId} noteId={noteId} note={record} />
      </div>
      {chips.length > 0 && (
        <ul className="note-revisions-tag-list" aria-label="Tags of this revision">
          {chips.map((chip) => (
            <li key={chip.name} className={chip.deleted ? 'tag-chip deleted' : 'tag-chip'}>
              {chip.name}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
