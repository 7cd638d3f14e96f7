import { AppLogo } from '../shell/icons';

/** What the note column shows with no note open. */
export function NotePlaceholder() {
  return (
    <div className="note-detail-placeholder">
      <AppLogo width={140} height={140} />
    </div>
  );
}
