import type { ReactNode } from 'react';
import { hasSystemTag } from '../core/note-model';
import { InfoIcon, NewNoteIcon } from '../shell/icons';
import { shortcutLabel } from '../shell/platform';
import { useAppDispatch, useAppSelector } from '../shell/store-hooks';
import { Tooltip } from '../shell/Tooltip';
import { ActionsIcon, BackIcon, ChecklistIcon, FocusModeIcon, PreviewIcon, PreviewOffIcon } from './icons';
import './note-toolbar.css';

// Windows this wide or narrower show one column at a time.
const NARROW_WIDTH = 750;

/** "Name • Ctrl+Shift+K" for a button whose shortcut is handled elsewhere. */
export function withShortcut(name: string, key: string): string {
  return `${name} • ${shortcutLabel}+Shift+${key}`;
}

interface ButtonProps {
  title: string;
  icon: ReactNode;
  onClick: () => void;
  pressed?: boolean;
}

function ToolbarButton({ title, icon, onClick, pressed }: ButtonProps) {
  return (
    <Tooltip title={title}>
      <button type="button" className="icon-button note-toolbar__button" aria-label={title} aria-pressed={pressed} onClick={onClick}>
        {icon}
      </button>
    </Tooltip>
  );
}

function OfflineBadge() {
  const offline = useAppSelector((state) => state.syncwell.connectionStatus === 'offline');
  return offline ? <span className="note-toolbar__offline">OFFLINE</span> : null;
}

function BackButton() {
  const dispatch = useAppDispatch();
  return <ToolbarButton title={withShortcut('Back', 'L')} icon={<BackIcon />} onClick={() => dispatch({ type: 'NOTE_LIST_TOGGLE' })} />;
}

function TrashedToolbar({ narrow }: { narrow: boolean }) {
  const dispatch = useAppDispatch();
  return (
    <div className="note-toolbar note-toolbar-trashed" role="toolbar" aria-label="note actions">
      <div className="note-toolbar__group">
        {narrow && <BackButton />}
        <OfflineBadge />
      </div>
      <div className="note-toolbar__group">
        <button type="button" className="button button-danger" onClick={() => dispatch({ type: 'DELETE_OPEN_NOTE_FOREVER' })}>
          Delete Forever
        </button>
        <button type="button" className="button button-primary" onClick={() => dispatch({ type: 'RESTORE_OPEN_NOTE' })}>
          Restore Note
        </button>
      </div>
    </div>
  );
}

function ActiveToolbar({ narrow, markdown }: { narrow: boolean; markdown: boolean }) {
  const dispatch = useAppDispatch();
  const focusMode = useAppSelector((state) => state.settings.focusModeEnabled);
  const editing = useAppSelector((state) => state.ui.editMode);
  return (
    <div className="note-toolbar" role="toolbar" aria-label="note actions">
      <div className="note-toolbar__group">
        {focusMode && (
          <ToolbarButton title={withShortcut('New Note', 'I')} icon={<NewNoteIcon />} onClick={() => dispatch({ type: 'CREATE_NOTE' })} />
        )}
        {narrow ? (
          <BackButton />
        ) : (
          <ToolbarButton
            title="Toggle Focus Mode"
            icon={<FocusModeIcon />}
            pressed={focusMode}
            onClick={() => dispatch({ type: 'TOGGLE_FOCUS_MODE' })}
          />
        )}
      </div>
      <OfflineBadge />
      <div className="note-toolbar__group">
        {markdown && (
          <ToolbarButton
            title={withShortcut('Preview', 'P')}
            icon={editing ? <PreviewIcon /> : <PreviewOffIcon />}
            pressed={!editing}
            onClick={() => dispatch({ type: 'TOGGLE_EDIT_MODE' })}
          />
        )}
        <ToolbarButton
          title={withShortcut('Insert Checklist', 'C')}
          icon={<ChecklistIcon />}
          onClick={() => window.dispatchEvent(new Event('toggleChecklist'))}
        />
        <ToolbarButton title="Info" icon={<InfoIcon />} onClick={() => dispatch({ type: 'NOTE_INFO_TOGGLE' })} />
        <ToolbarButton title="Actions" icon={<ActionsIcon />} onClick={() => dispatch({ type: 'NOTE_ACTIONS_TOGGLE' })} />
      </div>
    </div>
  );
}

/** The strip above the opened note. */
export function NoteToolbar() {
  const note = useAppSelector((state) => (state.ui.openedNote === null ? undefined : state.data.notes.get(state.ui.openedNote)));
  const narrow = useAppSelector((state) => state.browser.windowWidth <= NARROW_WIDTH);
  const hidden = useAppSelector((state) => state.ui.showRevisions);
  let body: ReactNode;
  if (!note) body = <div className="note-toolbar-placeholder" />;
  else if (note.deleted) body = <TrashedToolbar narrow={narrow} />;
  else body = <ActiveToolbar narrow={narrow} markdown={hasSystemTag(note, 'markdown')} />;
  return (
    <div className="note-toolbar-wrapper" aria-hidden={hidden || undefined}>
      {body}
    </div>
  );
}
