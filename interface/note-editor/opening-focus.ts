// Whether a note's editor takes the keyboard once it is ready. Only a note the
// user has just opened by hand (a key or a press moments before) gets it, and
// only while the focus is still where the opening left it and is not in a text
// field: a note restored at start-up or opened by sync never takes it, and
// neither does one that finishes loading after the user moved to the search or
// tag field.

// Generous: opening a note in a large collection can hold the thread a while.
export const HAND_OPENING_MS = 1000;

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

export interface Opening {
  byHand: boolean;
  /** The focused element right after the note opened. */
  holder: Element | null;
}

/** What a note's opening was: `sinceInput` is the time since the user's last key or press. */
export function noteOpening(sinceInput: number, holder: Element | null): Opening {
  return { byHand: sinceInput <= HAND_OPENING_MS, holder };
}

export function takesFocusWhenReady(opening: Opening, holder: Element | null): boolean {
  return opening.byHand && holder === opening.holder && !isTextField(holder);
}

function isTextField(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName.toLowerCase();
  if (tag === 'textarea' || tag === 'select') return true;
  if (tag === 'input') return !NON_TEXT_INPUTS.has(((element as HTMLInputElement).type || 'text').toLowerCase());
  return element.closest('[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]') !== null;
}
