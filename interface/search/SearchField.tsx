import './search.css';
import { useEffect, useRef } from 'react';
import { registerSearchField } from '../core/middleware/search-field';
import { CloseIcon } from '../shell/icons';
import { useAppDispatch, useAppSelector } from '../shell/store-hooks';
import { SearchIcon } from './icons';

/** The search text at the top of the note list; every change searches at once. */
export function SearchField() {
  const dispatch = useAppDispatch();
  const searchQuery = useAppSelector((state) => state.ui.searchQuery);
  const input = useRef<HTMLInputElement>(null);
  // Whether the text was empty when Escape went down: the window's own
  // Escape handling may have cleared it before the key comes back up.
  const emptyOnEscape = useRef(false);

  useEffect(
    () =>
      registerSearchField({
        focus(selectAll) {
          input.current?.focus();
          if (selectAll) input.current?.select();
        },
      }),
    [],
  );

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const field = input.current;
      if (event.key === 'Escape' && field && event.target === field) emptyOnEscape.current = field.value === '';
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, []);

  const clear = () => dispatch({ type: 'SEARCH', searchQuery: '' });

  return (
    <div className="search-field">
      <button
        type="button"
        className="icon-button search-field__focus"
        aria-label="Focus search field"
        onClick={() => dispatch({ type: 'FOCUS_SEARCH_FIELD' })}
      >
        <SearchIcon width={20} height={20} />
      </button>
      <input
        ref={input}
        type="search"
        className="search-field__input"
        aria-label="Search all notes and tags"
        placeholder="Search all notes and tags"
        spellCheck={false}
        value={searchQuery}
        onChange={(event) => dispatch({ type: 'SEARCH', searchQuery: event.target.value })}
        onKeyUp={(event) => {
          if (event.key !== 'Escape') return;
          // Escape in an empty field leaves it (searching would only bring the focus back).
          if (emptyOnEscape.current) input.current?.blur();
          else clear();
          emptyOnEscape.current = false;
        }}
      />
      {searchQuery !== '' && (
        <button type="button" className="icon-button search-field__clear" aria-label="Clear search" onClick={clear}>
          <CloseIcon width={18} height={18} />
        </button>
      )}
    </div>
  );
}
