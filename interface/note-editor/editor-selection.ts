// The editor's selection as the state keeps it: display offsets and a direction.
import type { IRange, Selection } from 'monaco-editor/editor/editor.api.js';
import type { EditorSelection } from '../core/types';
import type { CodeEditorInstance } from './CodeEditor';
import type { Monaco } from './monaco/monaco-setup';

export function selectionTriple(editor: CodeEditorInstance, selection: Selection, monaco: Monaco): EditorSelection {
  const model = editor.getModel()!;
  return [
    model.getOffsetAt(selection.getStartPosition()),
    model.getOffsetAt(selection.getEndPosition()),
    selection.getDirection() === monaco.SelectionDirection.RTL ? 'RTL' : 'LTR',
  ];
}

export function sameSelection(a: EditorSelection, b: EditorSelection): boolean {
  return a[0] === b[0] && a[1] === b[1] && a[2] === b[2];
}

export function applySelection(editor: CodeEditorInstance, [start, end, direction]: EditorSelection, monaco: Monaco): void {
  const model = editor.getModel();
  if (!model) return;
  const from = model.getPositionAt(start);
  const to = model.getPositionAt(end);
  const rtl = direction === 'RTL' ? monaco.SelectionDirection.RTL : monaco.SelectionDirection.LTR;
  editor.setSelection(monaco.Selection.createWithDirection(from.lineNumber, from.column, to.lineNumber, to.column, rtl));
}

interface MouseTargetLike {
  type: number;
  range: IRange | null;
}

/** Offset of the task box under the pointer, or null when the pointer is not on exactly one. */
export function taskOffsetUnder(editor: CodeEditorInstance, target: MouseTargetLike, monaco: Monaco, isTask: (c: string) => boolean): number | null {
  const model = editor.getModel();
  const range = target.range;
  if (!model || target.type !== monaco.editor.MouseTargetType.CONTENT_TEXT || !range) return null;
  if (range.startLineNumber !== range.endLineNumber || range.endColumn !== range.startColumn + 1) return null;
  if (!isTask(model.getValueInRange(range))) return null;
  return model.getOffsetAt({ lineNumber: range.startLineNumber, column: range.startColumn });
}
