import { useEffect, useRef, useState } from 'react';
import { ProgressRing } from './icons';

const COPIED_FOR_MS = 4000;

interface Props {
  published: boolean;
  /** The public address once the server has given the note one. */
  address: string | null;
}

/** "Copy Link": a button once there is an address, greyed text (with a spinner while waiting) otherwise. */
export function CopyLinkButton({ published, address }: Props) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  if (!published || address === null) {
    return (
      <div className="note-actions__item is-disabled" aria-disabled="true">
        <span>Copy Link</span>
        {published && <ProgressRing size={16} stroke={5} />}
      </div>
    );
  }

  const copy = () => {
    navigator.clipboard.writeText(address).then(
      () => {
        setCopied(true);
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_FOR_MS);
      },
      () => {
        // The label simply stays as it is.
      },
    );
  };
  return (
    <button type="button" className="note-actions__item note-actions__button" onClick={copy}>
      {copied ? 'Copied!' : 'Copy Link'}
    </button>
  );
}
