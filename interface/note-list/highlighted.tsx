import { memo } from 'react';
import { highlight } from './row-text';

/** Text with the search terms wrapped in `search-match`. */
export const Highlighted = memo(function Highlighted({ text, terms }: { text: string; terms: readonly string[] }) {
  if (terms.length === 0) return <>{text}</>;
  return (
    <>
      {highlight(text, terms).map((segment, i) =>
        segment.match ? (
          <span key={i} className="search-match">
            {segment.text}
          </span>
        ) : (
          segment.text
        ),
      )}
    </>
  );
});
