import './note-toolbar.css';
import { useMemo, type ReactNode } from 'react';
import Modal from 'react-modal';
import { getReferences, getReferenceSummary, type ReferenceSummary } from '../core/derived-text';
import { CloseIcon } from '../shell/icons';
import { useAppDispatch, useAppSelector } from '../shell/store-hooks';
import { characterCount, wordCount } from './counts';
import { formatDateTime, formatNumericDate, isoTimestamp, secondsToMs } from './dates';

function Row({ name, children }: { name: string; children: ReactNode }) {
  return (
    <div className="note-info__row">
      <span className="note-info__name">{name}</span>
      <span className="note-info__value">{children}</span>
    </div>
  );
}

function Time({ ms }: { ms: number }) {
  return <time dateTime={isoTimestamp(ms)}>{formatDateTime(ms)}</time>;
}

function referenceLine({ count, modificationDate }: ReferenceSummary): string {
  const base = `${count} Reference${count > 1 ? 's' : ''}`;
  return modificationDate ? `${base}, last modified ${formatNumericDate(secondsToMs(modificationDate))}` : base;
}

function References({ summaries }: { summaries: ReferenceSummary[] }) {
  const dispatch = useAppDispatch();
  if (summaries.length === 0) return null;
  return (
    <section className="note-info__references" aria-label="Referenced In">
      <h3 className="note-info__heading">Referenced In</h3>
      <div className="note-info__reference-list">
        {summaries.map((summary) => (
          <button
            key={summary.noteId}
            type="button"
            className="note-info__reference"
            onClick={() => dispatch({ type: 'SELECT_NOTE', noteId: summary.noteId })}
          >
            <span className="note-info__reference-title">{summary.title}</span>
            <span className="note-info__reference-detail">{referenceLine(summary)}</span>
          </button>
        ))}
      </div>
    </section>
  );
}

/** The information dialog of the opened note: dates, counts and the notes that link to it. */
export function NoteInfo() {
  const dispatch = useAppDispatch();
  const openedNote = useAppSelector((state) => state.ui.openedNote);
  const notes = useAppSelector((state) => state.data.notes);
  const lastSync = useAppSelector((state) => (openedNote === null ? undefined : state.syncwell.lastSync.get(openedNote)));
  const note = openedNote === null ? undefined : notes.get(openedNote);
  const summaries = useMemo(() => {
    const state = { data: { notes }, ui: { openedNote } } as Parameters<typeof getReferences>[0];
    return getReferences(state)
      .map((id) => getReferenceSummary(state, id))
      .filter((s): s is ReferenceSummary => s !== null);
  }, [notes, openedNote]);
  if (!note) return null;
  const close = () => dispatch({ type: 'NOTE_INFO_TOGGLE' });
  const appElement = document.getElementById('root');

  return (
    <Modal
      isOpen
      contentLabel="Document"
      onRequestClose={close}
      shouldCloseOnOverlayClick={false}
      className="dialog-renderer__content note-info"
      overlayClassName="dialog-renderer__overlay"
      {...(appElement ? { appElement } : { ariaHideApp: false })}
    >
      <div className="note-info__header">
        <h2 className="note-info__title">Document</h2>
        <button type="button" className="icon-button" aria-label="Close note info" onClick={close}>
          <CloseIcon />
        </button>
      </div>
      <div className="note-info__rows">
        <Row name="Last synced">{lastSync !== undefined && <Time ms={lastSync} />}</Row>
        {note.modificationDate ? (
          <Row name="Modified">
            <Time ms={secondsToMs(note.modificationDate)} />
          </Row>
        ) : null}
        <Row name="Created">
          <Time ms={secondsToMs(note.creationDate)} />
        </Row>
        <Row name="Words">{wordCount(note.content)}</Row>
        <Row name="Characters">{characterCount(note.content)}</Row>
      </div>
      <References summaries={summaries} />
    </Modal>
  );
}
