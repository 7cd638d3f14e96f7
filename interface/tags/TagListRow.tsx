import { useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { TrashIcon } from '../shell/icons';
import { useAppDispatch } from '../shell/store-hooks';
import type { ListedTag } from './rules';
import { TagRenameInput } from './TagRenameInput';

const ReorderIcon = () => (
  <svg width="20" height="20" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">
    {[6, 12, 18].flatMap((y) => [9, 15].map((x) => <circle key={`${x}-${y}`} cx={x} cy={y} r="1.6" />))}
  </svg>
);

interface Props {
  tag: ListedTag;
  editing: boolean;
  /** Reordering is possible (the list is in the user's order). */
  sortable: boolean;
  selected: boolean;
  focusRename: boolean;
  onRenameByKey: (newName: string) => void;
}

export function TagListRow({ tag, editing, sortable, selected, focusRename, onRenameByKey }: Props) {
  const dispatch = useAppDispatch();
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: tag.hash,
    disabled: !editing || !sortable,
  });
  const classes = ['tag-list__item'];
  if (selected) classes.push('is-selected');
  if (isDragging) classes.push('is-dragging');

  return (
    <li ref={setNodeRef} className={classes.join(' ')} style={{ transform: CSS.Translate.toString(transform), transition }}>
      {editing ? (
        <>
          <TagRenameInput name={tag.name} autoFocus={focusRename} onRenameByKey={onRenameByKey} />
          <button
            type="button"
            className="icon-button tag-list__trash"
            aria-label={`Delete tag ${tag.name}`}
            onClick={() => dispatch({ type: 'SHOW_DIALOG', name: 'TRASH-TAG-CONFIRMATION', tagName: tag.name })}
          >
            <TrashIcon width={18} height={18} />
          </button>
          {sortable && (
            <button
              type="button"
              ref={setActivatorNodeRef}
              className="icon-button tag-list__reorder"
              {...attributes}
              {...listeners}
              aria-label={`Reorder tag ${tag.name}`}
            >
              <ReorderIcon />
            </button>
          )}
        </>
      ) : (
        <button
          type="button"
          className="tag-list__open"
          aria-current={selected || undefined}
          onClick={() => dispatch({ type: 'OPEN_TAG', tagName: tag.name })}
        >
          {tag.name}
        </button>
      )}
    </li>
  );
}
