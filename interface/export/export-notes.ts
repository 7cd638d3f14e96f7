// The export operation: builds "notes.zip" from a collection of notes and
// hands it over as a download.
import { publicNoteUrl } from '../account/server-url';
import type { NoteId, NoteRecord } from '../core/types';
import { buildArchive, EXPORT_FILE_NAME, type ExportOptions } from './archive';
import { offerDownload } from './download';

export const EXPORT_FAILED = 'The notes could not be exported.';
export const EXPORT_FAILED_DIALOG = 'EXPORT-FAILED';

/** Resolves once the download has been handed over; rejects (after logging) when any step fails. */
export async function exportNotes(notes: ReadonlyMap<NoteId, NoteRecord>, options: ExportOptions = {}): Promise<void> {
  try {
    const archive = await buildArchive(notes, 'blob', { publicUrlPrefix: publicNoteUrl(''), ...options });
    offerDownload(archive, EXPORT_FILE_NAME);
  } catch (error) {
    console.error('Export failed:', error);
    throw error;
  }
}

/**
 * The export behind "EXPORT_NOTES". A user who asked for their notes must not
 * be left believing they have them, so a failure opens a dialog saying so.
 */
export function exportAllNotes(dispatch: (action: { type: 'SHOW_DIALOG'; name: string }) => unknown) {
  return (notes: ReadonlyMap<NoteId, NoteRecord>): void => {
    exportNotes(notes).catch(() => dispatch({ type: 'SHOW_DIALOG', name: EXPORT_FAILED_DIALOG }));
  };
}
