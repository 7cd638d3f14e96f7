import { useEffect, useRef } from 'react';
import { Dialog } from '../shell/Dialog';
import { useAppDispatch } from '../shell/store-hooks';
import './tags.css';

/** Asks before a tag is removed from every note and from the tag list. */
export function TrashTagConfirmation({ tagName }: { tagName: string }) {
  const dispatch = useAppDispatch();
  const confirm = useRef<HTMLButtonElement>(null);

  // The modal focuses its own frame when it opens; the answer button takes the focus after it.
  useEffect(() => {
    const timer = setTimeout(() => confirm.current?.focus());
    return () => clearTimeout(timer);
  }, []);

  return (
    <Dialog className="trash-tag-confirmation" title="Delete Tag" onDone={() => dispatch({ type: 'CLOSE_DIALOG' })}>
      <p className="trash-tag-confirmation__text">Are you sure you want to delete "{tagName}"?</p>
      <div className="trash-tag-confirmation__actions">
        <button
          ref={confirm}
          type="button"
          className="button button-primary"
          onClick={() => dispatch({ type: 'TRASH_TAG', tagName })}
        >
          Delete Tag
        </button>
      </div>
    </Dialog>
  );
}
