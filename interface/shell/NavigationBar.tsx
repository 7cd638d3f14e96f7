import { FocusTrap } from 'focus-trap-react';
import { useRef, type ReactNode } from 'react';
import { tagCount } from '../core/note-model';
import type { ConnectionStatus } from '../core/types';
import { TagList } from '../tags/TagList';
import { tagDragActive } from '../tags/drag-state';
import {
  AllNotesIcon,
  ConnectedIcon,
  DisconnectedIcon,
  InfoIcon,
  KeyboardIcon,
  SettingsIcon,
  TrashIcon,
  UntaggedIcon,
} from './icons';
import { useAppDispatch, useAppSelector, useAppStore } from './store-hooks';
import { Tooltip } from './Tooltip';

export const CONNECTION_TOOLTIPS: Record<ConnectionStatus, string> = {
  green: 'Quillet is communicating with the server.',
  offline:
    "Quillet is operating in offline mode and changes won't be synchronized with the server until it connects again.",
  red: "Quillet hasn't communicated with the server in a while; changes may not be synchronized with the server until the connection improves.",
};

interface ItemProps {
  icon: ReactNode;
  label: string;
  selected?: boolean;
  onClick: () => void;
}

function NavigationItem({ icon, label, selected = false, onClick }: ItemProps) {
  return (
    <button
      type="button"
      className={`navigation-bar__item${selected ? ' is-selected' : ''}`}
      aria-pressed={selected}
      onClick={onClick}
    >
      {icon}
      <span className="navigation-bar__item-label">{label}</span>
    </button>
  );
}

function ConnectionIndicator() {
  const status = useAppSelector((state) => state.syncwell.connectionStatus);
  return (
    <div className="navigation-bar__server-connection">
      <Tooltip title={CONNECTION_TOOLTIPS[status] ?? CONNECTION_TOOLTIPS.red} placement="top">
        <span className="navigation-bar__server-connection-label" tabIndex={0}>
          {status === 'green' ? (
            <ConnectedIcon className="connection-icon is-connected" />
          ) : (
            <DisconnectedIcon className="connection-icon is-disconnected" />
          )}
          Server connection
        </span>
      </Tooltip>
    </div>
  );
}

export function NavigationBar() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const collection = useAppSelector((state) => state.ui.collection);
  const dialogOpen = useAppSelector((state) => state.ui.dialogs.length > 0);
  const hasTags = useAppSelector((state) => tagCount(state.data.tags) > 0);
  const drawer = useRef<HTMLElement>(null);

  return (
    <>
    <FocusTrap
      paused={dialogOpen}
      focusTrapOptions={{
        clickOutsideDeactivates: true,
        // Escape during a keyboard drag of a tag cancels the drag, not the drawer.
        escapeDeactivates: () => !tagDragActive(),
        fallbackFocus: () => drawer.current ?? document.body,
        // Releasing the trap (Escape, a click outside) closes the drawer, unless
        // it is already closing for another reason.
        onDeactivate: () => {
          if (store.getState().ui.showNavigation) dispatch({ type: 'NAVIGATION_TOGGLE' });
        },
      }}
    >
      <nav ref={drawer} className="navigation-bar" aria-label="Navigation" tabIndex={-1}>
        <div className="navigation-bar__folders">
          <NavigationItem
            icon={<AllNotesIcon />}
            label="All Notes"
            selected={collection.type === 'all'}
            onClick={() => dispatch({ type: 'SHOW_ALL_NOTES' })}
          />
          <NavigationItem
            icon={<TrashIcon />}
            label="Trash"
            selected={collection.type === 'trash'}
            onClick={() => dispatch({ type: 'SELECT_TRASH' })}
          />
          <NavigationItem
            icon={<SettingsIcon />}
            label="Settings"
            onClick={() => dispatch({ type: 'SHOW_DIALOG', name: 'SETTINGS' })}
          />
        </div>
        {hasTags && (
          <div className="navigation-bar__tags">
            <TagList />
            <NavigationItem
              icon={<UntaggedIcon />}
              label="Untagged Notes"
              selected={collection.type === 'untagged'}
              onClick={() => dispatch({ type: 'SHOW_UNTAGGED_NOTES' })}
            />
          </div>
        )}
        <ConnectionIndicator />
        <div className="navigation-bar__footer">
          <button
            type="button"
            className="navigation-bar__footer-item"
            onClick={() => dispatch({ type: 'SHOW_DIALOG', name: 'KEYBINDINGS' })}
          >
            <KeyboardIcon /> Keyboard Shortcuts
          </button>
          <button
            type="button"
            className="navigation-bar__footer-item"
            onClick={() => dispatch({ type: 'SHOW_DIALOG', name: 'ABOUT' })}
          >
            <InfoIcon /> About
          </button>
        </div>
      </nav>
    </FocusTrap>
    {/* Covers the rest of the window, so a click outside lands here and only closes the drawer. */}
    <div className="navigation-bar__backdrop" aria-hidden="true" />
    </>
  );
}
