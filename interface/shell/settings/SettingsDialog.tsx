import { Tab, TabList, TabPanel, Tabs } from 'react-tabs';
import { Dialog } from '../Dialog';
import { useAppDispatch } from '../store-hooks';
import { AccountTab } from './AccountTab';
import { DisplayTab } from './DisplayTab';
import { ToolsTab } from './ToolsTab';
import './settings.css';

const TABS = [
  ['account', AccountTab],
  ['display', DisplayTab],
  ['tools', ToolsTab],
] as const;

export function SettingsDialog() {
  const dispatch = useAppDispatch();
  return (
    <Dialog className="settings" title="Settings" onDone={() => dispatch({ type: 'CLOSE_DIALOG' })}>
      <Tabs className="settings-tabs" selectedTabClassName="is-selected" selectedTabPanelClassName="is-selected">
        <TabList className="settings-tabs__list">
          {TABS.map(([name]) => (
            <Tab key={name} className="settings-tabs__tab">
              {name}
            </Tab>
          ))}
        </TabList>
        {TABS.map(([name, Content]) => (
          <TabPanel key={name} className="settings-tabs__panel">
            <div className="settings-tabs__column">
              <Content />
            </div>
          </TabPanel>
        ))}
      </Tabs>
    </Dialog>
  );
}
