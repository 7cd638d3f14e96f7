// The body of the note column: the editor (or the Markdown preview in its
// place), the tag field under it and the in-note search bar at the bottom.
import { lazy, Suspense, useCallback, useEffect, useRef } from 'react';
import { hasSystemTag } from '../core/note-model';
import { SearchResultsBar } from '../search';
import { useAppDispatch, useAppSelector, useAppStore } from '../shell/store-hooks';
import { TagField } from '../tags/TagField';
import { editorShortcutFor } from './editor-shortcuts';
import { NoteDetail } from './NoteDetail';
import type { EditorFocus } from './NoteContentEditor';
import { NotePlaceholder } from './NotePlaceholder';
import { LayoutPlaceholder } from '../shell/LayoutPlaceholder';
import './note-editor.css';

// The converter and sanitiser come with the preview, the first time a note is shown rendered.
const NotePreview = lazy(() => import('./preview/NotePreview').then((m) => ({ default: m.NotePreview })));

export function NoteEditor() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const noteId = useAppSelector((state) => state.ui.openedNote);
  const exists = useAppSelector((state) => noteId !== null && state.data.notes.has(noteId));
  const deleted = useAppSelector((state) => (noteId === null ? false : state.data.notes.get(noteId)?.deleted === true));
  const markdown = useAppSelector((state) => hasSystemTag(noteId === null ? undefined : state.data.notes.get(noteId), 'markdown'));
  const editMode = useAppSelector((state) => state.ui.editMode);

  const editorFocus = useRef<EditorFocus | null>(null);
  const tagFieldFocus = useRef<EditorFocus | null>(null);
  const onEditorFocusCallbacks = useCallback((focus: EditorFocus | null) => {
    editorFocus.current = focus;
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const shortcut = editorShortcutFor(event, store.getState(), editorFocus.current?.hasFocus() ?? false);
      if (!shortcut) return;
      event.preventDefault();
      event.stopPropagation();
      if (shortcut.kind === 'dispatch') dispatch(shortcut.action);
      else if (shortcut.kind === 'focus-editor') editorFocus.current?.focus();
      else tagFieldFocus.current?.focus();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [dispatch, store]);

  if (!exists) return <NotePlaceholder />;

  return (
    <div className="note-editor">
      {editMode || !markdown ? (
        <NoteDetail onFocusCallbacks={onEditorFocusCallbacks} />
      ) : (
        <Suspense fallback={<LayoutPlaceholder />}>
          <NotePreview />
        </Suspense>
      )}
      {!deleted && noteId !== null && <TagField key={noteId} noteId={noteId} ref={tagFieldFocus} />}
      <SearchResultsBar />
    </div>
  );
}
