// Copies leave the page with task boxes written as Markdown tasks, so a
// checklist pasted elsewhere reads "- [ ]" and "- [x]".
import { toStoredForm } from '../core/display-form';

const TASK = /[\uE000\uE001]/;

export function copyInStoredForm(event: ClipboardEvent): void {
  const data = event.clipboardData;
  if (!data) return;
  const copied = data.getData('text/plain');
  if (copied !== '') {
    if (TASK.test(copied)) data.setData('text/plain', toStoredForm(copied));
    return;
  }
  // Nobody has filled the clipboard yet: the engine copies the page selection.
  const selected = window.getSelection()?.toString() ?? '';
  if (!TASK.test(selected)) return;
  data.setData('text/plain', toStoredForm(selected));
  event.preventDefault();
}

/** The platform's own Undo and Redo commands act on the editor's history. */
export function replayPlatformUndo(event: InputEvent, run: (command: 'undo' | 'redo') => void): void {
  if (event.inputType !== 'historyUndo' && event.inputType !== 'historyRedo') return;
  event.stopPropagation();
  event.preventDefault();
  run(event.inputType === 'historyUndo' ? 'undo' : 'redo');
}
