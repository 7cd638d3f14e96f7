// Loads the shared 10,000-note corpus as note records keyed by id.
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import type { NoteRecord } from '../interface/core/types';

interface CorpusNote {
  id: string;
  content: string;
  creationDate: number;
  lastModified: number;
  markdown?: boolean;
  pinned?: boolean;
  tags?: string[];
}

// The shared corpus generator sits beside the repository, as on every machine
// and in CI; QUILLET_CORPUS names it for a checkout kept elsewhere.
const makeNotes = process.env.QUILLET_CORPUS ?? fileURLToPath(new URL('../../shared/corpus/make-notes.mjs', import.meta.url));

/** The corpus as the notes JSON document the generator writes. */
export function corpusDocument(count = 10_000): string {
  return execFileSync('node', [makeNotes, '--count', String(count)], { maxBuffer: 1 << 30 }).toString();
}

export function corpusNotes(count = 10_000): Map<string, NoteRecord> {
  const doc = JSON.parse(corpusDocument(count)) as { activeNotes: CorpusNote[]; trashedNotes: CorpusNote[] };
  const notes = new Map<string, NoteRecord>();
  const add = (n: CorpusNote, deleted: boolean) =>
    notes.set(n.id, {
      content: n.content,
      creationDate: n.creationDate,
      modificationDate: n.lastModified,
      deleted,
      publishURL: '',
      shareURL: '',
      systemTags: [...(n.pinned ? ['pinned'] : []), ...(n.markdown ? ['markdown'] : [])],
      tags: n.tags ?? [],
    });
  doc.activeNotes.forEach((n) => add(n, false));
  doc.trashedNotes.forEach((n) => add(n, true));
  return notes;
}

export function time<T>(fn: () => T): [T, number] {
  const start = performance.now();
  const result = fn();
  return [result, performance.now() - start];
}

export function fmt(ms: number): string {
  return ms < 1 ? `${(ms * 1000).toFixed(1)} µs` : `${ms.toFixed(2)} ms`;
}
