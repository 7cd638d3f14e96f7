import { describe, expect, test } from 'vitest';
import { buildStore, tagHash, type NoteRecord, type TagRecord } from '../core';
import {
  isValidTagName,
  listedTags,
  namesToAdd,
  refusesEdit,
  renameTarget,
  splitPastedText,
  splitTagText,
  suggestTag,
  withoutSeparators,
} from './rules';

// 'é' hashes to six characters (%C3%A9), 'a' to one.
const atLimit = 'é'.repeat(42) + 'aaaa'; // 252 + 4 = 256
const overLimit = atLimit + 'a';

const tagMap = (...entries: Array<string | [string, number]>) =>
  new Map<string, TagRecord>(
    entries.map((e) => (Array.isArray(e) ? [tagHash(e[0]), { name: e[0], index: e[1] }] : [tagHash(e), { name: e }])),
  );

describe('valid names', () => {
  test.each([
    ['work', true],
    ['Work/2024', true],
    ['to-do', true],
    ['', false],
    ['two words', false],
    ['tab\there', false],
    ['no-break\u00a0space', false],
    ['a,b', false],
    ['line\nbreak', false],
    [atLimit, true],
    [overLimit, false],
    ['jane@example.com', true], // a collaborator address is still a name the field accepts
  ])('%j → %s', (name, valid) => {
    expect(isValidTagName(name)).toBe(valid);
  });

  test('the limit counts hash characters, not name characters', () => {
    expect(tagHash(atLimit)).toHaveLength(256);
    expect(atLimit.length).toBe(46);
  });
});

describe('turning text into names', () => {
  test.each([
    ['one', ['one']],
    ['  one  ', ['one']],
    ['one two,three', ['one', 'two', 'three']],
    ['one, two', ['one', 'two']],
    [',,one,,\n\ttwo ,', ['one', 'two']],
    ['', []],
    [' , ', []],
  ])('committing %j gives %j', (text, names) => {
    expect(splitTagText(text)).toEqual(names);
  });

  test.each<[string, string[], string]>([
    ['first, second third', ['first', 'second'], 'third'],
    ['solo', [], 'solo'],
    ['a b ', ['a', 'b'], ''],
    ['a\n\nb', ['a'], 'b'],
    [`keep ${overLimit} last`, ['keep'], 'last'],
    [`keep ${overLimit}`, [], 'keep'],
  ])('pasting %j commits %j and leaves %j', (text, commit, rest) => {
    expect(splitPastedText(text)).toEqual({ commit, rest });
  });

  test.each<[string, string[], string, string[]]>([
    ['new tags in order', [], 'b a', ['b', 'a']],
    ['a tag differing only in case from one on the note', ['Work'], 'work WORK home', ['home']],
    ['the same tag twice in the text', [], 'Home home', ['Home']],
    ['composed and decomposed forms are one tag', ['caf\u00e9'], 'cafe\u0301', []],
    ['names over the limit are left out', [], `${overLimit} ok`, ['ok']],
    ['e-mail-like parts are added like any other', [], 'jane@example.com', ['jane@example.com']],
  ])('adding: %s', (_case, noteTags, text, added) => {
    expect(namesToAdd(noteTags, text)).toEqual(added);
  });

  test.each([
    ['two words', 'twowords'],
    ['a,b, c', 'abc'],
    ['\ttabbed\n', 'tabbed'],
  ])('a rename field takes %j as %j', (typed, kept) => {
    expect(withoutSeparators(typed)).toBe(kept);
  });

  test.each([
    ['growing past the limit', atLimit, overLimit, true],
    ['growing up to the limit', atLimit.slice(0, -1), atLimit, false],
    ['shrinking while over the limit', overLimit + 'a', overLimit, false],
    ['one wide character that would overshoot', 'é'.repeat(42) + 'aa', 'é'.repeat(43) + 'aa', true],
  ])('editing: %s refused → %s', (_case, before, after, refused) => {
    expect(refusesEdit(before, after)).toBe(refused);
  });
});

describe('completion', () => {
  const tags = tagMap('wo', 'work', 'Workshop', 'home');
  test.each<[string, string[], string, string | null]>([
    ['first tag in list order that starts with the text', [], 'wo', 'wo'],
    ['a tag already on the note is skipped (the prefix case)', ['wo'], 'wo', 'work'],
    ['comparison is case-sensitive', [], 'Wo', 'Workshop'],
    ['the note check is by exact name', ['Wo'], 'wo', 'wo'],
    ['no tag starts with the text', [], 'x', null],
    ['nothing typed, nothing suggested', [], '', null],
  ])('%s', (_case, noteTags, text, expected) => {
    expect(suggestTag(tags, noteTags, text)).toBe(expected);
  });
});

describe('renaming in the tag list', () => {
  test.each<[string, string, string | null]>([
    ['work', ' job ', 'job'],
    ['work', 'Work', 'Work'],
    ['work', 'work', null],
    ['work', '   ', null],
    ['work', overLimit, null],
    ['work', atLimit, atLimit],
  ])('leaving %j with %j renames to %j', (oldName, field, target) => {
    expect(renameTarget(oldName, field)).toBe(target);
  });
});

describe('the tag list order', () => {
  const names = (list: ReturnType<typeof listedTags>) => list.map((t) => t.name);

  test.each<[string, Map<string, TagRecord>, boolean, string[]]>([
    ['by index, unindexed after in map order', tagMap('loose', ['c', 2], 'later', ['a', 0], ['b', 1]), false, ['a', 'b', 'c', 'loose', 'later']],
    ['alphabetically regardless of index', tagMap(['beta', 0], ['Alpha', 1], ['gamma', 2], 'ähnlich'), true, ['ähnlich', 'Alpha', 'beta', 'gamma']],
    ['collaborator addresses are never listed', tagMap(['jane@example.com', 0], ['work', 1]), false, ['work']],
  ])('%s', (_case, tags, alphabetical, expected) => {
    expect(names(listedTags(tags, alphabetical, new Intl.Collator('de')))).toEqual(expected);
  });
});

describe('tag actions on notes and the tag list', () => {
  const note = (tags: string[]): NoteRecord => ({
    content: '', creationDate: 1, modificationDate: 1, deleted: false, publishURL: '', shareURL: '', systemTags: [], tags,
  });
  const make = (notes: Record<string, string[]>, tags: Map<string, TagRecord>) =>
    buildStore(
      { data: { notes: new Map(Object.entries(notes).map(([id, t]) => [id, note(t)])), tags } },
      { exposeGlobals: false, storeSettings: false },
    );

  test('renaming a to b where notes already carry b: one b each, and b takes the index of a', () => {
    const store = make({ both: ['b', 'x', 'a'], onlyA: ['a'], onlyB: ['B'], none: ['x'] }, tagMap(['a', 3], ['b', 7], ['x', 0]));
    store.dispatch({ type: 'RENAME_TAG', oldTagName: 'a', newTagName: 'b' });
    const { notes, tags } = store.getState().data;
    expect(Object.fromEntries([...notes].map(([id, n]) => [id, n.tags]))).toEqual({
      both: ['b', 'x'], onlyA: ['b'], onlyB: ['B'], none: ['x'],
    });
    expect([...tags]).toEqual([['b', { name: 'b', index: 3 }], ['x', { name: 'x', index: 0 }]]);
  });

  test('a renamed tag keeps its place among tags that were never reordered', () => {
    const store = make({}, tagMap('one', 'two', 'three'));
    store.dispatch({ type: 'RENAME_TAG', oldTagName: 'two', newTagName: 'Deux' });
    expect(listedTags(store.getState().data.tags, false).map((t) => t.name)).toEqual(['one', 'Deux', 'three']);
  });

  test('dragging the third of five tags to the top', () => {
    const store = make({}, tagMap(['t0', 0], ['t1', 1], ['t2', 2], ['t3', 3], ['t4', 4]));
    store.dispatch({ type: 'REORDER_TAG', tagName: 't2', newIndex: 0 });
    expect(listedTags(store.getState().data.tags, false).map((t) => [t.name, t.record.index])).toEqual([
      ['t2', 0], ['t0', 1], ['t1', 2], ['t3', 3], ['t4', 4],
    ]);
  });

  test('trashing the last topic tag keeps collaborator addresses on the note and drops the tag from the list', () => {
    const store = make({ n: ['jane@example.com', 'work'] }, tagMap('work', 'jane@example.com'));
    store.dispatch({ type: 'TRASH_TAG', tagName: 'Work' });
    const { notes, tags } = store.getState().data;
    expect(notes.get('n')!.tags).toEqual(['jane@example.com']);
    expect(listedTags(tags, false)).toEqual([]);
    expect([...tags.keys()]).toEqual([tagHash('jane@example.com')]);
  });
});
