import type { Collection } from '../core/types';
import { MenuIcon, NewNoteIcon } from './icons';
import { shortcutLabel } from './platform';
import { withoutTagFilters } from '../search/parse';
import { useAppDispatch, useAppSelector } from './store-hooks';
import { Tooltip } from './Tooltip';

export function viewTitle(collection: Collection): string {
  switch (collection.type) {
    case 'tag':
      return collection.tagName;
    case 'trash':
      return 'Trash';
    case 'untagged':
      return 'Untagged Notes';
    default:
      return 'All Notes';
  }
}

export function MenuBar() {
  const dispatch = useAppDispatch();
  const collection = useAppSelector((state) => state.ui.collection);
  const searchQuery = useAppSelector((state) => state.ui.searchQuery);
  const menuLabel = `Menu • ${shortcutLabel}+Shift+U`;
  const newNoteLabel = `New Note • ${shortcutLabel}+Shift+I`;

  return (
    <div className="menu-bar">
      <Tooltip title={menuLabel}>
        <button
          type="button"
          className="icon-button menu-bar__menu"
          aria-label={menuLabel}
          onClick={() => dispatch({ type: 'NAVIGATION_TOGGLE' })}
        >
          <MenuIcon />
        </button>
      </Tooltip>
      <div className="menu-bar__title" id="notes-title" aria-hidden="true">
        {viewTitle(collection)}
      </div>
      <Tooltip title={newNoteLabel}>
        <button
          type="button"
          className="icon-button menu-bar__new-note"
          aria-label={newNoteLabel}
          onClick={() => dispatch({ type: 'CREATE_NOTE', note: { content: withoutTagFilters(searchQuery) } })}
        >
          <NewNoteIcon />
        </button>
      </Tooltip>
    </div>
  );
}
