import { useAppDispatch, useAppSelector } from '../shell/store-hooks';
import { ChevronRightIcon } from './icons';
import { matchCountText, nextMatchIndex, previousMatchIndex } from './in-note';

/** Counts the search's matches in the opened note and steps through them. */
export function SearchResultsBar() {
  const dispatch = useAppDispatch();
  const searchQuery = useAppSelector((state) => state.ui.searchQuery);
  const count = useAppSelector((state) => state.ui.numberOfMatchesInNote);
  const selected = useAppSelector((state) => state.ui.selectedSearchMatchIndex);
  if (searchQuery === '' || count === null || count < 1) return null;

  const select = (index: number | null) => dispatch({ type: 'STORE_SEARCH_SELECTION', index });
  const single = count <= 1;
  return (
    <div className="search-results">
      <span className="search-results__count" role="status">
        {matchCountText(count, selected)}
      </span>
      <button
        type="button"
        className="icon-button search-results__prev"
        title="Prev"
        aria-label="Prev"
        disabled={single}
        onClick={() => select(previousMatchIndex(count, selected))}
      >
        <ChevronRightIcon width={20} height={20} />
      </button>
      <button
        type="button"
        className="icon-button search-results__next"
        title="Next"
        aria-label="Next"
        disabled={single}
        onClick={() => select(nextMatchIndex(count, selected))}
      >
        <ChevronRightIcon width={20} height={20} />
      </button>
    </div>
  );
}
