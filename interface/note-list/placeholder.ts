// What the list shows when it has no rows at all.
import type { Collection } from '../core/types';

export type PlaceholderIcon = 'tag' | 'trash' | 'untagged' | 'notes' | null;

export interface Placeholder {
  icon: PlaceholderIcon;
  message: string;
  /** The button's text, and the note it creates (empty: a note without content). */
  button: { label: string; content: string | null } | null;
}

export function placeholderFor(searchQuery: string, collection: Collection): Placeholder {
  if (searchQuery !== '') {
    return { icon: null, message: 'No Results', button: { label: `Create a new note titled "${searchQuery}"`, content: searchQuery } };
  }
  switch (collection.type) {
    case 'tag':
      return { icon: 'tag', message: `No notes tagged "${collection.tagName}"`, button: null };
    case 'trash':
      return { icon: 'trash', message: 'Your trash is empty', button: null };
    case 'untagged':
      return { icon: 'untagged', message: 'No untagged notes', button: null };
    default:
      return { icon: 'notes', message: '', button: { label: 'Create your first note', content: null } };
  }
}
