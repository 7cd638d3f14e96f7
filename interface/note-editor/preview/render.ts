// The preview's rendering pipeline: bullets, Markdown, sanitiser, search
// marks, then code colouring once the highlighter is there.
import type { HLJSApi } from 'highlight.js';
import type { Converter } from 'showdown';
import { loadConverter, loadedConverter } from './converter';
import { loadHighlighter, loadedHighlighter } from './highlighter';
import { sanitizeToFragment } from './sanitize';
import { markSearchTerms } from './search-marks';

/** Lines typed with "•" bullets become Markdown list items. */
export function normaliseBullets(text: string): string {
  return text.replace(/\u2022(?=\s)/g, '-');
}

/** Steps up to the search marks; returns the code blocks that still want colouring. */
export function renderMarkdownInto(
  container: Element,
  content: string,
  terms: readonly string[],
  converter: Converter,
): HTMLElement[] {
  const html = converter.makeHtml(normaliseBullets(content));
  container.replaceChildren(sanitizeToFragment(html));
  markSearchTerms(container, terms);
  return [...container.querySelectorAll<HTMLElement>('pre code')];
}

/** Colours each block in place; a block the highlighter fails on stays as it is. */
export function colourCode(blocks: readonly HTMLElement[], terms: readonly string[], hljs: HLJSApi): void {
  for (const block of blocks) {
    try {
      hljs.highlightElement(block);
      markSearchTerms(block, terms);
    } catch {
      // Uncoloured code is still readable.
    }
  }
}

/**
 * Renders `content` into `container`, loading what is missing first. Nothing
 * is written once `isCurrent` says a later render has taken over.
 */
export async function renderPreview(
  container: Element,
  content: string,
  terms: readonly string[],
  isCurrent: () => boolean = () => true,
): Promise<void> {
  const converter = await loadConverter();
  if (!isCurrent()) return;
  const blocks = renderMarkdownInto(container, content, terms, converter);
  if (blocks.length === 0) return;
  let hljs: HLJSApi;
  try {
    hljs = await loadHighlighter();
  } catch {
    return;
  }
  if (isCurrent()) colourCode(blocks, terms, hljs);
}

/**
 * The HTML source of a full render, made at once when the converter (and, for
 * code, the highlighter) are loaded; null otherwise.
 */
export function renderHtmlNow(content: string, terms: readonly string[]): string | null {
  const converter = loadedConverter();
  if (!converter) return null;
  const holder = document.createElement('div');
  const blocks = renderMarkdownInto(holder, content, terms, converter);
  if (blocks.length > 0) {
    const hljs = loadedHighlighter();
    if (!hljs) return null;
    colourCode(blocks, terms, hljs);
  }
  return holder.innerHTML;
}

/** The HTML source of a full render, loading what is missing first. */
export async function renderHtml(content: string, terms: readonly string[]): Promise<string> {
  const holder = document.createElement('div');
  await renderPreview(holder, content, terms);
  return holder.innerHTML;
}
