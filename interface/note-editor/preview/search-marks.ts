// Wraps the search terms found in rendered text in highlight spans. Only text
// nodes are touched, so markup and attributes never match.

export const SEARCH_MATCH_CLASS = 'search-match';

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Splits one text node around the occurrences of `pattern`; returns the plain pieces left. */
function wrapOccurrences(node: Text, pattern: RegExp): Text[] {
  const text = node.data;
  const plain: Text[] = [];
  const doc = node.ownerDocument;
  const pieces = doc.createDocumentFragment();
  let last = 0;
  pattern.lastIndex = 0;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (m[0] === '') {
      pattern.lastIndex++;
      continue;
    }
    if (m.index > last) {
      const before = doc.createTextNode(text.slice(last, m.index));
      plain.push(before);
      pieces.append(before);
    }
    const mark = doc.createElement('span');
    mark.className = SEARCH_MATCH_CLASS;
    mark.textContent = m[0];
    pieces.append(mark);
    last = m.index + m[0].length;
  }
  if (last === 0) return [node];
  if (last < text.length) {
    const after = doc.createTextNode(text.slice(last));
    plain.push(after);
    pieces.append(after);
  }
  node.replaceWith(pieces);
  return plain;
}

/** Marks every case-insensitive occurrence of each term under `root`, term after term. */
export function markSearchTerms(root: Element, terms: readonly string[]): void {
  const lowered = terms.map((t) => t.toLowerCase()).filter((t) => t !== '');
  if (lowered.length === 0) return;
  const patterns = lowered.map((t) => new RegExp(escapeRegExp(t), 'giu'));
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => {
      if ((node.parentNode as Element | null)?.classList?.contains(SEARCH_MATCH_CLASS)) return NodeFilter.FILTER_REJECT;
      const text = (node as Text).data.toLowerCase();
      return lowered.some((t) => text.includes(t)) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
    },
  });
  const hits: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) hits.push(n as Text);
  for (const hit of hits) {
    let plain = [hit];
    for (const pattern of patterns) plain = plain.flatMap((piece) => wrapOccurrences(piece, pattern));
  }
}
