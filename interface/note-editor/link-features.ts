// Note links in the editor: the links themselves, following them, and the
// completion of note titles after "[".
import type { IDisposable, languages } from 'monaco-editor/editor/editor.api.js';
import { getTitleAndPreview } from '../core/derived-text';
import type { NoteId, NoteRecord } from '../core/types';
import type { Monaco } from './monaco/monaco-setup';
import { completionQueryOf, noteIdOfLink, noteLinkPattern, noteLinkText } from './note-links';

export interface LinkFeatureContext {
  noteId: NoteId;
  noteExists: (id: NoteId) => boolean;
  openNote: (id: NoteId) => void;
  /** Notes whose titles match the typed text, best first, this note excluded. */
  findNotes: (query: string, excludeId: NoteId) => ReadonlyArray<{ noteId: NoteId; note: NoteRecord }>;
}

export function registerNoteLinks(monaco: Monaco, context: LinkFeatureContext): IDisposable {
  // The component hands the provider's own link objects back when one is followed.
  const linkTargets = new WeakMap<languages.ILink, string>();
  const links = monaco.languages.registerLinkProvider('plaintext', {
    provideLinks(model) {
      const found: languages.ILink[] = [];
      for (const match of model.getValue().matchAll(noteLinkPattern())) {
        const start = model.getPositionAt(match.index);
        const end = model.getPositionAt(match.index + match[0].length);
        const link = { range: monaco.Range.fromPositions(start, end) };
        linkTargets.set(link, match[0]);
        found.push(link);
      }
      return { links: found };
    },
    resolveLink(link) {
      const id = noteIdOfLink(linkTargets.get(link) ?? '');
      if (id !== null && context.noteExists(id)) context.openNote(id);
      // Nothing outside the application opens for a note link.
      return { range: link.range, url: '#' };
    },
  });

  const completion = monaco.languages.registerCompletionItemProvider('plaintext', {
    triggerCharacters: ['['],
    provideCompletionItems(model, position) {
      const lineBefore = model.getLineContent(position.lineNumber).slice(0, position.column - 1);
      const { query, bracketColumn } = completionQueryOf(lineBefore);
      const startColumn = bracketColumn === null ? position.column : bracketColumn + 1;
      const range = new monaco.Range(position.lineNumber, startColumn, position.lineNumber, position.column);
      const typed = model.getValueInRange(range);
      const suggestions = context
        .findNotes(query, context.noteId)
        .filter(({ noteId }) => context.noteExists(noteId))
        .map(({ noteId, note }, index) => {
          const title = getTitleAndPreview(note).title;
          return {
            label: title,
            kind: note.systemTags.includes('pinned')
              ? monaco.languages.CompletionItemKind.Snippet
              : monaco.languages.CompletionItemKind.File,
            documentation: note.content,
            insertText: noteLinkText(title, noteId),
            // The search has already chosen; the list must not filter again.
            filterText: typed,
            sortText: String(index),
            range,
          };
        });
      return { suggestions, incomplete: true };
    },
  });

  return {
    dispose() {
      links.dispose();
      completion.dispose();
    },
  };
}
