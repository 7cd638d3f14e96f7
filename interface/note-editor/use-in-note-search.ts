// Highlights of the search text inside the open note, the selected match, and
// stepping through matches with Ctrl+G and Ctrl+Shift+G.
import { useEffect, useLayoutEffect, useMemo, useRef, type RefObject } from 'react';
import { inNoteTerms, nextMatchIndex, previousMatchIndex } from '../search';
import { hasShortcutModifier } from '../shell/platform';
import { useAppDispatch, useAppSelector, useAppStore } from '../shell/store-hooks';
import type { CodeEditorInstance } from './CodeEditor';
import type { Monaco } from './monaco/monaco-setup';
import { SearchHighlights } from './search-highlights';

export function useInNoteSearch(
  editorRef: RefObject<CodeEditorInstance | null>,
  monacoRef: RefObject<Monaco | null>,
  mounted: boolean,
  content: string,
) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const searchQuery = useAppSelector((state) => state.ui.searchQuery);
  const selectedIndex = useAppSelector((state) => state.ui.selectedSearchMatchIndex);
  const highlights = useRef<SearchHighlights | null>(null);

  // A new note or a new search text starts with no match selected.
  useEffect(() => {
    if (store.getState().ui.selectedSearchMatchIndex !== null) dispatch({ type: 'STORE_SEARCH_SELECTION', index: null });
  }, [searchQuery, dispatch, store]);

  useLayoutEffect(() => {
    const editor = editorRef.current;
    const monaco = monacoRef.current;
    if (!mounted || !editor || !monaco) return;
    highlights.current ??= new SearchHighlights(editor, monaco);
    const count = highlights.current.recompute(inNoteTerms(searchQuery));
    if (store.getState().ui.numberOfMatchesInNote !== count) dispatch({ type: 'STORE_NUMBER_OF_MATCHES_IN_NOTE', matches: count });
  }, [mounted, content, searchQuery, editorRef, monacoRef, dispatch, store]);

  // Clearing the search puts the caret back at the start of the note.
  const previousQuery = useRef(searchQuery);
  useEffect(() => {
    const cleared = previousQuery.current !== '' && searchQuery === '';
    previousQuery.current = searchQuery;
    if (cleared) editorRef.current?.setPosition({ lineNumber: 1, column: 1 });
  }, [searchQuery, editorRef]);

  useEffect(() => {
    if (mounted) highlights.current?.select(selectedIndex);
  }, [mounted, selectedIndex]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!hasShortcutModifier(event) || event.key.toLowerCase() !== 'g') return;
      const count = highlights.current?.count ?? 0;
      if (count === 0) return;
      event.preventDefault();
      event.stopPropagation();
      const current = store.getState().ui.selectedSearchMatchIndex;
      const index = event.shiftKey ? previousMatchIndex(count, current) : nextMatchIndex(count, current);
      dispatch({ type: 'STORE_SEARCH_SELECTION', index });
      highlights.current?.select(index);
      editorRef.current?.focus();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [dispatch, store, editorRef]);

  return useMemo(
    () => ({
      /** Escape: clears an active search that found something, else collapses the selection. */
      cancel() {
        const editor = editorRef.current;
        if (store.getState().ui.searchQuery !== '' && (highlights.current?.count ?? 0) > 0) {
          dispatch({ type: 'SEARCH', searchQuery: '' });
          return;
        }
        const position = editor?.getPosition();
        if (editor && position) editor.setPosition(position);
      },
      /** The editor is gone; the next one gets highlights of its own. */
      forget() {
        highlights.current = null;
      },
    }),
    [dispatch, store, editorRef],
  );
}
