import { ChevronRightIcon } from '../icons';
import { useAppDispatch, useAppSelector } from '../store-hooks';
import { SettingsGroup, SwitchRow } from './SettingsGroup';

export function ToolsTab() {
  const dispatch = useAppDispatch();
  const keyboardShortcuts = useAppSelector((state) => state.settings.keyboardShortcuts);
  return (
    <>
      <SettingsGroup title="Tools">
        <button type="button" className="settings-row settings-row--button" onClick={() => dispatch({ type: 'SHOW_DIALOG', name: 'IMPORT' })}>
          <span className="settings-row__title">Import Notes</span>
          <ChevronRightIcon className="settings-row__chevron" />
        </button>
        <button type="button" className="settings-row settings-row--button" onClick={() => dispatch({ type: 'EXPORT_NOTES' })}>
          <span className="settings-row__title">Export Notes</span>
          <ChevronRightIcon className="settings-row__chevron" />
        </button>
      </SettingsGroup>
      <SettingsGroup>
        <SwitchRow
          group="tools"
          slug="keyboardShortcuts"
          title="Keyboard Shortcuts"
          checked={keyboardShortcuts}
          onChange={() => dispatch({ type: 'KEYBOARD_SHORTCUTS_TOGGLE' })}
        />
      </SettingsGroup>
    </>
  );
}
