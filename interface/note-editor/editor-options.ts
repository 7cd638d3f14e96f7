// The option set that turns the code editor into a quiet prose editor.
import type * as Monaco from 'monaco-editor/editor/editor.api.js';
import type { LineLength } from '../core/types';

export const NOTE_FONT_FAMILY = [
  'Quillet Tasks',
  '-apple-system',
  'BlinkMacSystemFont',
  'Segoe UI',
  'Roboto',
  'Oxygen-Sans',
  'Ubuntu',
  'Cantarell',
  'Helvetica Neue',
  'sans-serif',
]
  .map((name) => (name.includes(' ') ? `'${name}'` : name))
  .join(', ');

const FULL_WIDTH_MARGIN = 25;
const TEXT_COLUMN = 768;

/** Left decoration width and the width reserved for the scrollbar on the right. */
export function sideMargin(lineLength: LineLength, shellWidth: number | null): number {
  if (lineLength === 'full' || shellWidth === null) return FULL_WIDTH_MARGIN;
  return shellWidth <= 1072 ? shellWidth * 0.1 : (shellWidth - TEXT_COLUMN) / 2;
}

export function editorOptions(margin: number): Monaco.editor.IStandaloneEditorConstructionOptions {
  return {
    language: 'plaintext',
    fontFamily: NOTE_FONT_FAMILY,
    fontSize: 16,
    lineHeight: 24,
    lineNumbers: 'off',
    lineDecorationsWidth: margin,
    padding: { top: 40, bottom: 0 },
    wordWrap: 'bounded',
    wordWrapColumn: 400,
    wrappingIndent: 'none',
    wrappingStrategy: 'advanced',
    automaticLayout: true,
    autoClosingBrackets: 'never',
    autoClosingQuotes: 'never',
    autoSurround: 'never',
    autoIndent: 'keep',
    matchBrackets: 'never',
    bracketPairColorization: { enabled: false },
    guides: { indentation: false, highlightActiveIndentation: false, bracketPairs: false },
    folding: false,
    showFoldingControls: 'never',
    codeLens: false,
    minimap: { enabled: false },
    stickyScroll: { enabled: false },
    scrollbar: {
      horizontal: 'hidden',
      useShadows: false,
      verticalScrollbarSize: margin,
    },
    scrollBeyondLastLine: false,
    overviewRulerBorder: false,
    hideCursorInOverviewRuler: true,
    renderLineHighlight: 'none',
    renderWhitespace: 'none',
    renderControlCharacters: false,
    occurrencesHighlight: 'off',
    selectionHighlight: false,
    multiCursorLimit: 1,
    links: true,
    quickSuggestions: false,
    suggestOnTriggerCharacters: true,
    pasteAs: { enabled: false },
    unicodeHighlight: { ambiguousCharacters: false, invisibleCharacters: false },
    unusualLineTerminators: 'auto',
  };
}
