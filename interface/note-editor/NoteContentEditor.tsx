// The editing surface of one note: a cheap plain-text view while a long note
// opens, then the code editor with checklists, lists, links and in-note search.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { toStoredForm } from '../core/display-form';
import type { NoteId } from '../core/types';
import { useAppDispatch, useAppSelector, useAppStore } from '../shell/store-hooks';
import { selectAppearance, selectColorScheme } from '../shell/themes';
import { timeSinceUserInput } from '../shell/user-input';
import { CodeEditor, type CodeEditorInstance, type ContentChange } from './CodeEditor';
import { openingView, ShownText, type EditorMode } from './content-view';
import { editorOptions, sideMargin } from './editor-options';
import { applySelection, sameSelection, selectionTriple } from './editor-selection';
import { editorThemeName } from './editor-themes';
import { continueList } from './list-editing';
import type { Monaco } from './monaco/monaco-setup';
import { noteOpening, takesFocusWhenReady, type Opening } from './opening-focus';
import { forgetScrollOffsets, savedScrollOffset, saveScrollOffset } from './note-positions';
import { useInNoteSearch } from './use-in-note-search';
import { useShellWidth } from './use-shell-width';
import { listenWhileMounted } from './window-listeners';
import { wireEditor } from './wire-editor';

const OPEN_DELAY_MS = 120;
const RELAYOUT_DELAY_MS = 400;

export interface EditorFocus {
  focus: () => void;
  hasFocus: () => boolean;
}

interface Props {
  noteId: NoteId;
  onFocusCallbacks?: (focus: EditorFocus | null) => void;
}

export function NoteContentEditor({ noteId, onFocusCallbacks }: Props) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const stored = useAppSelector((state) => state.data.notes.get(noteId)?.content ?? '');
  const selection = useAppSelector((state) => state.ui.editorSelection.get(noteId));
  const lineLength = useAppSelector((state) => state.settings.lineLength);
  const focusMode = useAppSelector((state) => state.settings.focusModeEnabled);
  const theme = useAppSelector((state) => editorThemeName(selectColorScheme(state), selectAppearance(state)));

  // The first render decides between the quick raw view and the full editor.
  const [opening] = useState(() => ({ stored, ...openingView(stored, selection?.[1] ?? 0) }));
  const [mode, setMode] = useState<EditorMode>(opening.mode);
  const [overTodo, setOverTodo] = useState(false);
  const shown = useRef(new ShownText());
  const content = mode === 'fast' && stored === opening.stored ? opening.content : shown.current.displayFor(stored);
  const contentRef = useRef(content);
  contentRef.current = content;

  const editorRef = useRef<CodeEditorInstance | null>(null);
  const shellRef = useRef<HTMLDivElement>(null);
  const shellWidth = useShellWidth(shellRef);
  const margin = sideMargin(lineLength, shellWidth);
  const options = useMemo(() => editorOptions(margin), [margin]);
  const [mounted, setMounted] = useState(false);
  const everMounted = useRef(false);
  const monacoRef = useRef<Monaco | null>(null);

  const search = useInNoteSearch(editorRef, monacoRef, mounted, content);

  // Taken after the commit that replaced the previous note's editor, whose
  // focus went with it.
  const handOpening = useRef<Opening | null>(null);
  useLayoutEffect(() => {
    handOpening.current = noteOpening(timeSinceUserInput(), document.activeElement);
  }, []);
  useEffect(() => {
    const hand = handOpening.current;
    if (!mounted || !hand) return;
    handOpening.current = null;
    if (takesFocusWhenReady(hand, document.activeElement)) editorRef.current?.focus();
  }, [mounted]);

  // Opening: switch to the full editor after a moment, unless the user has
  // already moved on to another note.
  useEffect(() => {
    const timer = setTimeout(() => {
      if (store.getState().ui.openedNote !== noteId) return;
      setMode('full');
      const editor = editorRef.current;
      const offset = savedScrollOffset(noteId);
      if (editor && offset !== 0) editor.setScrollTop(offset);
    }, OPEN_DELAY_MS);
    return () => {
      clearTimeout(timer);
      // The editor saves its own offset when it goes; a note that never got one is at the top.
      if (!everMounted.current) saveScrollOffset(noteId, 0);
    };
  }, [noteId, store]);

  useEffect(() => listenWhileMounted(window, 'resize', () => forgetScrollOffsets()), []);

  const focusCallbacks = useMemo<EditorFocus>(
    () => ({
      focus: () => editorRef.current?.focus(),
      hasFocus: () => editorRef.current?.hasTextFocus() ?? false,
    }),
    [],
  );
  useEffect(() => {
    onFocusCallbacks?.(focusCallbacks);
    return () => onFocusCallbacks?.(null);
  }, [focusCallbacks, onFocusCallbacks]);

  useEffect(() => {
    const timer = setTimeout(() => editorRef.current?.layout(), RELAYOUT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [lineLength, focusMode]);

  // A selection stored for this note (restored, or carried through a remote
  // change) is shown by the editor.
  useEffect(() => {
    const editor = editorRef.current;
    const monaco = monacoRef.current;
    const current = editor?.getSelection();
    if (!editor || !monaco || !current || !selection) return;
    if (!sameSelection(selectionTriple(editor, current, monaco), selection)) applySelection(editor, selection, monaco);
  }, [selection, mounted]);

  const onChange = useCallback(
    (text: string, event: ContentChange) => {
      const editor = editorRef.current;
      const monaco = monacoRef.current;
      if (!editor || !monaco) return;
      const version = editor.getModel()?.getVersionId();
      continueList(editor, monaco, event);
      // The same text object the code editor reported lets it tell the echo from the store at once.
      const display = editor.getModel()?.getVersionId() === version ? text : editor.getValue();
      const next = toStoredForm(display);
      shown.current.remember(next, display);
      dispatch({ type: 'EDIT_NOTE', noteId, changes: { content: next } });
    },
    [dispatch, noteId],
  );

  const onMount = useCallback(
    (editor: CodeEditorInstance, monaco: Monaco) => {
      editorRef.current = editor;
      monacoRef.current = monaco;
      everMounted.current = true;
      const unwire = wireEditor(editor, monaco, {
        noteId,
        store,
        dispatch,
        content: () => contentRef.current,
        setOverTodo,
        cancelSelection: search.cancel,
      });
      setMounted(true);
      return () => {
        saveScrollOffset(noteId, editor.getScrollTop());
        unwire();
        search.forget();
        editorRef.current = null;
        monacoRef.current = null;
      };
    },
    [dispatch, noteId, store, search],
  );

  const onShellClick = (event: ReactMouseEvent) => {
    if (event.ctrlKey || (event.target as Element).closest?.('.view-line')) return;
    editorRef.current?.focus();
  };

  const plainVisible = mode === 'fast' || !mounted;
  return (
    <div className={`note-content-editor-shell${overTodo ? ' cursor-pointer' : ''}`} ref={shellRef} onClick={onShellClick}>
      {/* Hidden, it would still cost a text update of the whole note per keystroke. */}
      <div className={`note-content-plaintext${plainVisible ? ' visible' : ''}`} style={{ paddingInline: margin }}>
        {plainVisible ? content : null}
      </div>
      {mode === 'full' && (
        <CodeEditor key={noteId} value={content} theme={theme} options={options} onChange={onChange} onMount={onMount} />
      )}
    </div>
  );
}
