import { describe, expect, it } from 'vitest';
import { defaultNote, tagHash } from '../core/note-model';
import type { NoteRecord, TagsMap } from '../core/types';
import { labelOffset, restoredNote, revisionDate, revisionVersions, shownTags, sliderPosition } from './revision-logic';

const note = (fields: Partial<NoteRecord>): NoteRecord => ({ ...defaultNote(100), ...fields });
const tagsOf = (...names: string[]): TagsMap => new Map(names.map((name) => [tagHash(name), { name }]));

describe('slider position', () => {
  const versions = revisionVersions(new Map([[3, note({})], [5, note({})], [9, note({})]]));
  it.each([
    [null, 2],
    [5, 1],
    [3, 0],
    [42, 2],
  ])('opened %j → %i', (opened, expected) => {
    expect(sliderPosition(versions, opened)).toBe(expected);
  });
  it('keeps map order', () => expect(versions).toEqual([3, 5, 9]));
});

describe('revisionDate', () => {
  it.each([
    [2026, 11, 13, 6, 8, 'Dec 13, 2026 6:08 AM'],
    [2026, 0, 1, 0, 0, 'Jan 1, 2026 12:00 AM'],
    [2025, 6, 4, 12, 30, 'Jul 4, 2025 12:30 PM'],
    [2025, 6, 4, 23, 5, 'Jul 4, 2025 11:05 PM'],
  ])('%i-%i-%i %i:%i → %s', (y, m, d, h, min, expected) => {
    expect(revisionDate(new Date(y, m, d, h, min).getTime() / 1000)).toBe(expected);
  });
});

describe('labelOffset', () => {
  it.each([
    [1, 5, 0, 8],
    [4, 5, 100, -7],
    [2, 3, 100, -7],
    [1, 2, 0, 8],
    [0, 1, 0, 8],
  ])('position %i of %i → %i%% %ipx', (position, count, percent, pixels) => {
    const offset = labelOffset(position, count);
    expect(offset.percent).toBeCloseTo(percent);
    expect(offset.pixels).toBeCloseTo(pixels);
  });
});

describe('shownTags', () => {
  const record = { tags: ['work', 'gone', 'ann@example.com'] };
  it('marks deleted tags while they would be restored and never shows collaborators', () => {
    expect(shownTags(record, tagsOf('work'), true)).toEqual([
      { name: 'work', deleted: false },
      { name: 'gone', deleted: true },
    ]);
  });
  it('hides deleted tags while restoring them is off', () => {
    expect(shownTags(record, tagsOf('work'), false)).toEqual([{ name: 'work', deleted: false }]);
  });
});

describe('restoredNote', () => {
  const current = note({
    content: 'now',
    modificationDate: 500,
    systemTags: ['pinned'],
    tags: ['bob@example.com', 'work', 'new'],
    publishURL: 'k',
  });
  const revision = note({ content: 'then', modificationDate: 200, creationDate: 50, systemTags: ['markdown'], tags: ['work', 'Gone'], publishURL: '' });

  it('takes the revision fields, keeps the current system tags and collaborators, and brings deleted tags back', () => {
    expect(restoredNote(current, revision, tagsOf('work', 'new'), true)).toEqual({
      ...revision,
      systemTags: ['pinned'],
      tags: ['bob@example.com', 'work', 'Gone'],
    });
  });

  it('drops tags that no longer exist when restoring them is off', () => {
    expect(restoredNote(current, revision, tagsOf('work'), false).tags).toEqual(['bob@example.com', 'work']);
  });

  it('keeps the revision modification date rather than stamping a new one', () => {
    expect(restoredNote(current, revision, tagsOf(), true).modificationDate).toBe(200);
  });
});
