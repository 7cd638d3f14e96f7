import { Dialog } from '../shell/Dialog';
import { useAppDispatch } from '../shell/store-hooks';
import { EXPORT_FAILED } from './export-notes';

export function ExportFailedDialog() {
  const dispatch = useAppDispatch();
  const close = () => dispatch({ type: 'CLOSE_DIALOG' });
  return (
    <Dialog className="export-failed" title="Export Failed" onDone={close}>
      <p role="alert">{EXPORT_FAILED} Nothing was saved; please try again.</p>
      <div className="export-failed__actions">
        <button type="button" className="button button-primary" onClick={close}>
          OK
        </button>
      </div>
    </Dialog>
  );
}
