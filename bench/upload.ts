// A new account on the server holding the given notes, uploaded by one node client.
import { performance } from 'node:perf_hooks';
import type { NoteRecord } from '../interface/core/types';
import { createAccount } from '../e2e/support/server';
import { device, isQuiet, ready, waitFor } from '../e2e/sync-support';

export async function accountWithNotes(serverUrl: string, notes: Array<[string, NoteRecord]>, name = 'bench', password = 'correct horse battery') {
  const { access_token: token } = await createAccount(serverUrl, name, password);
  const writer = device(serverUrl, token);
  await ready(writer);
  const start = performance.now();
  for (const [id, note] of notes) void writer.note.update(id, note as unknown as Record<string, unknown>);
  await waitFor(() => writer.acknowledged.length >= notes.length && isQuiet(writer), 600_000, 'the upload');
  writer.end();
  return { token, uploadMs: performance.now() - start };
}
