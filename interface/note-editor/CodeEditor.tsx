// A thin wrapper over the code editor. A new `value` that differs from the
// editor's text replaces it as one undoable step without calling `onChange`;
// every other change (typing, paste, the application's own edits) does.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type * as Monaco from 'monaco-editor/editor/editor.api.js';
import { loadedMonaco, loadMonaco } from './monaco/load-monaco';
import type { Monaco as MonacoApi } from './monaco/monaco-setup';
import { minimalReplacement } from './text-replacement';

export type CodeEditorInstance = Monaco.editor.IStandaloneCodeEditor;
export type ContentChange = Monaco.editor.IModelContentChangedEvent;

interface Props {
  value: string;
  theme: string;
  options: Monaco.editor.IStandaloneEditorConstructionOptions;
  onChange: (text: string, event: ContentChange) => void;
  /** Runs once the editor exists; the returned function runs before it is disposed. */
  onMount: (editor: CodeEditorInstance, monaco: MonacoApi) => (() => void) | void;
}

function useMonaco(): MonacoApi | null {
  const [monaco, setMonaco] = useState(loadedMonaco);
  useEffect(() => {
    if (monaco) return;
    let live = true;
    loadMonaco().then((m) => live && setMonaco(m));
    return () => {
      live = false;
    };
  }, [monaco]);
  return monaco;
}

export function CodeEditor({ value, theme, options, onChange, onMount }: Props) {
  const monaco = useMonaco();
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<CodeEditorInstance | null>(null);
  const replacing = useRef(false);
  // The editor's text as last reported or set: a `value` equal to it needs no comparison.
  const known = useRef<string | null>(null);
  const latest = useRef({ value, theme, options, onChange, onMount });
  latest.current = { value, theme, options, onChange, onMount };

  useLayoutEffect(() => {
    if (!monaco || !host.current) return;
    const { value: initial, theme: initialTheme, options: initialOptions } = latest.current;
    monaco.editor.setTheme(initialTheme);
    const editor = monaco.editor.create(host.current, { ...initialOptions, value: initial, theme: initialTheme });
    editorRef.current = editor;
    known.current = initial;
    const changes = editor.onDidChangeModelContent((event) => {
      if (replacing.current) return;
      const text = editor.getValue();
      known.current = text;
      latest.current.onChange(text, event);
    });
    const unmount = latest.current.onMount(editor, monaco);
    return () => {
      unmount?.();
      changes.dispose();
      const model = editor.getModel();
      editor.dispose();
      model?.dispose();
      editorRef.current = null;
    };
  }, [monaco]);

  useLayoutEffect(() => {
    const editor = editorRef.current;
    const model = editor?.getModel();
    if (!editor || !model || value === known.current) return;
    const replacement = minimalReplacement(model.getValue(), value);
    known.current = value;
    if (!replacement) return;
    const range = monaco!.Range.fromPositions(model.getPositionAt(replacement.start), model.getPositionAt(replacement.end));
    replacing.current = true;
    try {
      editor.pushUndoStop();
      editor.executeEdits('replace', [{ range, text: replacement.text }]);
      editor.pushUndoStop();
    } finally {
      replacing.current = false;
    }
  }, [value, monaco]);

  useEffect(() => {
    if (monaco) monaco.editor.setTheme(theme);
  }, [monaco, theme]);

  useEffect(() => {
    editorRef.current?.updateOptions(options);
  }, [options]);

  return <div className="note-content-editor" ref={host} />;
}
