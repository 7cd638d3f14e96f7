import { useState, type ClipboardEvent, type FocusEvent, type KeyboardEvent, type Ref } from 'react';
import { refusesEdit } from './rules';

interface Props {
  text: string;
  /** Rest of the suggested name after the typed text, or ''. */
  hint: string;
  inputRef: Ref<HTMLInputElement>;
  onTextChange: (text: string) => void;
  onCaretChange: (offset: number) => void;
  onKeyDown: (event: KeyboardEvent<HTMLInputElement>, composing: boolean) => void;
  onPaste: (event: ClipboardEvent<HTMLInputElement>) => void;
  onBlur: (event: FocusEvent<HTMLInputElement>) => void;
}

/**
 * The entry of the tag field. A hidden copy of the text sits in the same grid
 * cell as the input, so the completion hint starts right where the text ends
 * and the entry grows with it.
 */
export function TagInput({ text, hint, inputRef, onTextChange, onCaretChange, onKeyDown, onPaste, onBlur }: Props) {
  const [isComposing, setComposing] = useState(false);

  return (
    <div className="tag-input">
      <span className="tag-input__mirror" aria-hidden="true">
        <span className="tag-input__typed">{text}</span>
        {hint !== '' && !isComposing && <span className="tag-input__suggestion">{hint}</span>}
      </span>
      {text === '' && !isComposing && (
        <span className="tag-input__placeholder" aria-hidden="true">
          Add tag…
        </span>
      )}
      <input
        ref={inputRef}
        className="tag-input__entry"
        type="text"
        size={1}
        aria-label="Add tag…"
        spellCheck={false}
        autoComplete="off"
        autoCapitalize="off"
        value={text}
        onChange={(event) => {
          const next = event.currentTarget.value;
          if (!isComposing && refusesEdit(text, next)) return;
          onCaretChange(event.currentTarget.selectionStart ?? next.length);
          onTextChange(next);
        }}
        onSelect={(event) => onCaretChange(event.currentTarget.selectionStart ?? 0)}
        onCompositionStart={() => setComposing(true)}
        onCompositionEnd={(event) => {
          setComposing(false);
          onTextChange(event.currentTarget.value);
        }}
        onKeyDown={(event) => onKeyDown(event, isComposing || event.nativeEvent.isComposing)}
        onPaste={onPaste}
        onBlur={onBlur}
      />
    </div>
  );
}
