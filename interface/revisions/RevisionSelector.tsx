import { FocusTrap } from 'focus-trap-react';
import { useId, useRef } from 'react';
import { useAppDispatch, useAppSelector, useAppStore } from '../shell/store-hooks';
import { Tooltip } from '../shell/Tooltip';
import { HelpIcon } from '../note-toolbar/icons';
import { labelOffset, restoredNote, revisionDate, revisionVersions, sliderPosition } from './revision-logic';
import './revisions.css';

const RESTORE_TAGS_HELP = 'Any deleted tags associated with the restored version of this note will be re-added to your list of tags.';

/** The pane under the history view: the slider over the note's revisions, and restoring one. */
export function RevisionSelector() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const titleId = useId();
  const pane = useRef<HTMLElement>(null);
  const noteId = useAppSelector((state) => state.ui.openedNote);
  const revisions = useAppSelector((state) => (noteId === null ? undefined : state.data.noteRevisions.get(noteId)));
  const note = useAppSelector((state) => (noteId === null ? undefined : state.data.notes.get(noteId)));
  const opened = useAppSelector((state) => state.ui.openedRevision);
  const restoreDeletedTags = useAppSelector((state) => state.ui.restoreDeletedTags);
  if (noteId === null || !note) return null;

  const versions = revisionVersions(revisions);
  const count = versions.length;
  const openedVersion = opened && opened[0] === noteId && revisions?.has(opened[1]) ? opened[1] : null;
  const position = sliderPosition(versions, openedVersion);
  const shown = openedVersion === null ? note : revisions!.get(openedVersion)!;
  const date = revisionDate(shown.modificationDate);
  const { percent, pixels } = labelOffset(position, count);
  const canRestore = openedVersion !== null && position !== count - 1;

  const choose = (value: number) => {
    const version = versions[value];
    if (version !== undefined) dispatch({ type: 'OPEN_REVISION', noteId, version });
  };
  const restore = () => {
    const state = store.getState();
    const current = state.data.notes.get(noteId);
    const revision = openedVersion === null ? undefined : state.data.noteRevisions.get(noteId)?.get(openedVersion);
    if (!current || !revision) return;
    dispatch({ type: 'RESTORE_NOTE_REVISION', noteId, note: restoredNote(current, revision, state.data.tags, state.ui.restoreDeletedTags) });
  };

  return (
    <FocusTrap
      focusTrapOptions={{
        clickOutsideDeactivates: true,
        escapeDeactivates: true,
        fallbackFocus: () => pane.current ?? document.body,
        // Escape or a click outside closes the view, unless it is already closing.
        onDeactivate: () => {
          if (store.getState().ui.showRevisions) dispatch({ type: 'CLOSE_REVISION' });
        },
      }}
    >
      <section className="revision-selector" ref={pane} role="dialog" aria-labelledby={titleId} tabIndex={-1}>
        <div className="revision-selector__inner">
          <h2 className="revision-selector__title" id={titleId}>
            History
          </h2>
          <div className="revision-selector__date-track">
            {/* Shifted by its own width in step with the thumb, so at either end it stays inside the pane. */}
            <span className="revision-selector__date" style={{ left: `calc(${percent}% + ${pixels}px)`, transform: `translateX(-${percent}%)` }}>
              {date}
            </span>
          </div>
          <input
            type="range"
            className="revision-selector__slider"
            aria-label="Select revision"
            aria-valuetext={`Revision from ${date}`}
            min={1}
            max={count - 1}
            value={position}
            disabled={count === 0}
            onChange={(event) => choose(Number(event.target.value))}
          />
          <div className="revision-selector__row">
            <div className="revision-selector__option">
              <label className="revision-selector__check">
                <input
                  type="checkbox"
                  checked={restoreDeletedTags}
                  onChange={() => dispatch({ type: 'TOGGLE_RESTORING_DELETED_TAGS' })}
                />
                Restore deleted tags
              </label>
              <Tooltip title={RESTORE_TAGS_HELP} placement="top">
                <span className="revision-selector__help" tabIndex={0} aria-label={RESTORE_TAGS_HELP}>
                  <HelpIcon />
                </span>
              </Tooltip>
            </div>
            <div className="revision-selector__buttons">
              <button type="button" className="button button-borderless" onClick={() => dispatch({ type: 'CLOSE_REVISION' })}>
                Cancel
              </button>
              <button
                type="button"
                className="button button-primary"
                aria-label={`Restore revision from ${date}`}
                disabled={!canRestore}
                onClick={restore}
              >
                Restore
              </button>
            </div>
          </div>
        </div>
      </section>
    </FocusTrap>
  );
}
