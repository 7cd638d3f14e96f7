// The plain-text file written for each exported note, and its file name.
import { isCollaboratorAddress } from '../core/note-model';
import type { NoteRecord } from '../core/types';

const TAG_LINE_WIDTH = 75;
const NAME_LENGTH = 40;
const NAME_BYTES = 255;

/** The note's tag names that pass the test, ordered by their lower-cased form. */
export function sortedTags(note: Pick<NoteRecord, 'tags'>, keep: (name: string) => boolean): string[] {
  const tags = Array.isArray(note.tags) ? note.tags.filter((t): t is string => typeof t === 'string' && keep(t)) : [];
  return tags
    .map((t) => [t.toLowerCase(), t] as const)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([, t]) => t);
}

/** A note's tags that are not collaborator addresses, ordered by their lower-cased form. */
export const exportedTags = (note: Pick<NoteRecord, 'tags'>) => sortedTags(note, (t) => !isCollaboratorAddress(t));

/** Tags laid out greedily on lines of about 75 characters, joined by ", ". */
export function tagLines(tags: readonly string[]): string[] {
  const lines: string[] = [];
  let current = '';
  for (const tag of tags) {
    if (current.length + tag.length > TAG_LINE_WIDTH) {
      lines.push(current);
      current = tag;
    } else current += ', ' + tag;
  }
  lines.push(current);
  return lines.map((line) => (line.startsWith(', ') ? line.slice(2) : line));
}

/** LF line breaks become CR LF; CR LF pairs and lone CRs stay as they are. */
export function withCrLf(text: string): string {
  return text.replace(/\r?\n/g, '\r\n');
}

export function noteTextFile(note: Pick<NoteRecord, 'content' | 'tags'>): string {
  const text = withCrLf(typeof note.content === 'string' ? note.content : '');
  const tags = exportedTags(note);
  return tags.length === 0 ? text : `${text}\n\nTags:\n  ${tagLines(tags).join('\n  ')}`;
}

// Characters no common file system takes in a name, and C0 and C1 controls.
// eslint-disable-next-line no-control-regex
const FORBIDDEN = /[/?<>\\:*|"\u0000-\u001f\u0080-\u009f]/g;
const RESERVED = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/i;
const encoder = new TextEncoder();

/** Drops whole characters from the end until the UTF-8 form fits. */
function fitBytes(text: string, bytes: number): string {
  if (encoder.encode(text).length <= bytes) return text;
  let out = '';
  let size = 0;
  for (const char of text) {
    size += encoder.encode(char).length;
    if (size > bytes) break;
    out += char;
  }
  return out;
}

/** Cuts to `length` UTF-16 units without leaving half a surrogate pair. */
function cutUnits(text: string, length: number): string {
  if (text.length <= length) return text;
  const code = text.charCodeAt(length - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? length - 1 : length);
}

const trimTrailingDotsAndSpaces = (text: string) => text.replace(/[. ]+$/, '');

function cleanLine(line: string): string {
  let clean = line.trim().replace(FORBIDDEN, '');
  if (/^\.+$/.test(clean) || RESERVED.test(clean)) return '';
  clean = trimTrailingDotsAndSpaces(clean);
  return fitBytes(clean, NAME_BYTES);
}

/** The file name (without extension) for a note's text file: its first usable line. */
export function exportFileName(textFile: string): string {
  for (const line of textFile.split('\n')) {
    const clean = cleanLine(line);
    if (clean === '') continue;
    // Cutting may bare a trailing dot or space again, which Windows refuses in a name.
    const name = trimTrailingDotsAndSpaces(cutUnits(clean, NAME_LENGTH));
    if (name !== '') return name;
  }
  return 'untitled';
}

/**
 * Tells repeated names apart: NAME, "NAME (1)", "NAME (2)", and so on,
 * skipping any number whose name is already taken.
 */
export function nameGiver(): (name: string) => string {
  const used = new Set<string>();
  const repeats = new Map<string, number>();
  return (name) => {
    let given = name;
    let n = repeats.get(name) ?? 0;
    while (used.has(given)) given = `${name} (${++n})`;
    repeats.set(name, n);
    used.add(given);
    return given;
  };
}
