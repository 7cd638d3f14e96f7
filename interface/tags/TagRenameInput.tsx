import { useLayoutEffect, useReducer, useRef, useState } from 'react';
import { useAppDispatch } from '../shell/store-hooks';
import { refusesEdit, renameTarget, withoutSeparators } from './rules';

interface Props {
  name: string;
  autoFocus?: boolean;
  /** Called before a rename made with Enter, so the renamed row can take the focus. */
  onRenameByKey?: (newName: string) => void;
}

/** A tag's name, editable in place; leaving the field renames the tag when the name is acceptable. */
export function TagRenameInput({ name, autoFocus = false, onRenameByKey }: Props) {
  const dispatch = useAppDispatch();
  const [text, setText] = useState(name);
  const field = useRef<HTMLInputElement>(null);
  const caret = useRef<number | null>(null);
  // Set once this field's text was dispatched, so the blur of a field that is going away does not rename twice.
  const committed = useRef(false);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  // A rename elsewhere (another device) shows up while the field is not being edited.
  const [shown, setShown] = useState(name);
  if (shown !== name) {
    setShown(name);
    setText(name);
  }

  // Refused or cleaned input must not throw the caret to the end.
  useLayoutEffect(() => {
    if (caret.current === null || !field.current) return;
    field.current.setSelectionRange(caret.current, caret.current);
    caret.current = null;
  });

  const commit = (byKey: boolean) => {
    if (committed.current) return;
    const target = renameTarget(name, text);
    if (target === null) {
      setText(name);
      return;
    }
    committed.current = true;
    if (byKey) onRenameByKey?.(target);
    dispatch({ type: 'RENAME_TAG', oldTagName: name, newTagName: target });
  };

  return (
    <input
      ref={field}
      className="tag-list__rename"
      type="text"
      aria-label={`Rename tag ${name}`}
      spellCheck={false}
      autoComplete="off"
      autoFocus={autoFocus}
      value={text}
      onChange={(event) => {
        const typed = event.currentTarget.value;
        const at = event.currentTarget.selectionStart ?? typed.length;
        const next = withoutSeparators(typed);
        const accepted = refusesEdit(text, next) ? text : next;
        caret.current = accepted === next ? withoutSeparators(typed.slice(0, at)).length : Math.max(0, at - (typed.length - text.length));
        committed.current = false;
        setText(accepted);
        if (accepted === text) rerender();
      }}
      onKeyDown={(event) => {
        if (event.key !== 'Enter') return;
        // Enter must not go on to press whatever button takes the focus next.
        event.preventDefault();
        commit(true);
      }}
      onBlur={() => commit(false)}
    />
  );
}
