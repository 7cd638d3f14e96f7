// Word and character counts shown in the note information dialog.

const LEADING_ZERO_WIDTH_SPACES = /\u200B+/;
// Punctuation that never makes a word of its own and never splits one.
const PUNCTUATION_RUN = /['";:,.?\u00BF\-!\u00A1]+/g;

export function wordCount(text: string | null | undefined): number {
  const cleaned = (text ?? '').replace(LEADING_ZERO_WIDTH_SPACES, '').trim().replace(PUNCTUATION_RUN, '');
  return cleaned.match(/\S+/g)?.length ?? 0;
}

/** Unicode characters: a surrogate pair counts once; white space and line breaks count. */
export function characterCount(text: string | null | undefined): number {
  return Array.from(text ?? '').length;
}
