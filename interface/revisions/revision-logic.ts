// The pure rules of the history view: which revision the slider points at,
// how its date reads and where the label sits, which tags show, and the
// record a restore writes.
import { isCollaboratorAddress, tagHash } from '../core/note-model';
import type { NoteRecord, TagsMap } from '../core/types';

/** Versions of a note's loaded revisions, in map order (oldest first). */
export function revisionVersions(revisions: ReadonlyMap<number, NoteRecord> | undefined): number[] {
  return [...(revisions?.keys() ?? [])];
}

/** Slider position of the opened revision, or the newest when none is opened. */
export function sliderPosition(versions: readonly number[], openedVersion: number | null): number {
  const index = openedVersion === null ? -1 : versions.indexOf(openedVersion);
  return index === -1 ? versions.length - 1 : index;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Dec 13, 2026 6:08 AM" in local time, from note seconds. */
export function revisionDate(seconds: number): string {
  const d = new Date(seconds * 1000);
  const hours = d.getHours();
  const hour12 = hours % 12 === 0 ? 12 : hours % 12;
  const minutes = String(d.getMinutes()).padStart(2, '0');
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()} ${hour12}:${minutes} ${hours < 12 ? 'AM' : 'PM'}`;
}

/**
 * Horizontal centre of the date label over the slider's thumb: a percentage
 * of the pane's inner width plus a pixel correction for the thumb's width.
 */
export function labelOffset(position: number, count: number): { percent: number; pixels: number } {
  // With fewer than three revisions the slider has at most one position.
  const percent = count > 2 ? ((position - 1) * 100) / (count - 2) : 0;
  return { percent, pixels: 8 - 0.15 * percent };
}

export interface ShownTag {
  name: string;
  deleted: boolean;
}

/** The record's tags as chips: collaborators never, deleted tags only while they would be restored. */
export function shownTags(record: Pick<NoteRecord, 'tags'>, tags: TagsMap, restoreDeletedTags: boolean): ShownTag[] {
  return (record.tags ?? [])
    .filter((name) => !isCollaboratorAddress(name))
    .map((name) => ({ name, deleted: !tags.has(tagHash(name)) }))
    .filter((tag) => restoreDeletedTags || !tag.deleted);
}

/**
 * The note as a restore writes it: the revision's fields, the current note's
 * system tags (pinning, Markdown and publishing are not rolled back), and the
 * current collaborators followed by the revision's tags that may come back.
 */
export function restoredNote(
  current: NoteRecord,
  revision: NoteRecord,
  tags: TagsMap,
  restoreDeletedTags: boolean,
): NoteRecord {
  const collaborators = (current.tags ?? []).filter(isCollaboratorAddress);
  const revisionTags = (revision.tags ?? [])
    .filter((name) => !isCollaboratorAddress(name))
    .filter((name) => restoreDeletedTags || tags.has(tagHash(name)));
  return {
    ...revision,
    systemTags: [...(current.systemTags ?? [])],
    tags: [...collaborators, ...revisionTags],
  };
}
