// Note and tag records and the small rules everything else builds on.
import type { NoteId, NoteRecord, TagHash } from './types';

export const SYSTEM_TAGS = ['pinned', 'markdown', 'published', 'shared'] as const;

export const NOTE_LINK_PREFIX = 'quillet://note/';

/** The text that links to a note from another note. */
export function noteLink(noteId: NoteId): string {
  return NOTE_LINK_PREFIX + noteId;
}

/** Note seconds: milliseconds / 1000, fraction kept. */
export function nowSeconds(): number {
  return Date.now() / 1000;
}

/** A fresh note record with the local-creation defaults. */
export function defaultNote(at: number = nowSeconds()): NoteRecord {
  return {
    content: '',
    creationDate: at,
    modificationDate: at,
    deleted: false,
    publishURL: '',
    shareURL: '',
    systemTags: [],
    tags: [],
  };
}

const HEX = '0123456789ABCDEF';
const encoder = new TextEncoder();

function isAsciiAlnum(c: number): boolean {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

/**
 * Key of a tag: NFC, en-US lower case, then every UTF-8 byte other than an
 * ASCII letter or digit as %XX. Lone surrogates (which cannot be encoded)
 * become U+FFFD rather than throwing.
 */
export function tagHash(name: string): TagHash {
  const text = String(name);
  let hash = knownHashes.get(text);
  if (hash === undefined) {
    // A collection holds few tag names, each on many notes; a bound keeps odd input from piling up.
    if (knownHashes.size >= KNOWN_HASHES_MAX) knownHashes.clear();
    hash = computeTagHash(text);
    knownHashes.set(text, hash);
  }
  return hash;
}

const KNOWN_HASHES_MAX = 10_000;
const knownHashes = new Map<string, TagHash>();

function computeTagHash(name: string): TagHash {
  const lower = name.normalize('NFC').toLocaleLowerCase('en-US');
  let out = '';
  let plain = true;
  for (let i = 0; i < lower.length; i++) {
    if (!isAsciiAlnum(lower.charCodeAt(i))) {
      plain = false;
      break;
    }
  }
  if (plain) return lower;
  for (const byte of encoder.encode(lower)) {
    if (isAsciiAlnum(byte)) out += String.fromCharCode(byte);
    else out += '%' + HEX[byte >> 4] + HEX[byte & 15];
  }
  return out;
}

/** The normalised lower-case name behind a hash (not the user's spelling). */
export function tagNameFromHash(hash: TagHash): string {
  try {
    return decodeURIComponent(hash);
  } catch {
    return hash;
  }
}

/** Appends `name` unless the list already holds the same tag; unchanged lists come back as the same object. */
export function addTagName(list: readonly string[], name: string): readonly string[] {
  const hash = tagHash(name);
  if (list.some((t) => tagHash(t) === hash)) return list;
  return [...list, name];
}

/** Removes every spelling of `name`; unchanged lists come back as the same object. */
export function removeTagName(list: readonly string[], name: string): readonly string[] {
  const hash = tagHash(name);
  const kept = list.filter((t) => tagHash(t) !== hash);
  return kept.length === list.length ? list : kept;
}

const EMAIL = /^[^@]+@[\s\S]+\.[^.]{2,}$/;

/** Tag names in the form of an e-mail address name collaborators, not tags. */
export function isCollaboratorAddress(name: string): boolean {
  return EMAIL.test(name);
}

export function visibleTags(note: Pick<NoteRecord, 'tags'> | undefined | null): string[] {
  return (note?.tags ?? []).filter((t) => !isCollaboratorAddress(t));
}

export function tagCount(tags: ReadonlyMap<TagHash, { name: string }>): number {
  let n = 0;
  for (const tag of tags.values()) if (!isCollaboratorAddress(String(tag?.name ?? ''))) n++;
  return n;
}

export function hasSystemTag(note: Pick<NoteRecord, 'systemTags'> | undefined | null, tag: string): boolean {
  return Array.isArray(note?.systemTags) && note.systemTags.includes(tag);
}

/** Adds or removes a system tag; unchanged lists come back as the same object. */
export function setSystemTag(list: readonly string[], tag: string, on: boolean): readonly string[] {
  const has = list.includes(tag);
  if (on) return has ? list : [...list, tag];
  return has ? list.filter((t) => t !== tag) : list;
}

function sameMembers(a: unknown, b: unknown): boolean {
  const x = Array.isArray(a) ? a : [];
  const y = Array.isArray(b) ? b : [];
  return x.length === y.length && x.every((v) => y.includes(v));
}

/** Whether two notes hold the same user-visible data (the unsynchronised test). */
export function isSameNote(a: Partial<NoteRecord> | null | undefined, b: Partial<NoteRecord> | null | undefined): boolean {
  if (!a || !b) return false;
  if (a === b) return true;
  return (
    a.content === b.content &&
    a.creationDate === b.creationDate &&
    a.modificationDate === b.modificationDate &&
    Boolean(a.deleted) === Boolean(b.deleted) &&
    sameMembers(a.tags, b.tags) &&
    sameMembers(a.systemTags, b.systemTags)
  );
}
