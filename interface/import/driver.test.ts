import { expect, test } from 'vitest';
import type { NoteRecord } from '../core/types';
import { importerFor, runImport, type AddNotes, type Importers } from './driver';
import { ImportError } from './notes-document';

test.each([
  ['notes.json', 'archive'],
  ['export.zip', 'archive'],
  ['a.txt', 'text'],
  ['a.b.md', 'text'],
  ['NOTES.JSON', null],
  ['notes.json.gz', null],
  ['json', null],
  ['readme', null],
])('%s selects the %s importer', (name, kind) => {
  expect(importerFor(name)).toBe(kind);
});

const note = (content: string) => ({ content }) as NoteRecord;
const file = (name: string) => new File([''], name);

/** Importers that answer by file name: "fail-*" throws, "n3.json" gives three notes. */
function fakeImporters(order: string[]): Promise<Importers> {
  return Promise.resolve({
    archive: async (f) => {
      order.push(f.name);
      if (f.name.startsWith('fail')) throw new ImportError(`bad ${f.name}`);
      return Array.from({ length: Number(f.name.match(/n(\d+)/)?.[1] ?? 1) }, (_, i) => note(`${f.name} ${i}`));
    },
    text: async (f) => {
      order.push(f.name);
      if (f.name.startsWith('fail')) throw new ImportError(`bad ${f.name}`);
      return f.name.startsWith('skip') ? null : note(f.name);
    },
  });
}

async function run(names: string[]) {
  const order: string[] = [];
  const added: string[] = [];
  const events: string[] = [];
  const addNotes: AddNotes = async (notes, count) => {
    added.push(...notes.map((n) => n.content));
    count(notes.length);
  };
  await runImport(names.map(file), false, addNotes, {
    progress: (a, e) => events.push(`progress ${a}/${e}`),
    error: (m) => events.push(`error ${m}`),
    complete: (t) => events.push(`complete ${t}`),
  }, fakeImporters(order));
  return { order, added, events };
}

test('every accepted file is imported, in order within its group, and the total is reported', async () => {
  const { order, added, events } = await run(['n3.json', 'a.txt', 'skip.md', 'n2.zip', 'b.md']);
  expect(order.filter((n) => /json|zip/.test(n))).toEqual(['n3.json', 'n2.zip']);
  expect(order.filter((n) => /txt|md/.test(n))).toEqual(['a.txt', 'skip.md', 'b.md']);
  expect(added).toHaveLength(7);
  expect(events.at(-1)).toBe('complete 7');
  expect(events).toContain('progress 7/7');
});

test('an error stops its own group at once; the other group goes on; no completion follows', async () => {
  const { order, added, events } = await run(['n2.json', 'fail.json', 'n4.json', 'a.txt', 'b.txt']);
  expect(order).not.toContain('n4.json');
  expect(added.sort()).toEqual(['a.txt', 'b.txt', 'n2.json 0', 'n2.json 1']);
  expect(events.filter((e) => !e.startsWith('progress'))).toEqual(['error bad fail.json']);
});

test('both groups can fail, each with its own message', async () => {
  const { events } = await run(['fail-a.json', 'fail-b.txt']);
  expect(events.filter((e) => e.startsWith('error')).sort()).toEqual(['error bad fail-a.json', 'error bad fail-b.txt']);
  expect(events.some((e) => e.startsWith('complete'))).toBe(false);
});

test('a file the platform cannot read is reported in words', async () => {
  const events: string[] = [];
  const importers: Importers = {
    archive: async () => {
      throw new DOMException('The requested file could not be read', 'NotReadableError');
    },
    text: async () => null,
  };
  await runImport([file('gone.json')], false, async () => undefined, {
    progress: () => undefined,
    error: (m) => events.push(m),
    complete: () => events.push('complete'),
  }, Promise.resolve(importers));
  expect(events).toEqual(['Could not read the file: The requested file could not be read']);
});
