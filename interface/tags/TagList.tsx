import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent, type Modifier } from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { useMemo, useState } from 'react';
import { tagHash } from '../core/note-model';
import { useAppDispatch, useAppSelector } from '../shell/store-hooks';
import { setTagDragActive } from './drag-state';
import { listedTags, type ListedTag } from './rules';
import { TagListRow } from './TagListRow';
import './tags.css';

const verticalOnly: Modifier = ({ transform }) => ({ ...transform, x: 0 });

/** Position a dragged tag lands at: where the row under it is, or where it was when dropped outside the list. */
export function dropIndex(ids: readonly string[], activeId: string, overId: string | null): number {
  const over = overId === null ? -1 : ids.indexOf(overId);
  return over === -1 ? ids.indexOf(activeId) : over;
}

/** The tags in the navigation drawer, with their editing mode. */
export function TagList() {
  const dispatch = useAppDispatch();
  const tags = useAppSelector((state) => state.data.tags);
  const alphabetical = useAppSelector((state) => state.settings.sortTagsAlpha);
  const editing = useAppSelector((state) => state.ui.editingTags);
  const collection = useAppSelector((state) => state.ui.collection);
  const openHash = collection.type === 'tag' ? tagHash(collection.tagName) : null;
  const listed = useMemo(() => listedTags(tags, alphabetical), [tags, alphabetical]);
  const ids = useMemo(() => listed.map((t) => t.hash), [listed]);
  // The row of a tag renamed with Enter is a new row; it takes the focus over from the old one.
  const [focusHash, setFocusHash] = useState<string | null>(null);
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    setTagDragActive(false);
    const dragged = listed.find((t) => t.hash === active.id);
    if (!dragged) return;
    const newIndex = dropIndex(ids, String(active.id), over ? String(over.id) : null);
    dispatch({ type: 'REORDER_TAG', tagName: dragged.name, newIndex });
  };

  const rows = (tag: ListedTag) => (
    <TagListRow
      key={tag.hash}
      tag={tag}
      editing={editing}
      sortable={!alphabetical}
      selected={tag.hash === openHash}
      focusRename={tag.hash === focusHash}
      onRenameByKey={(name) => setFocusHash(tagHash(name))}
    />
  );

  return (
    <section className="tag-list" aria-labelledby="tag-list-title">
      <div className="tag-list__title">
        <h2 id="tag-list-title" className="tag-list__heading">
          Tags
        </h2>
        {listed.length > 0 && (
          <button type="button" className="button-borderless tag-list__edit" onClick={() => dispatch({ type: 'TAG_EDITING_TOGGLE' })}>
            {editing ? 'Done' : 'Edit'}
          </button>
        )}
      </div>
      <DndContext
        sensors={sensors}
        collisionDetection={closestCenter}
        modifiers={[verticalOnly]}
        onDragStart={() => setTagDragActive(true)}
        onDragEnd={onDragEnd}
        onDragCancel={() => setTagDragActive(false)}
      >
        <SortableContext items={ids} strategy={verticalListSortingStrategy} disabled={!editing || alphabetical}>
          <ul className={editing ? 'tag-list__items is-editing' : 'tag-list__items'}>{listed.map(rows)}</ul>
        </SortableContext>
      </DndContext>
    </section>
  );
}
