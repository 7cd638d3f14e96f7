// The editor side of checklists and lists: applies the rules of
// list-rules.ts and checklist.ts as edits of the code editor.
import type { CodeEditorInstance, ContentChange } from './CodeEditor';
import { toggleLineTask } from './checklist';
import { listContinuation, tabIndentsLines } from './list-rules';
import type { Monaco } from './monaco/monaco-setup';

/** Flips every selected line between task and plain line, each on its own. */
export function insertChecklist(editor: CodeEditorInstance, monaco: Monaco): void {
  const model = editor.getModel();
  const selection = editor.getSelection();
  if (!model || !selection) return;
  const edits = [];
  for (let line = selection.startLineNumber; line <= selection.endLineNumber; line++) {
    const edit = toggleLineTask(model.getLineContent(line));
    const column = edit.column + 1;
    edits.push({
      range: new monaco.Range(line, column, line, column + edit.deleteCount),
      text: edit.insert,
      forceMoveMarkers: edit.insert !== '',
    });
  }
  editor.pushUndoStop();
  editor.executeEdits('insertOrRemoveCheckboxes', edits);
  editor.pushUndoStop();
}

/**
 * Continues or ends a list after Enter. Runs inside the change handling, so
 * the caret is placed once that handling is over.
 */
export function continueList(editor: CodeEditorInstance, monaco: Monaco, event: ContentChange): void {
  const model = editor.getModel();
  if (!model || event.isUndoing || event.isRedoing) return;
  const lineCount = model.getLineCount();
  const next = listContinuation(
    event.changes.map((c) => ({ startLine: c.range.startLineNumber, endLine: c.range.endLineNumber, text: c.text })),
    (line) => (line >= 1 && line <= lineCount ? model.getLineContent(line) : null),
  );
  if (!next) return;
  if (next.kind === 'end-list') {
    const r = next.line;
    queueMicrotask(() => {
      if (editor.getModel() !== model || r + 1 > model.getLineCount()) return;
      const range = new monaco.Range(r, 1, r + 1, model.getLineMaxColumn(r + 1));
      editor.executeEdits('autolist', [{ range, text: '' }]);
      editor.setPosition({ lineNumber: r, column: 1 });
    });
    return;
  }
  const line = next.line;
  editor.executeEdits('autolist', [{ range: new monaco.Range(line, 1, line, model.getLineMaxColumn(line)), text: next.prefix }]);
  queueMicrotask(() => {
    if (editor.getModel() === model) editor.setPosition({ lineNumber: line, column: next.prefix.length + 1 });
  });
}

/** Tab on a list item indents the selected lines; anywhere else it is not handled here. */
export function indentList(editor: CodeEditorInstance): boolean {
  const model = editor.getModel();
  const position = editor.getPosition();
  if (!model || !position || !tabIndentsLines(model.getLineContent(position.lineNumber))) return false;
  editor.trigger('keyboard', 'editor.action.indentLines', null);
  return true;
}
