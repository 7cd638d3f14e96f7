// Ticking a rendered task box rewrites the matching marker of the stored text.
// Rendered boxes and text markers are paired purely by order.

const TASK_MARKER = /^(\s*)- \[([ xX])\](?=\s)/gm;

/** The content with its `index`-th task marker flipped; every marker comes back in lower case. */
export function toggleTaskMarker(content: string, index: number): string {
  let seen = 0;
  return content.replace(TASK_MARKER, (_whole, lead: string, mark: string) => {
    const done = mark !== ' ';
    const flipped = seen++ === index ? !done : done;
    return `${lead}- [${flipped ? 'x' : ' '}]`;
  });
}
