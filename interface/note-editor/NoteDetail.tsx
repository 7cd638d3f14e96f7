import { useAppSelector } from '../shell/store-hooks';
import { NoteContentEditor, type EditorFocus } from './NoteContentEditor';
import { NotePlaceholder } from './NotePlaceholder';

interface Props {
  onFocusCallbacks?: (focus: EditorFocus | null) => void;
}

/** The content editor of the opened note; another note always gets a fresh one. */
export function NoteDetail({ onFocusCallbacks }: Props) {
  const noteId = useAppSelector((state) => state.ui.openedNote);
  return (
    <div className="note-detail-wrapper">
      {noteId === null ? (
        <NotePlaceholder />
      ) : (
        <NoteContentEditor key={noteId} noteId={noteId} onFocusCallbacks={onFocusCallbacks} />
      )}
    </div>
  );
}
