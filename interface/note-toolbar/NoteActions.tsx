import './note-toolbar.css';
import { FocusTrap } from 'focus-trap-react';
import { useEffect, useRef } from 'react';
import { currentServerUrl } from '../account/server-url';
import { hasSystemTag } from '../core/note-model';
import { useAppDispatch, useAppSelector } from '../shell/store-hooks';
import { CopyLinkButton } from './CopyLinkButton';
import { BoxIcon, TickedBoxIcon } from './icons';
import { publicAddress } from './public-address';

// Lets a click on the toolbar's own Actions button close the panel first.
const CLOSE_DELAY_MS = 200;

function CheckRow({ label, checked, onChange }: { label: string; checked: boolean; onChange: () => void }) {
  return (
    <label className="note-actions__item note-actions__check">
      <span>{label}</span>
      <input type="checkbox" className="note-actions__checkbox" checked={checked} onChange={onChange} />
      {checked ? <TickedBoxIcon className="note-actions__box is-checked" /> : <BoxIcon className="note-actions__box" />}
    </label>
  );
}

/** The drop-down panel of actions on the opened note. */
export function NoteActions() {
  const dispatch = useAppDispatch();
  const noteId = useAppSelector((state) => state.ui.openedNote);
  const note = useAppSelector((state) => (noteId === null ? undefined : state.data.notes.get(noteId)));
  const hasRevisions = useAppSelector((state) => (noteId === null ? 0 : state.data.noteRevisions.get(noteId)?.size ?? 0) > 0);
  const panel = useRef<HTMLDivElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A panel that is gone by then needs no closing.
  useEffect(
    () => () => {
      if (closeTimer.current !== null) clearTimeout(closeTimer.current);
    },
    [],
  );

  if (noteId === null || !note) return null;
  const pinned = hasSystemTag(note, 'pinned');
  const markdown = hasSystemTag(note, 'markdown');
  const published = hasSystemTag(note, 'published');

  const onDeactivate = () => {
    closeTimer.current = setTimeout(() => dispatch({ type: 'NOTE_ACTIONS_CLOSE' }), CLOSE_DELAY_MS);
  };

  return (
    <FocusTrap
      focusTrapOptions={{
        clickOutsideDeactivates: true,
        escapeDeactivates: true,
        fallbackFocus: () => panel.current ?? document.body,
        onDeactivate,
      }}
    >
      <div className="note-actions" ref={panel} tabIndex={-1} role="dialog" aria-label="Note actions">
        <div className="note-actions__section">
          <CheckRow label="Pin to top" checked={pinned} onChange={() => dispatch({ type: 'PIN_NOTE', noteId, shouldPin: !pinned })} />
          <CheckRow
            label="Markdown"
            checked={markdown}
            onChange={() => dispatch({ type: 'MARKDOWN_NOTE', noteId, shouldEnableMarkdown: !markdown })}
          />
          {hasRevisions ? (
            <button type="button" className="note-actions__item note-actions__button" onClick={() => dispatch({ type: 'REVISIONS_TOGGLE' })}>
              History…
            </button>
          ) : (
            <div className="note-actions__item is-disabled" aria-disabled="true">
              History (unavailable)
            </div>
          )}
        </div>
        <div className="note-actions__section">
          <CheckRow
            label="Publish"
            checked={published}
            onChange={() => dispatch({ type: 'PUBLISH_NOTE', noteId, shouldPublish: !published })}
          />
          <CopyLinkButton published={published} address={publicAddress(currentServerUrl(), note.publishURL)} />
        </div>
        <div className="note-actions__section">
          <button type="button" className="note-actions__item note-actions__button is-warning" onClick={() => dispatch({ type: 'TRASH_OPEN_NOTE' })}>
            Move to Trash
          </button>
        </div>
      </div>
    </FocusTrap>
  );
}
