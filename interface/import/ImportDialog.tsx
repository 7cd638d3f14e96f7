import { useEffect, useReducer, useRef } from 'react';
import { Dialog } from '../shell/Dialog';
import { useAppDispatch } from '../shell/store-hooks';
import { dispatchNotes } from './add-notes';
import { importDialogReducer, initialImportDialog } from './dialog-state';
import { runImport } from './driver';
import { ImportDropzone } from './ImportDropzone';
import { ImportExecutor } from './ImportExecutor';
import './import.css';

// After an error the Close button appears a moment later, once the alert has been seen.
const FINISH_AFTER_ERROR_MS = 200;

export function ImportDialog() {
  const dispatch = useAppDispatch();
  const [state, update] = useReducer(importDialogReducer, initialImportDialog);
  const timers = useRef<Set<ReturnType<typeof setTimeout>>>(new Set());
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const close = () => dispatch({ type: 'CLOSE_DIALOG' });
  const start = () => {
    if (state.started || state.files.length === 0) return;
    update({ type: 'start' });
    void runImport(state.files, state.markdown, dispatchNotes(dispatch), {
      progress: (added, expected) => update({ type: 'progress', added, expected }),
      complete: (total) => update({ type: 'complete', total }),
      error: (message) => {
        update({ type: 'error', message });
        const timer = setTimeout(() => update({ type: 'finish' }), FINISH_AFTER_ERROR_MS);
        timers.current.add(timer);
      },
    });
  };

  return (
    <Dialog className="import" title="Import Notes" onDone={state.started ? undefined : close}>
      {state.files.length === 0 && (
        <p className="import__intro">
          Select the notes you'd like to import.
          <br />
          Accepted file formats: Quillet (JSON, ZIP) and Text (TXT, MD).
        </p>
      )}
      <ImportDropzone
        files={state.files}
        messages={state.dropMessages}
        disabled={state.started}
        onDrop={(files) => update({ type: 'drop', files })}
      />
      {state.files.length > 0 && (
        <ImportExecutor state={state} onMarkdown={(on) => update({ type: 'markdown', on })} onStart={start} onClose={close} />
      )}
    </Dialog>
  );
}
