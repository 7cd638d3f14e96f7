// Icons of the note toolbar and its panels.
import { Icon, type IconProps } from '../shell/icons';

export const PreviewIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
    <circle cx="12" cy="12" r="3" />
  </Icon>
);

export const PreviewOffIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M9.9 5.2A10 10 0 0 1 12 5c6.4 0 10 7 10 7a17 17 0 0 1-2.7 3.6M6.6 6.6A17 17 0 0 0 2 12s3.6 7 10 7a9.7 9.7 0 0 0 5.4-1.6" />
    <path d="M9.9 9.9a3 3 0 0 0 4.2 4.2M3 3l18 18" />
  </Icon>
);

export const ChecklistIcon = (p: IconProps) => (
  <Icon {...p}>
    <rect x="3" y="4" width="6" height="6" rx="1" />
    <path d="M4.5 16.5 6 18l3-3.5M13 7h8M13 16h8" />
  </Icon>
);

export const ActionsIcon = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="5" cy="12" r="1" />
    <circle cx="12" cy="12" r="1" />
    <circle cx="19" cy="12" r="1" />
  </Icon>
);

export const BackIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M15 5l-7 7 7 7" />
  </Icon>
);

export const FocusModeIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5" />
  </Icon>
);

export const BoxIcon = (p: IconProps) => (
  <Icon width={18} height={18} {...p}>
    <rect x="3.5" y="3.5" width="17" height="17" rx="3" />
  </Icon>
);

export const TickedBoxIcon = (p: IconProps) => (
  <Icon width={18} height={18} {...p}>
    <rect x="3.5" y="3.5" width="17" height="17" rx="3" fill="currentColor" />
    <path d="M7.5 12.5l3 3 6-7" stroke="var(--background-color)" strokeWidth="2.25" />
  </Icon>
);

export const HelpIcon = (p: IconProps) => (
  <Icon width={18} height={18} {...p}>
    <circle cx="12" cy="12" r="9" />
    <path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .8-1 1.5v.7M12 17h.01" />
  </Icon>
);

/** A small turning ring for work that waits on the server. */
export function ProgressRing({ size = 16, stroke = 5 }: { size?: number; stroke?: number }) {
  const radius = (40 - stroke) / 2;
  return (
    <svg className="progress-ring" width={size} height={size} viewBox="0 0 40 40" role="progressbar" aria-label="Waiting for the server">
      <circle cx="20" cy="20" r={radius} fill="none" stroke="currentColor" strokeWidth={stroke} strokeDasharray={`${radius * 4} ${radius * 8}`} strokeLinecap="round" />
    </svg>
  );
}
