import type { ReactNode } from 'react';
import { ToggleSwitch } from '../ToggleSwitch';

export const fieldId = (group: string, choice?: string) => (choice === undefined ? `settings-field-${group}` : `settings-field-${group}-${choice}`);

export function SettingsGroup({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="settings-group">
      {title !== undefined && <h3 className="settings-group__heading">{title}</h3>}
      <div className="settings-group__rows">{children}</div>
    </section>
  );
}

interface RadioProps {
  slug: string;
  title: string;
  options: ReadonlyArray<{ title: string; value: string }>;
  value: string;
  onChange: (value: string) => void;
}

/** A group of rows, one per choice, each a label around its round mark. */
export function RadioGroup({ slug, title, options, value, onChange }: RadioProps) {
  return (
    <SettingsGroup title={title}>
      <div role="radiogroup" aria-label={title}>
        {options.map((option) => (
          <label key={option.value} className="settings-row" htmlFor={fieldId(slug, option.value)}>
            <span className="settings-row__title">{option.title}</span>
            <input
              id={fieldId(slug, option.value)}
              className="settings-radio"
              type="radio"
              name={slug}
              value={option.value}
              checked={option.value === value}
              onChange={() => onChange(option.value)}
            />
          </label>
        ))}
      </div>
    </SettingsGroup>
  );
}

interface SwitchRowProps {
  group: string;
  slug: string;
  title: string;
  checked: boolean;
  onChange: () => void;
}

export function SwitchRow({ group, slug, title, checked, onChange }: SwitchRowProps) {
  return (
    <label className="settings-row" htmlFor={fieldId(group, slug)}>
      <span className="settings-row__title">{title}</span>
      <ToggleSwitch id={fieldId(group, slug)} checked={checked} onChange={onChange} />
    </label>
  );
}
