import { memo, useEffect, useMemo, useReducer, useRef } from 'react';
import type { UnknownAction } from 'redux';
import { hasSystemTag, isSameNote } from '../core/note-model';
import type { NoteDisplay, NoteId, NoteRecord } from '../core/types';
import { useAppSelector } from '../shell/store-hooks';
import { Tooltip } from '../shell/Tooltip';
import { Highlighted } from './highlighted';
import { PinIcon, PublishedIcon, SyncIcon } from './icons';
import { isRecentlyUpdated } from './keys';
import { rowText } from './row-text';

const NUDGE_WINDOW_MS = 1200;

export interface NoteRowProps {
  index: number;
  noteId: NoteId;
  isOpened: boolean;
  isOffline: boolean;
  display: NoteDisplay;
  searchQuery: string;
  terms: readonly string[];
  dispatch: (action: UnknownAction) => unknown;
}

/**
 * One note of the list; re-renders only when its own inputs change. It reads
 * its own note, ghost and remote-update time, so notes arriving elsewhere in
 * the tree (thousands of them in a first sync) leave the list unrendered.
 */
export const NoteRow = memo(function NoteRow(props: NoteRowProps) {
    const { index, noteId, isOpened, isOffline, display, searchQuery, terms, dispatch } = props;
    const note = useAppSelector((state) => state.data.notes.get(noteId));
    const ghost = useAppSelector((state) => state.syncwell.ghosts[1].get('note')?.get(noteId));
    const lastRemoteUpdate = useAppSelector((state) => state.syncwell.lastRemoteUpdate.get(noteId));
    const hasPendingChanges = useMemo(() => !ghost || !isSameNote(note, ghost.data as Partial<NoteRecord>), [note, ghost]);
    // An element kept by place may come to show another note: that note's row starts now.
    const created = useRef({ noteId, at: Date.now() });
    if (created.current.noteId !== noteId) created.current = { noteId, at: Date.now() };
    const createdAt = created.current.at;
    const [, refresh] = useReducer((n: number) => n + 1, 0);
    const now = Date.now();
    const recent = isRecentlyUpdated(lastRemoteUpdate, createdAt, now);
    // Render again once the nudge's window has passed, so its class goes away.
    useEffect(() => {
      if (!recent || lastRemoteUpdate === undefined) return;
      const timer = setTimeout(refresh, Math.max(0, lastRemoteUpdate + NUDGE_WINDOW_MS - Date.now()));
      return () => clearTimeout(timer);
    }, [recent, lastRemoteUpdate]);

    if (!note) {
      return (
        <div role="row" aria-rowindex={index + 1} className="note-list-item note-list-item-missing">
          <div role="cell" className="note-list-item-text">
            Couldn't find note
          </div>
        </div>
      );
    }

    const { plainTitle, title, excerpt } = rowText(note, searchQuery, display);
    const pinned = hasSystemTag(note, 'pinned');
    const classes = ['note-list-item'];
    if (isOpened) classes.push('note-list-item-selected');
    if (pinned) classes.push('note-list-item-pinned');
    if (recent) classes.push('note-recently-updated');

    return (
      <div role="row" aria-rowindex={index + 1} aria-selected={isOpened} className={classes.join(' ')}>
        <div role="cell" className="note-list-item-status">
          <button
            type="button"
            className="note-list-item-pin"
            aria-label={`${pinned ? 'Unpin' : 'Pin'} note ${plainTitle}`}
            aria-pressed={pinned}
            onClick={() => dispatch({ type: 'PIN_NOTE', noteId, shouldPin: !pinned })}
          >
            <PinIcon width={16} height={16} />
          </button>
        </div>
        <div role="cell" className="note-list-item-content">
          <button
            type="button"
            className="note-list-item-text"
            aria-label={`Edit note ${plainTitle}`}
            onClick={() => dispatch({ type: 'OPEN_NOTE', noteId })}
          >
            <span className="note-list-item-title">
              <Highlighted text={title} terms={terms} />
            </span>
            {excerpt.length > 0 && (
              <span className={`note-list-item-excerpt note-list-item-excerpt--${display}`}>
                {excerpt.map((line, i) => (
                  <span key={i} className="note-list-item-excerpt-line">
                    <Highlighted text={line} terms={terms} />
                  </span>
                ))}
              </span>
            )}
          </button>
        </div>
        {(hasPendingChanges || hasSystemTag(note, 'published')) && (
          <div role="cell" className="note-list-item-status-right">
            {hasPendingChanges && (
              <span className={`note-list-item-pending${isOffline ? ' is-offline' : ''}`} aria-label="Not synchronized" role="img">
                <SyncIcon width={16} height={16} />
              </span>
            )}
            {hasSystemTag(note, 'published') && (
              <Tooltip title="Published">
                <span className="note-list-item-published" aria-label="Published" role="img">
                  <PublishedIcon width={16} height={16} />
                </span>
              </Tooltip>
            )}
          </div>
        )}
      </div>
    );
});
