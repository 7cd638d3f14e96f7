import { useEffect, useState } from 'react';
import { AppLogo } from './icons';

const SHOW_AFTER_MS = 1000;

/** Stands where a lazily loaded part of the layout will appear; shows itself only if the wait is long. */
export function LayoutPlaceholder() {
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setVisible(true), SHOW_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);
  return (
    <div className={`app-layout__placeholder${visible ? ' is-visible' : ''}`} aria-hidden="true">
      {visible && <AppLogo width={96} height={96} />}
    </div>
  );
}
