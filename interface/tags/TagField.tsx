import { useCallback, useEffect, useImperativeHandle, useRef, useState, type ClipboardEvent, type KeyboardEvent, type Ref } from 'react';
import { isCollaboratorAddress, visibleTags } from '../core/note-model';
import type { NoteRecord } from '../core/types';
import { CloseIcon } from '../shell/icons';
import { useAppDispatch, useAppSelector } from '../shell/store-hooks';
import { fieldKeyOutcome } from './field-keys';
import { namesToAdd, splitPastedText, splitTagText, suggestTag } from './rules';
import { TagInput } from './TagInput';
import './tags.css';

/** What the editor needs to move the focus between the text and the tags. */
export interface TagFieldHandle {
  /** Focuses the entry with the caret where it last was (or at the end). */
  focus(): void;
  hasFocus(): boolean;
}

const EMAIL_HINT_MS = 5000;
const NO_TAGS: readonly string[] = [];

function isShortcut(event: globalThis.KeyboardEvent, letter: string): boolean {
  return event.ctrlKey !== event.metaKey && event.shiftKey && event.key.toLowerCase() === letter;
}

interface Props {
  noteId: string;
  ref?: Ref<TagFieldHandle>;
}

/** The opened note's tags as chips, with the entry for new ones. Absent for notes in the trash. */
export function TagField({ noteId, ref }: Props) {
  const note = useAppSelector((state) => state.data.notes.get(noteId)) as NoteRecord | undefined;
  if (!note || note.deleted === true) return null;
  return <TagFieldBody noteId={noteId} noteTags={Array.isArray(note.tags) ? note.tags : NO_TAGS} fieldRef={ref} />;
}

function TagFieldBody({ noteId, noteTags, fieldRef }: { noteId: string; noteTags: readonly string[]; fieldRef?: Ref<TagFieldHandle> }) {
  const dispatch = useAppDispatch();
  const tags = useAppSelector((state) => state.data.tags);
  const shortcuts = useAppSelector((state) => state.settings.keyboardShortcuts);
  const [text, setText] = useState('');
  const [selectedTag, setSelectedTag] = useState('');
  const [showEmailHint, setShowEmailHint] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const caret = useRef(0);
  const hint = useRef<HTMLDivElement>(null);
  const pendingCaret = useRef<number | null>(null);

  const tagInput = text.trim();
  const suggestion = suggestTag(tags, noteTags, tagInput);

  useImperativeHandle(fieldRef, () => ({
    focus() {
      const entry = input.current;
      if (!entry) return;
      entry.focus();
      const at = Math.min(caret.current, entry.value.length);
      entry.setSelectionRange(at, at);
    },
    hasFocus: () => input.current !== null && document.activeElement === input.current,
  }));

  // Text set by the field itself (completion, paste) gets the caret at its end.
  useEffect(() => {
    if (pendingCaret.current === null || !input.current) return;
    input.current.setSelectionRange(pendingCaret.current, pendingCaret.current);
    caret.current = pendingCaret.current;
    pendingCaret.current = null;
  });

  useEffect(() => {
    if (!showEmailHint) return;
    const timer = setTimeout(() => setShowEmailHint(false), EMAIL_HINT_MS);
    return () => clearTimeout(timer);
  }, [showEmailHint]);

  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      setSelectedTag('');
      if (!hint.current?.contains(event.target as Node)) setShowEmailHint(false);
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (shortcuts && isShortcut(event, 'y')) setSelectedTag('');
    };
    window.addEventListener('click', onClick, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('click', onClick, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [shortcuts]);

  const putText = (next: string) => {
    setText(next);
    pendingCaret.current = next.length;
  };

  const commit = useCallback(
    (value: string) => {
      if (splitTagText(value).some(isCollaboratorAddress)) setShowEmailHint(true);
      for (const tagName of namesToAdd(noteTags, value)) dispatch({ type: 'ADD_NOTE_TAG', noteId, tagName });
    },
    [dispatch, noteId, noteTags],
  );

  const removeTag = (tagName: string) => dispatch({ type: 'REMOVE_NOTE_TAG', noteId, tagName });

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>, composing: boolean) => {
    const entry = event.currentTarget;
    const caretAtEnd = entry.selectionStart === entry.value.length && entry.selectionEnd === entry.value.length;
    const outcome = fieldKeyOutcome(
      { text, caretAtEnd, selectedTag, noteTags, suggestion },
      { key: event.key, composing, ctrlKey: event.ctrlKey, metaKey: event.metaKey, altKey: event.altKey, shiftKey: event.shiftKey },
    );
    if (outcome.consumed) {
      event.preventDefault();
      event.stopPropagation();
    } else {
      setShowEmailHint(false);
    }
    if (outcome.remove !== undefined) removeTag(outcome.remove);
    if (outcome.select !== undefined) setSelectedTag(outcome.select);
    if (outcome.commit !== undefined) {
      commit(outcome.commit);
      putText('');
    } else if (outcome.setText !== undefined) {
      putText(outcome.setText);
    }
    if (outcome.focusEntry) input.current?.focus();
  };

  const onPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    const entry = event.currentTarget;
    const start = entry.selectionStart ?? text.length;
    const end = entry.selectionEnd ?? start;
    // The pasted text joins what is already typed around the caret, so nothing typed is lost.
    const whole = text.slice(0, start) + event.clipboardData.getData('text/plain') + text.slice(end);
    const { commit: parts, rest } = splitPastedText(whole);
    if (parts.length > 0) commit(parts.join(' '));
    putText(rest);
  };

  const chips = visibleTags({ tags: [...noteTags] });
  const classes = selectedTag === '' ? 'tag-editor' : 'tag-editor has-selection';

  return (
    <div className="tag-field">
      <div className={classes} role="group" aria-label="List of tags for the current note, click a tag to remove it">
        {chips.map((name, index) => (
          <button
            key={`${index}:${name}`}
            type="button"
            tabIndex={-1}
            className={name === selectedTag ? 'tag-chip selected' : 'tag-chip'}
            // Keeps the focus (and any typed text) in the entry.
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => removeTag(name)}
          >
            <span className="tag-chip__name">{name}</span>
            <span className="tag-chip__remove" aria-hidden="true">
              <CloseIcon width={10} height={10} strokeWidth={3} />
            </span>
          </button>
        ))}
        <TagInput
          text={text}
          hint={suggestion !== null && suggestion !== tagInput ? suggestion.slice(tagInput.length) : ''}
          inputRef={input}
          onTextChange={setText}
          onCaretChange={(offset) => (caret.current = offset)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onBlur={() => {
            if (tagInput !== '') {
              commit(tagInput);
              setText('');
            }
          }}
        />
      </div>
      {showEmailHint && (
        <div ref={hint} className="tag-field__email-hint" role="status">
          Collaboration has moved. Press the Share icon in the toolbar to access the{'\u00a0'}
          <button type="button" className="tag-field__email-hint-link" onClick={() => {
              setShowEmailHint(false);
              dispatch({ type: 'SHOW_DIALOG', name: 'SHARE' });
            }}>
            Collaborate screen
          </button>
          .
        </div>
      )}
    </div>
  );
}
