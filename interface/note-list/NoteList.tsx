import './note-list.css';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type MutableRefObject } from 'react';
import { TagSuggestions } from '../search/TagSuggestions';
import { viewTitle } from '../shell/MenuBar';
import { useAppDispatch, useAppSelector, useAppStore } from '../shell/store-hooks';
import { noteListKeyAction } from './keys';
import { ListPlaceholder } from './ListPlaceholder';
import { NoteRow } from './NoteRow';
import { highlightTerms } from './row-text';
import { listRows, slotKey, type ListRows, type RowKey } from './rows';

const ESTIMATED_ROW_HEIGHT = 126;
const OVERSCAN = 10;
const FOCUS_MODE_REBUILD_MS = 250;
const RESTORE_RETRIES = 10;

/** The notes of the current view, virtualised, with the trash's "Empty Trash" bar. */
export default function NoteList() {
  const store = useAppStore();
  const dispatch = useAppDispatch();
  const filteredNotes = useAppSelector((state) => state.ui.filteredNotes);
  const suggestionCount = useAppSelector((state) => state.ui.tagSuggestions.length);
  const searchQuery = useAppSelector((state) => state.ui.searchQuery);
  const collection = useAppSelector((state) => state.ui.collection);
  const focusMode = useAppSelector((state) => state.settings.focusModeEnabled);
  const rows = useMemo(() => listRows(filteredNotes, searchQuery, suggestionCount), [filteredNotes, searchQuery, suggestionCount]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const action = noteListKeyAction(event, store.getState());
      if (!action) return;
      event.preventDefault();
      event.stopPropagation();
      dispatch(action);
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [dispatch, store]);

  // Focus mode hides the list; coming back, it is built afresh at the offset it had.
  const lastOffset = useRef(0);
  const remembered = useRef(0);
  const restoreTo = useRef<number | null>(null);
  const [generation, setGeneration] = useState(0);
  useEffect(() => {
    if (focusMode) {
      if (lastOffset.current > 0) remembered.current = lastOffset.current;
      return;
    }
    if (remembered.current <= 0) return;
    const timer = setTimeout(() => {
      restoreTo.current = remembered.current;
      remembered.current = 0;
      setGeneration((g) => g + 1);
    }, FOCUS_MODE_REBUILD_MS);
    return () => clearTimeout(timer);
  }, [focusMode]);

  if (rows.length === 0) return <ListPlaceholder />;
  return (
    <div className="note-list">
      <VirtualRows key={generation} rows={rows} label={viewTitle(collection)} lastOffset={lastOffset} restoreTo={restoreTo} />
      {collection.type === 'trash' && filteredNotes.length > 0 && (
        <div className="note-list__empty-trash">
          <button type="button" className="button button-borderless button-danger" onClick={() => dispatch({ type: 'EMPTY_TRASH' })}>
            Empty Trash
          </button>
        </div>
      )}
    </div>
  );
}

interface VirtualRowsProps {
  rows: ListRows;
  label: string;
  lastOffset: MutableRefObject<number>;
  restoreTo: MutableRefObject<number | null>;
}

function VirtualRows({ rows, label, lastOffset, restoreTo }: VirtualRowsProps) {
  const dispatch = useAppDispatch();
  const scroller = useRef<HTMLDivElement>(null);
  const openedNote = useAppSelector((state) => state.ui.openedNote);
  const searchQuery = useAppSelector((state) => state.ui.searchQuery);
  const display = useAppSelector((state) => state.settings.noteDisplay);
  const windowWidth = useAppSelector((state) => state.browser.windowWidth);
  const isOffline = useAppSelector((state) => state.syncwell.connectionStatus === 'offline');
  const terms = useMemo(() => highlightTerms(searchQuery), [searchQuery]);

  // A new key function makes the virtualiser lay out every row again, so it changes only with the rows.
  const getItemKey = useCallback((index: number) => rows.key(index), [rows]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATED_ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey,
  });

  // Elements are kept by place, so one that comes to show another row is
  // measured for it after the rendering; changes of a row's own size reach
  // the virtualiser through its resize observer. Only the rows whose height
  // changed move the others.
  const shownAs = useRef(new WeakMap<HTMLElement, RowKey>());
  useLayoutEffect(() => {
    scroller.current?.querySelectorAll<HTMLElement>('.note-list__slot').forEach((el) => {
      const index = Number(el.dataset.index);
      const key = index < rows.length ? rows.key(index) : undefined;
      if (key === undefined || shownAs.current.get(el) === key) return;
      shownAs.current.set(el, key);
      virtualizer.measureElement(el);
    });
  });

  // The row holding the keyboard focus, which keeps its element wherever its note goes.
  const focused = useRef<RowKey | null>(null);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const onFocus = (event: FocusEvent) => {
    const slot = (event.target as HTMLElement).closest<HTMLElement>('.note-list__slot');
    const index = Number(slot?.dataset.index);
    focused.current = slot && Number.isInteger(index) && index < rowsRef.current.length ? rowsRef.current.key(index) : null;
  };
  const onBlur = (event: FocusEvent) => {
    if (!scroller.current?.contains(event.relatedTarget as Node | null)) focused.current = null;
  };

  // Every height changes with the display mode or the window width.
  const measured = useRef({ display, windowWidth });
  useEffect(() => {
    if (measured.current.display === display && measured.current.windowWidth === windowWidth) return;
    measured.current = { display, windowWidth };
    virtualizer.measure();
    // Rows in view have already resized; measure them again at once.
    scroller.current?.querySelectorAll<HTMLElement>('.note-list__slot').forEach((el) => virtualizer.measureElement(el));
  }, [display, windowWidth, virtualizer]);

  // Keep the opened note in view, scrolling no more than needed.
  const openedIndex = useMemo(() => rows.indexOfNote(openedNote), [rows, openedNote]);
  const indexRef = useRef(openedIndex);
  indexRef.current = openedIndex;
  useEffect(() => {
    if (indexRef.current >= 0) virtualizer.scrollToIndex(indexRef.current, { align: 'auto' });
  }, [openedNote, virtualizer]);

  useEffect(() => {
    const target = restoreTo.current;
    if (target === null) return;
    restoreTo.current = null;
    let frame = 0;
    let retries = RESTORE_RETRIES;
    const restore = () => {
      const el = scroller.current;
      if (!el) return;
      if (el.scrollHeight < target && retries-- > 0) {
        frame = requestAnimationFrame(restore);
        return;
      }
      virtualizer.scrollToOffset(Math.max(0, Math.min(target, el.scrollHeight - el.clientHeight)));
    };
    frame = requestAnimationFrame(restore);
    return () => cancelAnimationFrame(frame);
  }, [restoreTo, virtualizer]);

  return (
    <div
      ref={scroller}
      className={`note-list__scroller note-list--${display}`}
      role="table"
      aria-label={label}
      aria-rowcount={rows.length}
      onScroll={(event) => {
        lastOffset.current = event.currentTarget.scrollTop;
      }}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      <div className="note-list__rows" style={{ height: virtualizer.getTotalSize() }} role="rowgroup">
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows.at(item.index);
          return (
            <div
              key={slotKey(item.index, item.key as RowKey, focused.current)}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="note-list__slot"
              role="presentation"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              {row.kind === 'note' ? (
                <NoteRow
                  index={item.index}
                  noteId={row.noteId}
                  isOpened={row.noteId === openedNote}
                  isOffline={isOffline}
                  display={display}
                  searchQuery={searchQuery}
                  terms={terms}
                  dispatch={dispatch}
                />
              ) : row.kind === 'suggestions' ? (
                <TagSuggestions />
              ) : row.kind === 'header' ? (
                <div role="row" className="note-list-header">
                  <span role="columnheader">Notes</span>
                </div>
              ) : (
                <div role="row" className="note-list-placeholder">
                  <span role="cell">No Notes</span>
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
