// Highlights of the search text's terms inside the open note, and the one
// selected match among them.
import type { editor as MonacoEditor, IRange } from 'monaco-editor/editor/editor.api.js';
import type { CodeEditorInstance } from './CodeEditor';
import type { Monaco } from './monaco/monaco-setup';

const RULER_COLOUR = '#3361cc';

export class SearchHighlights {
  private matches: IRange[] = [];
  private readonly all: MonacoEditor.IEditorDecorationsCollection;
  private readonly selected: MonacoEditor.IEditorDecorationsCollection;

  constructor(
    private readonly editor: CodeEditorInstance,
    private readonly monaco: Monaco,
  ) {
    this.all = editor.createDecorationsCollection();
    this.selected = editor.createDecorationsCollection();
  }

  /** Finds every match, all of the first term before those of the second; returns their number. */
  recompute(terms: readonly string[]): number {
    // Typing without a search has nothing to find and nothing to take away.
    if (terms.length === 0 && this.matches.length === 0) return 0;
    const model = this.editor.getModel();
    this.matches = [];
    if (model) {
      for (const term of terms) {
        for (const found of model.findMatches(term, false, false, false, null, false)) this.matches.push(found.range);
      }
    }
    this.all.set(this.matches.map((range) => this.decoration(range, 'search-decoration', false)));
    this.selected.clear();
    return this.matches.length;
  }

  get count(): number {
    return this.matches.length;
  }

  /** Selects match `index`, puts it in the middle of the view and marks it. */
  select(index: number | null): void {
    this.selected.clear();
    if (index === null || this.matches.length === 0) return;
    const range = this.matches[index];
    if (!range) return;
    this.editor.setSelection(range);
    this.editor.revealLineInCenter(range.startLineNumber, this.monaco.editor.ScrollType.Smooth);
    this.selected.set([this.decoration(range, 'selected-search', true)]);
  }

  private decoration(range: IRange, className: string, onTop: boolean): MonacoEditor.IModelDeltaDecoration {
    return {
      range,
      options: {
        inlineClassName: className,
        zIndex: onTop ? 10 : 0,
        overviewRuler: { color: RULER_COLOUR, position: this.monaco.editor.OverviewRulerLane.Full },
      },
    };
  }
}
