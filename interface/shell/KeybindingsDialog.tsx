import { Fragment } from 'react';
import { Dialog } from './Dialog';
import { shortcutLabel } from './platform';
import { useAppDispatch } from './store-hooks';

const MOD = 'Mod';

const SECTIONS: ReadonlyArray<{ heading: string; rows: ReadonlyArray<[keys: string[], description: string]> }> = [
  {
    heading: 'View',
    rows: [
      [[MOD, '/'], 'Show keyboard shortcuts'],
      [[MOD, 'Shift', 'F'], 'Toggle focus mode'],
      [[MOD, 'Shift', 'S'], 'Focus search field'],
      [[MOD, 'G'], 'Jump to next match in note'],
      [[MOD, 'Shift', 'G'], 'Jump to previous match in note'],
    ],
  },
  {
    heading: 'Navigation',
    rows: [
      [[MOD, 'Shift', 'U'], 'Toggle tag list'],
      [[MOD, 'Shift', 'K'], 'Open note above current one'],
      [[MOD, 'Shift', 'J'], 'Open note below current one'],
      [[MOD, 'Shift', 'Y'], 'Toggle editing content/tags'],
      [[MOD, 'Shift', 'L'], 'Toggle note list (on narrow screens)'],
    ],
  },
  {
    heading: 'Note Editing',
    rows: [
      [[MOD, 'Shift', 'I'], 'Create new note'],
      [[MOD, 'Shift', 'P'], 'Toggle Markdown preview'],
      [[MOD, 'Shift', 'C'], 'Insert checklist item'],
    ],
  },
];

function Keys({ keys }: { keys: string[] }) {
  return (
    <span className="keybindings__keys">
      {keys.map((key, i) => (
        <Fragment key={i}>
          {i > 0 && ' + '}
          <kbd>{key === MOD ? shortcutLabel : key}</kbd>
        </Fragment>
      ))}
    </span>
  );
}

export function KeybindingsDialog() {
  const dispatch = useAppDispatch();
  return (
    <Dialog className="keybindings" title="Keyboard Shortcuts" onDone={() => dispatch({ type: 'CLOSE_DIALOG' })}>
      {SECTIONS.map(({ heading, rows }) => (
        <section key={heading} className="keybindings__section">
          <h3 className="keybindings__heading">{heading}</h3>
          <ul className="keybindings__list">
            {rows.map(([keys, description]) => (
              <li key={description} className="keybindings__row">
                <Keys keys={keys} /> - {description}
              </li>
            ))}
          </ul>
        </section>
      ))}
    </Dialog>
  );
}
