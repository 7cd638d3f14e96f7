import { useEffect, useLayoutEffect, useMemo, useRef } from 'react';
import { hasSystemTag, NOTE_LINK_PREFIX, toDisplayForm, type NoteId, type NoteRecord } from '../../core';
import { openExternal } from '../../shell/open-external';
import { useAppDispatch, useAppSelector, useAppStore } from '../../shell/store-hooks';
import { selectAppearance } from '../../shell/themes';
import { setCodeAppearance } from './highlighter';
import { renderHtml, renderHtmlNow, renderPreview } from './render';
import { searchTerms } from '../../search/parse';
import { toggleTaskMarker } from './task-toggle';
import './preview.css';

interface Props {
  /** Defaults to the opened note. */
  noteId?: NoteId;
  /** A record to show instead of the stored note (a revision); its boxes cannot be ticked. */
  note?: NoteRecord;
}

const TASK_ITEM_SELECTOR = '.task-list-item';
// Links to a page served by the machine itself by name go nowhere.
const LOOPBACK_BY_NAME = 'http://localhost';

function hasTextSelection(): boolean {
  const active = document.activeElement;
  if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) {
    try {
      if (active.selectionStart !== active.selectionEnd) return true;
    } catch {
      // Inputs without a text selection (checkboxes) throw here.
    }
  }
  return (window.getSelection()?.toString() ?? '') !== '';
}

/** The rendered Markdown of a note, or its plain text when it is not shown rendered. */
export function NotePreview({ noteId: givenId, note: givenNote }: Props) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const openedNote = useAppSelector((state) => state.ui.openedNote);
  const noteId = givenId ?? openedNote;
  const storedNote = useAppSelector((state) => (noteId === null ? undefined : state.data.notes.get(noteId)));
  const note = givenNote ?? storedNote;
  const readOnly = givenNote !== undefined;
  const searchQuery = useAppSelector((state) => state.ui.searchQuery);
  const editMode = useAppSelector((state) => state.ui.editMode);
  const focused = useAppSelector((state) => state.ui.dialogs.length === 0 && !state.ui.showNoteActions);
  const appearance = useAppSelector(selectAppearance);
  const content = typeof note?.content === 'string' ? note.content : '';
  const rendered = hasSystemTag(note, 'markdown') && !editMode;
  const terms = useMemo(() => searchTerms(searchQuery), [searchQuery]);
  const containerRef = useRef<HTMLDivElement>(null);
  const latest = useRef({ noteId, content, terms, readOnly });
  latest.current = { noteId, content, terms, readOnly };

  useEffect(() => setCodeAppearance(appearance), [appearance]);

  const renderCount = useRef(0);
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const mine = ++renderCount.current;
    if (rendered && content !== '') {
      void renderPreview(container, content, terms, () => renderCount.current === mine).catch(() => {
        // A converter that cannot load leaves the text as it was.
        if (renderCount.current === mine) container.textContent = toDisplayForm(content);
      });
    } else {
      container.textContent = toDisplayForm(content);
    }
  }, [content, terms, rendered]);

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const onClick = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      const link = target.closest('a');
      if (link && container.contains(link)) {
        event.preventDefault();
        event.stopPropagation();
        followLink(link.getAttribute('href') ?? '');
        return;
      }
      const element = target instanceof HTMLInputElement ? target.parentElement : target;
      if (!element || !(element.firstElementChild instanceof HTMLInputElement)) return;
      event.preventDefault();
      event.stopPropagation();
      tickTask(container, element);
    };
    const followLink = (href: string) => {
      if (href.startsWith(NOTE_LINK_PREFIX)) {
        const id = href.slice(NOTE_LINK_PREFIX.length);
        if (store.getState().data.notes.has(id)) dispatch({ type: 'SELECT_NOTE', noteId: id });
      } else if (!href.startsWith(LOOPBACK_BY_NAME)) {
        openExternal(href);
      }
    };
    const tickTask = (root: HTMLElement, element: Element) => {
      const { noteId: id, readOnly: viewer } = latest.current;
      if (viewer || id === null) return;
      const index = [...root.querySelectorAll(TASK_ITEM_SELECTOR)].indexOf(element.closest(TASK_ITEM_SELECTOR) ?? element);
      const stored = store.getState().data.notes.get(id);
      if (index < 0 || !stored) return;
      dispatch({ type: 'EDIT_NOTE', noteId: id, changes: { content: toggleTaskMarker(stored.content, index) } });
    };
    container.addEventListener('click', onClick, true);
    return () => container.removeEventListener('click', onClick, true);
  }, [dispatch, store]);

  useEffect(() => {
    if (!focused) return;
    const onCopy = (event: ClipboardEvent) => {
      if (hasTextSelection()) return;
      event.preventDefault();
      const { content: text, terms: words } = latest.current;
      const now = renderHtmlNow(text, words);
      if (now !== null && event.clipboardData) {
        event.clipboardData.setData('text/plain', now);
        return;
      }
      void renderHtml(text, words)
        .then((html) => navigator.clipboard.writeText(html))
        .catch(() => {});
    };
    document.addEventListener('copy', onCopy);
    return () => document.removeEventListener('copy', onCopy);
  }, [focused]);

  return (
    <div className="note-detail-wrapper note-preview-wrapper">
      <div className="note-detail note-detail-preview">
        <div
          ref={containerRef}
          className={readOnly ? 'note-detail-markdown note-preview is-read-only' : 'note-detail-markdown note-preview'}
          data-markdown-root=""
        />
      </div>
    </div>
  );
}
