// Links between notes inside note text, and the text the "[" completion
// works on and inserts.

export const NOTE_LINK_PREFIX = 'quillet://note/';

/** Every note link in a text; a fresh expression each call, as it is stateful. */
export function noteLinkPattern(): RegExp {
  return /quillet:\/\/note\/[A-Za-z0-9-]+/g;
}

export function noteIdOfLink(link: string): string | null {
  return link.startsWith(NOTE_LINK_PREFIX) ? link.slice(NOTE_LINK_PREFIX.length) : null;
}

export interface CompletionQuery {
  /** The typed text after the open bracket, empty without one. */
  query: string;
  /** 0-based column of that bracket in the line, or null. */
  bracketColumn: number | null;
}

/** Looks back from the caret for an open "[" that no "]" has closed yet. */
export function completionQueryOf(lineBeforeCaret: string): CompletionQuery {
  const bracket = lineBeforeCaret.lastIndexOf('[');
  if (bracket < 0 || lineBeforeCaret.indexOf(']', bracket) >= 0) return { query: '', bracketColumn: null };
  return { query: lineBeforeCaret.slice(bracket + 1), bracketColumn: bracket };
}

/** A Markdown link to a note; a title keeps its line on one line. */
export function noteLinkText(title: string, noteId: string): string {
  return `[${title.replace(/[\r\n]/g, '')}](${NOTE_LINK_PREFIX}${noteId})`;
}
