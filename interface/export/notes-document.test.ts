import { expect, test } from 'vitest';
import type { NoteRecord } from '../core/types';
import { documentText, noteEntry, notesDocument } from './notes-document';

const note = (fields: Partial<NoteRecord>): NoteRecord => ({
  content: '',
  creationDate: 1577836800,
  modificationDate: 1577923200.25,
  deleted: false,
  publishURL: '',
  shareURL: '',
  systemTags: [],
  tags: [],
  ...fields,
});

test('an entry carries its keys in order, optional ones only when they apply', () => {
  const entry = noteEntry(
    'id-1',
    note({
      content: 'a\nb',
      systemTags: ['markdown', 'pinned', 'published', 'shared'],
      tags: ['b', 'Zed@example.com', 'A', 'amy@example.com'],
      publishURL: 'abc',
    }),
    'https://notes.example/p/',
  );
  expect(Object.entries(entry)).toEqual([
    ['id', 'id-1'],
    ['content', 'a\r\nb'],
    ['creationDate', '2020-01-01T00:00:00.000Z'],
    ['lastModified', '2020-01-02T00:00:00.250Z'],
    ['pinned', true],
    ['markdown', true],
    ['tags', ['A', 'b']],
    ['publicURL', 'https://notes.example/p/abc'],
    ['collaboratorEmails', ['amy@example.com', 'Zed@example.com']],
  ]);
});

test('a plain note has no optional keys; collaborators need the shared tag; publishing needs a key', () => {
  const plain = noteEntry('p', note({ tags: ['amy@example.com'], systemTags: ['published'] }), 'prefix/');
  expect(Object.keys(plain)).toEqual(['id', 'content', 'creationDate', 'lastModified']);
});

test('a date no Date can hold is left out rather than failing the export', () => {
  const entry = noteEntry('x', note({ creationDate: 1e300, modificationDate: Number.NaN }), '');
  expect(entry).not.toHaveProperty('creationDate');
  expect(entry).not.toHaveProperty('lastModified');
});

test('the document splits by the trash in collection order and is written with CR LF', () => {
  const notes = new Map([
    ['1', note({ content: 'one' })],
    ['2', note({ content: 'two', deleted: true })],
    ['3', note({ content: 'three\nlines' })],
  ]);
  const doc = notesDocument(notes, '');
  expect(doc.activeNotes.map((e) => e.id)).toEqual(['1', '3']);
  expect(doc.trashedNotes.map((e) => e.id)).toEqual(['2']);
  const text = documentText(doc);
  expect(text.startsWith('{\r\n  "activeNotes": [\r\n    {\r\n      "id": "1",')).toBe(true);
  expect(text).toContain('"content": "three\\r\\nlines"');
  expect(text.replace(/\r\n/g, '')).not.toContain('\n');
});
