// Which background worker the code editor gets for a language label. Notes are
// plain text, so only the generic editor worker runs in practice.
export type WorkerKind = 'json' | 'css' | 'html' | 'typescript' | 'editor';

export function workerKindFor(label: string): WorkerKind {
  switch (label) {
    case 'json':
      return 'json';
    case 'css':
    case 'scss':
    case 'less':
      return 'css';
    case 'html':
    case 'handlebars':
      return 'html';
    case 'typescript':
    case 'javascript':
      return 'typescript';
    default:
      return 'editor';
  }
}
