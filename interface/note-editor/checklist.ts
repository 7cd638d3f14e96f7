// Task boxes in display text: flipping a line between task and non-task, and
// ticking the box under the pointer.
import { DONE_TASK, OPEN_TASK } from '../core/display-form';

// indent, then an optional bullet with its whitespace, then an optional box
// with its whitespace (or the end of the line, where a box may stand alone).
const LINE_START = /^(\s*)(?:[-+*\u2022](?:\s+|$))?/;
const TASK_PART = /^[\uE000\uE001](?:\s+|$)/;

/** One line's edit: at `column` (0-based), delete `deleteCount` and insert `insert`. */
export interface LineEdit {
  column: number;
  deleteCount: number;
  insert: string;
}

export function toggleLineTask(line: string): LineEdit {
  const column = LINE_START.exec(line)![0].length;
  const task = TASK_PART.exec(line.slice(column));
  if (task) return { column, deleteCount: task[0].length, insert: '' };
  return { column, deleteCount: 0, insert: `${OPEN_TASK} ` };
}

/** The text with the box at `offset` ticked or unticked, or null when no box stands there. */
export function toggleTaskAt(text: string, offset: number): string | null {
  const c = text.charAt(offset);
  if (c !== OPEN_TASK && c !== DONE_TASK) return null;
  return text.slice(0, offset) + (c === OPEN_TASK ? DONE_TASK : OPEN_TASK) + text.slice(offset + 1);
}

export function isTaskCharacter(c: string): boolean {
  return c === OPEN_TASK || c === DONE_TASK;
}
