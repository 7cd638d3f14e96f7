import { ToggleSwitch } from '../shell/ToggleSwitch';
import { importStatusText, type ImportDialogState } from './dialog-state';

interface Props {
  state: ImportDialogState;
  onMarkdown: (on: boolean) => void;
  onStart: () => void;
  onClose: () => void;
}

/** Options, errors, progress and the Import / Close button, once files are accepted. */
export function ImportExecutor({ state, onMarkdown, onStart, onClose }: Props) {
  const { started, done, errors, total, added, expected } = state;
  const finished = total !== null;
  return (
    <div className="import-executor">
      <section className="import-executor__options">
        <h3 className="import-executor__heading">Options</h3>
        <label className="import-executor__option">
          <span>Enable Markdown on all notes</span>
          <ToggleSwitch checked={state.markdown} disabled={started} onChange={onMarkdown} />
        </label>
      </section>
      {errors.length > 0 && (
        <div className="import-executor__error" role="alert">
          {errors.map((message, i) => (
            <p key={i}>{message}</p>
          ))}
        </div>
      )}
      {started && errors.length === 0 && (
        <div className="import-executor__progress">
          <progress className="import-executor__bar" max={1} value={finished ? 1 : expected > 0 ? added / expected : 0} />
          <p className="import-executor__status" role="status" aria-live="polite">
            {importStatusText(state)}
          </p>
        </div>
      )}
      <div className="import-executor__actions">
        {done ? (
          <button type="button" className="button button-primary" onClick={onClose}>
            Close
          </button>
        ) : (
          <button type="button" className="button button-primary" disabled={started} onClick={onStart}>
            Import
          </button>
        )}
      </div>
    </div>
  );
}
