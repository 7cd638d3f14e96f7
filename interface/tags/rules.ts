// What a tag name may be and how typed or pasted text becomes tag names.
// The hash and the name lists themselves live in the core note model.
import { isCollaboratorAddress, tagHash } from '../core/note-model';
import type { TagHash, TagRecord, TagsMap } from '../core/types';

/** Longest tag hash an entry point accepts. */
export const TAG_HASH_LIMIT = 256;

const SEPARATOR = /[\s,]/;
const SEPARATORS = /[\s,]+/g;

export function isWithinLimit(name: string): boolean {
  return tagHash(name).length <= TAG_HASH_LIMIT;
}

/** A name the user may enter: not empty, no white space or commas, hash within the limit. */
export function isValidTagName(name: string): boolean {
  return name !== '' && !SEPARATOR.test(name) && isWithinLimit(name);
}

/** The text with every white-space character and comma taken out. */
export function withoutSeparators(text: string): string {
  return text.replace(SEPARATORS, '');
}

/**
 * Whether an edit from `before` to `after` must be refused: text over the
 * limit may shrink but not grow. The result is checked, not the text before
 * the key, so one key cannot carry a name past the limit.
 */
export function refusesEdit(before: string, after: string): boolean {
  return after.length > before.length && !isWithinLimit(after);
}

/** The names in a committed text: runs of white space and commas separate them. */
export function splitTagText(text: string): string[] {
  return text.split(SEPARATORS).filter((part) => part !== '');
}

/**
 * Pasted text: the names to add now and the last part, left in the entry.
 * Parts over the limit are dropped.
 */
export function splitPastedText(text: string): { commit: string[]; rest: string } {
  const parts = text.split(SEPARATOR).filter(isWithinLimit);
  const rest = parts.pop() ?? '';
  return { commit: parts.filter((part) => part !== ''), rest };
}

/**
 * The names of `text` to add to a note holding `noteTags`, in order: each
 * tag once, none the note already has. Parts over the limit are left out.
 */
export function namesToAdd(noteTags: readonly string[], text: string): string[] {
  const seen = new Set(noteTags.map(tagHash));
  const out: string[] = [];
  for (const part of splitTagText(text.trim())) {
    const hash = tagHash(part);
    if (seen.has(hash) || hash.length > TAG_HASH_LIMIT) continue;
    seen.add(hash);
    out.push(part);
  }
  return out;
}

/**
 * The completion for `text`: the first tag of the list, in its own order, not
 * on the note (exact names) whose name starts with the text (case-sensitive).
 */
export function suggestTag(tags: TagsMap, noteTags: readonly string[], text: string): string | null {
  if (text === '') return null;
  for (const tag of tags.values()) {
    const name = String(tag?.name ?? '');
    if (name.startsWith(text) && !noteTags.includes(name)) return name;
  }
  return null;
}

/**
 * The outcome of leaving a rename field: the new name to rename to, or null
 * when the field goes back to the old name.
 */
export function renameTarget(oldName: string, fieldText: string): string | null {
  const name = fieldText.trim();
  if (name === '' || name === oldName || !isWithinLimit(name)) return null;
  return name;
}

export interface ListedTag {
  hash: TagHash;
  name: string;
  record: TagRecord;
}

/**
 * The tag list as the drawer shows it: no collaborator addresses; by name with
 * the collation given, or by `index` with unindexed tags last in map order.
 */
export function listedTags(tags: TagsMap, alphabetical: boolean, collator: Intl.Collator = new Intl.Collator()): ListedTag[] {
  const listed: ListedTag[] = [];
  for (const [hash, record] of tags) {
    const name = String(record?.name ?? '');
    if (!isCollaboratorAddress(name)) listed.push({ hash, name, record });
  }
  if (alphabetical) return listed.sort((a, b) => collator.compare(a.name, b.name));
  const position = (t: ListedTag) => (typeof t.record.index === 'number' ? t.record.index : Infinity);
  return listed.sort((a, b) => position(a) - position(b) || 0);
}
