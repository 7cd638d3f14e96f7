import './toggle-switch.css';

interface Props {
  id?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}

/** An on/off choice drawn as a small sliding switch; a checkbox underneath, so labels and keys work. */
export function ToggleSwitch({ id, checked, disabled = false, onChange }: Props) {
  return (
    <input
      id={id}
      type="checkbox"
      role="switch"
      className="toggle-switch"
      checked={checked}
      aria-checked={checked}
      disabled={disabled}
      onChange={(event) => onChange(event.target.checked)}
    />
  );
}
