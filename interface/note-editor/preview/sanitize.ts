// The preview's allow-list sanitiser. DOMPurify does the parsing and the walk
// (it parses as the engine does and resists mutation tricks); the allow-list
// and the attribute rules below are the application's own.
import createDOMPurify, { type Config, type DOMPurify, type UponSanitizeAttributeHookEvent } from 'dompurify';

export const ALLOWED_TAGS = [
  'a', 'article', 'b', 'br', 'blockquote', 'cite', 'code', 'dd', 'del', 'div', 'dt', 'em',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img', 'input', 'ins', 'kbd', 'li', 'ol', 'p',
  'pre', 's', 'span', 'strong', 'sub', 'sup', 'table', 'tbody', 'td', 'th', 'thead', 'tr', 'tt', 'ul',
];

/** Removed with everything inside them; any other element that is not allowed is unwrapped. */
const REMOVED_WITH_CONTENT = ['head', 'html', 'iframe', 'link', 'meta', 'object', 'script', 'style'];

const TASK_ITEM_CLASS = 'task-list-item';
const CELL_ALIGNMENTS = new Set(['text-align:center;', 'text-align:left;', 'text-align:right;']);

// RFC 5322 addr-spec without comments and folding white space: a dot-atom or
// quoted local part, and a dot-atom domain or a domain literal.
const ATEXT = "[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+";
const DOT_ATOM = `${ATEXT}(?:\\.${ATEXT})*`;
const QUOTED = '"(?:[\\x20\\x21\\x23-\\x5b\\x5d-\\x7e]|\\\\[\\x20-\\x7e])*"';
const DOMAIN_LITERAL = '\\[[\\x21-\\x5a\\x5e-\\x7e]*\\]';
const EMAIL = new RegExp(`^(?:${DOT_ATOM}|${QUOTED})@(?:${DOT_ATOM}|${DOMAIN_LITERAL})$`);

export function isEmailAddress(text: string): boolean {
  return EMAIL.test(text);
}

/** An absolute http or https address that the engine parses to a host. */
export function isWebAddress(value: string): boolean {
  if (!/^https?:\/\/\S+$/i.test(value)) return false;
  try {
    const url = new URL(value);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

function isMailto(value: string): boolean {
  return value.toLowerCase().startsWith('mailto:') && isEmailAddress(value.slice('mailto:'.length));
}

/** A link keeps its address when the scheme before "://" is one the preview knows how to follow. */
function isLinkAddress(value: string): boolean {
  const end = value.indexOf('://');
  if (end === -1) return false;
  const scheme = value.slice(0, end).trim().toLowerCase();
  return scheme === 'http' || scheme === 'https' || scheme === 'quillet';
}

// Pasted pictures arrive as data addresses; only raster and SVG image types,
// which the engine never runs as a document inside an img.
const IMAGE_DATA = /^data:image\/(?:png|gif|jpeg|webp|avif|bmp|svg\+xml)[;,]/i;

/** Whether one attribute may stay on a kept element. */
export function isAllowedAttribute(tag: string, name: string, value: string): boolean {
  if ((name === 'href' || name === 'src') && isWebAddress(value)) return true;
  if (name === 'href' && isMailto(value)) return true;
  switch (tag) {
    case 'a':
      return (name === 'href' && isLinkAddress(value)) || name === 'alt' || name === 'rel' || name === 'title';
    case 'img':
      return name === 'alt' || name === 'title' || name === 'width' || (name === 'src' && IMAGE_DATA.test(value));
    case 'input':
      return name === 'disabled' || name === 'checked' || (name === 'type' && value.toLowerCase() === 'checkbox');
    case 'li':
      return name === 'class' && value === TASK_ITEM_CLASS;
    case 'ol':
      return name === 'start';
    case 'th':
    case 'td':
      return name === 'style' && CELL_ALIGNMENTS.has(value);
    default:
      return false;
  }
}

// DOMPurify checks address attributes once more after the rules above; this
// lets through what the rules keep and nothing with a script or other scheme.
const ALLOWED_URI_REGEXP = /^(?:(?:https?|quillet):\/\/|mailto:|data:image\/)/i;

let purifier: DOMPurify | null = null;

function keepOnlyAllowedAttributes(node: Element, event: UponSanitizeAttributeHookEvent): void {
  event.keepAttr = isAllowedAttribute(node.nodeName.toLowerCase(), event.attrName, event.attrValue);
}

function dropOtherInputs(node: Node): void {
  if (node.nodeName.toLowerCase() !== 'input') return;
  const type = ((node as Element).getAttribute('type') ?? '').trim().toLowerCase();
  if (type !== 'checkbox') (node as Element).remove();
}

function addLinkTargetsAndTaskStyle(node: Element): void {
  const tag = node.nodeName.toLowerCase();
  if (tag === 'a') {
    const href = node.getAttribute('href');
    if (href !== null && !href.toLowerCase().startsWith('mailto:')) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'external noopener noreferrer');
    }
  } else if (tag === 'li' && node.getAttribute('class') === TASK_ITEM_CLASS) {
    node.setAttribute('style', 'list-style: none;');
  }
}

const CONFIG: Config & { RETURN_DOM_FRAGMENT: true } = {
  ALLOWED_TAGS,
  ALLOWED_ATTR: ['href', 'src', 'alt', 'rel', 'title', 'width', 'disabled', 'checked', 'type', 'class', 'start', 'style'],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOWED_NAMESPACES: ['http://www.w3.org/1999/xhtml'],
  ALLOWED_URI_REGEXP,
  // Plain values, not addresses: kept out of the address check above.
  ADD_URI_SAFE_ATTR: ['rel', 'width', 'start', 'checked', 'disabled', 'type'],
  // DOMPurify's own list of elements whose content is never kept (SVG,
  // MathML, templates, fallback content) stays, extended by ours.
  ADD_FORBID_CONTENTS: REMOVED_WITH_CONTENT,
  KEEP_CONTENT: true,
  RETURN_DOM_FRAGMENT: true,
};

function getPurifier(): DOMPurify {
  if (purifier) return purifier;
  const instance = createDOMPurify(window);
  instance.addHook('uponSanitizeElement', dropOtherInputs);
  instance.addHook('uponSanitizeAttribute', keepOnlyAllowedAttributes);
  instance.addHook('afterSanitizeAttributes', addLinkTargetsAndTaskStyle);
  purifier = instance;
  return instance;
}

/** The allowed part of `html`, as nodes ready to be put into the page. */
export function sanitizeToFragment(html: string): DocumentFragment {
  const fragment = getPurifier().sanitize(html, CONFIG);
  return fragment ?? document.createDocumentFragment();
}

/** The allowed part of `html`, as HTML text. */
export function sanitizeHtml(html: string): string {
  const holder = document.createElement('div');
  holder.append(sanitizeToFragment(html));
  return holder.innerHTML;
}
