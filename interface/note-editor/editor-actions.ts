// Key bindings, actions and context menu of the note editor.
import type { CodeEditorInstance } from './CodeEditor';
import type { Monaco } from './monaco/monaco-setup';

// Defaults that make no sense in a notes editor, or that would open the
// component's own find widget: in-note search is the application's.
const REMOVED_DEFAULTS = [
  'editor.action.quickCommand',
  'editor.action.commentLine',
  'editor.action.transposeLetters',
  'expandLineSelection',
  'editor.action.gotoLine',
  'editor.action.changeAll',
  'actions.find',
  'actions.findWithSelection',
  'editor.action.addSelectionToNextFindMatch',
  'editor.action.nextMatchFindAction',
  'editor.action.selectHighlights',
];

let defaultsRemoved = false;

function removeDefaultKeys(monaco: Monaco): void {
  if (defaultsRemoved) return;
  defaultsRemoved = true;
  monaco.editor.addKeybindingRules(REMOVED_DEFAULTS.map((id) => ({ keybinding: 0, command: `-${id}` })));
}

export interface EditorActionHandlers {
  insertChecklist: () => void;
  cancelSelection: () => void;
  /** Tab: true when it was handled as list indentation. */
  indentList: () => boolean;
}

export function addEditorActions(editor: CodeEditorInstance, monaco: Monaco, handlers: EditorActionHandlers): void {
  removeDefaultKeys(monaco);
  const { KeyMod, KeyCode } = monaco;
  editor.createContextKey('allowBrowserKeybinding', true);
  const allowed = 'allowBrowserKeybinding';

  editor.addAction({
    id: 'context_undo',
    label: 'Undo',
    keybindings: [KeyMod.CtrlCmd | KeyCode.KeyZ],
    precondition: allowed,
    contextMenuGroupId: '1_modification',
    contextMenuOrder: 2,
    run: () => editor.trigger('context', 'undo', null),
  });
  editor.addAction({
    id: 'context_redo',
    label: 'Redo',
    keybindings: [KeyMod.WinCtrl | KeyCode.KeyY, KeyMod.CtrlCmd | KeyMod.Shift | KeyCode.KeyZ],
    precondition: allowed,
    contextMenuGroupId: '1_modification',
    contextMenuOrder: 3,
    run: () => editor.trigger('context', 'redo', null),
  });
  editor.addAction({
    id: 'cancel_selection',
    label: 'Cancel Selection',
    keybindings: [KeyCode.Escape],
    precondition: `${allowed} && !suggestWidgetVisible`,
    run: handlers.cancelSelection,
  });
  editor.addAction({
    id: 'select_all',
    label: 'Select All',
    keybindings: [KeyMod.CtrlCmd | KeyCode.KeyA],
    precondition: `${allowed} && editorTextFocus`,
    contextMenuGroupId: '9_cutcopypaste',
    contextMenuOrder: 4,
    run: () => {
      const model = editor.getModel();
      if (model) editor.setSelection(model.getFullModelRange());
    },
  });
  editor.addAction({
    id: 'insertChecklist',
    label: 'Insert Checklist',
    keybindings: [KeyMod.CtrlCmd | KeyMod.Shift | KeyCode.KeyC, KeyMod.WinCtrl | KeyMod.Shift | KeyCode.KeyC],
    precondition: `${allowed} && editorTextFocus`,
    contextMenuGroupId: '10_checklist',
    contextMenuOrder: 1,
    run: handlers.insertChecklist,
  });
  // Tab still accepts a completion while the suggestion list is open.
  editor.addCommand(
    KeyCode.Tab,
    () => {
      if (!handlers.indentList()) editor.trigger('keyboard', 'tab', null);
    },
    `${allowed} && !suggestWidgetVisible`,
  );
}
