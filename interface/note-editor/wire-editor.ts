// Everything the note editor adds to a freshly mounted code editor: actions
// and keys, note links, selection tracking, task boxes under the mouse, the
// window events it answers, and the remembered selection.
import type { Dispatch, Store, UnknownAction } from 'redux';
import { toStoredForm } from '../core/display-form';
import type { AppState, NoteId } from '../core/types';
import { queryNotes, searchTerms, tagFilters } from '../search';
import type { CodeEditorInstance } from './CodeEditor';
import { isTaskCharacter, toggleTaskAt } from './checklist';
import { copyInStoredForm, replayPlatformUndo } from './clipboard';
import { addEditorActions } from './editor-actions';
import { applySelection, selectionTriple, taskOffsetUnder } from './editor-selection';
import { registerNoteLinks } from './link-features';
import { indentList, insertChecklist } from './list-editing';
import type { Monaco } from './monaco/monaco-setup';
import { listenWhileMounted } from './window-listeners';

const LINK_SUGGESTIONS = 5;

export interface EditorWiring {
  noteId: NoteId;
  store: Store<AppState, UnknownAction>;
  dispatch: Dispatch<UnknownAction>;
  /** The text the editor shows, as the component last rendered it. */
  content: () => string;
  setOverTodo: (over: boolean) => void;
  cancelSelection: () => void;
}

/** Wires the editor up; the returned function undoes it all. */
export function wireEditor(editor: CodeEditorInstance, monaco: Monaco, wiring: EditorWiring): () => void {
  const { noteId, store, dispatch } = wiring;
  addEditorActions(editor, monaco, {
    insertChecklist: () => {
      insertChecklist(editor, monaco);
      dispatch({ type: 'INSERT_TASK' });
    },
    cancelSelection: wiring.cancelSelection,
    indentList: () => indentList(editor),
  });

  const links = registerNoteLinks(monaco, {
    noteId,
    noteExists: (id) => store.getState().data.notes.has(id),
    openNote: (id) => dispatch({ type: 'SELECT_NOTE', noteId: id }),
    findNotes: (query, excludeId) =>
      queryNotes(
        {
          collection: { type: 'all' },
          excludeIDs: [excludeId],
          searchTerms: searchTerms(query),
          searchTags: tagFilters(query),
          titleOnly: true,
        },
        LINK_SUGGESTIONS,
      ),
  });

  const { CursorChangeReason } = monaco.editor;
  const selections = editor.onDidChangeCursorSelection((event) => {
    if (event.reason === CursorChangeReason.Undo || event.reason === CursorChangeReason.Redo) return;
    const [start, end, direction] = selectionTriple(editor, event.selection, monaco);
    dispatch({ type: 'STORE_EDITOR_SELECTION', noteId, start, end, direction });
  });

  const taskUnder = (target: Parameters<typeof taskOffsetUnder>[1]) => taskOffsetUnder(editor, target, monaco, isTaskCharacter);
  const mouseDown = editor.onMouseDown((event) => {
    // Ctrl-click follows links; the right button opens the menu.
    if (event.event.rightButton || event.event.ctrlKey || event.event.metaKey) return;
    const offset = taskUnder(event.target);
    const toggled = offset === null ? null : toggleTaskAt(wiring.content(), offset);
    if (toggled !== null) dispatch({ type: 'EDIT_NOTE', noteId, changes: { content: toStoredForm(toggled) } });
  });
  const mouseMove = editor.onMouseMove((event) => wiring.setOverTodo(taskUnder(event.target) !== null));
  const mouseLeave = editor.onMouseLeave(() => wiring.setOverTodo(false));

  const windowListeners = [
    listenWhileMounted(window, 'toggleChecklist', () => editor.getAction('insertChecklist')?.run()),
    listenWhileMounted(window, 'copy', (event) => copyInStoredForm(event as ClipboardEvent)),
    listenWhileMounted(window, 'input', (event) =>
      replayPlatformUndo(event as InputEvent, (command) => editor.trigger('keyboard', command, null)),
    ),
  ];

  // Back where the user was in this note.
  const saved = store.getState().ui.editorSelection.get(noteId);
  if (saved) {
    applySelection(editor, saved, monaco);
    editor.revealLine(editor.getSelection()!.startLineNumber, monaco.editor.ScrollType.Immediate);
  }

  return () => {
    links.dispose();
    selections.dispose();
    mouseDown.dispose();
    mouseMove.dispose();
    mouseLeave.dispose();
    for (const remove of windowListeners) remove();
  };
}
