import { AllNotesIcon, TrashIcon, UntaggedIcon } from '../shell/icons';
import { useAppDispatch, useAppSelector } from '../shell/store-hooks';
import { TagIcon } from './icons';
import { placeholderFor, type PlaceholderIcon } from './placeholder';

const ICONS: Record<Exclude<PlaceholderIcon, null>, typeof TagIcon> = {
  tag: TagIcon,
  trash: TrashIcon,
  untagged: UntaggedIcon,
  notes: AllNotesIcon,
};

/** Stands in for the list when nothing is listed, with a way forward where there is one. */
export function ListPlaceholder() {
  const dispatch = useAppDispatch();
  const searchQuery = useAppSelector((state) => state.ui.searchQuery);
  const collection = useAppSelector((state) => state.ui.collection);
  const hasLoadedNotes = useAppSelector((state) => state.ui.hasLoadedNotes);
  const { icon, message, button } = placeholderFor(searchQuery, collection);
  const Icon = icon ? ICONS[icon] : null;
  return (
    <div className="note-list-placeholder-screen">
      {Icon && <Icon className="note-list-placeholder-screen__icon" width={48} height={48} />}
      {message !== '' && <p className="note-list-placeholder-screen__message">{message}</p>}
      {button && hasLoadedNotes && (
        <button
          type="button"
          className="button button-primary"
          onClick={() => dispatch(button.content === null ? { type: 'CREATE_NOTE' } : { type: 'CREATE_NOTE', note: { content: button.content } })}
        >
          {button.label}
        </button>
      )}
    </div>
  );
}
