// Icons of the note list rows and placeholders.
import { Icon } from '../shell/icons';
import type { SVGProps } from 'react';

type IconProps = SVGProps<SVGSVGElement>;

export const PinIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M9 4h6l-1 6 3 3v2H7v-2l3-3z" />
    <path d="M12 15v6" />
  </Icon>
);

export const SyncIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M20 12a8 8 0 0 1-14.3 4.9M4 12A8 8 0 0 1 18.3 7.1" />
    <path d="M18.5 3v4.3h-4.3M5.5 21v-4.3h4.3" />
  </Icon>
);

export const PublishedIcon = (p: IconProps) => (
  <Icon {...p}>
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18" />
  </Icon>
);

export const TagIcon = (p: IconProps) => (
  <Icon {...p}>
    <path d="M3 12V4h8l10 10-7 7z" />
    <circle cx="7.5" cy="8.5" r="1.2" />
  </Icon>
);
