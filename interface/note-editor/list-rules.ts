// List continuation on Enter and list indentation on Tab, as rules over lines
// of display text (task boxes are single characters there).

const LIST_PREFIX = /^\s*[-+*\u2022\uE000\uE001]\s+/;
const LINE_BREAK_THEN_WHITESPACE = /^(\r\n|\r|\n)\s*$/;

/** The list prefix a line begins with (indent, bullet, whitespace), or null. */
export function listPrefixOf(line: string): string | null {
  return LIST_PREFIX.exec(line)?.[0] ?? null;
}

export interface TextChange {
  startLine: number;
  endLine: number;
  text: string;
}

export type Continuation =
  | { kind: 'end-list'; line: number }
  | { kind: 'continue'; line: number; prefix: string };

/**
 * What Enter should do to a list, given the changes of one edit (ranges in
 * the text before it) and a reader of lines after it (1-based numbers).
 */
export function listContinuation(changes: readonly TextChange[], lineAt: (line: number) => string | null): Continuation | null {
  const enter = changes.find((c) => LINE_BREAK_THEN_WHITESPACE.test(c.text));
  if (!enter || enter.startLine !== enter.endLine) return null;
  const r = enter.startLine;
  const before = lineAt(r);
  const after = lineAt(r + 1);
  if (before === null || after === null) return null;
  const prefix = listPrefixOf(before);
  if (prefix === null || after.trim() !== '') return null;
  if (before === prefix) return { kind: 'end-list', line: r };
  // An item continued from a ticked one starts open.
  return { kind: 'continue', line: r + 1, prefix: prefix.replace('\uE001', '\uE000') };
}

/** Tab indents the selected lines when the caret's line is a list item. */
export function tabIndentsLines(caretLine: string): boolean {
  return listPrefixOf(caretLine) !== null;
}
