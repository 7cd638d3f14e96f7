import { useAppDispatch, useAppSelector } from '../shell/store-hooks';
import { UNTAGGED } from './query';
import { applySuggestion } from './suggestions';

/** Tags matching the last word of the search, shown above the notes while searching. */
export function TagSuggestions() {
  const dispatch = useAppDispatch();
  const hashes = useAppSelector((state) => state.ui.tagSuggestions);
  const tags = useAppSelector((state) => state.data.tags);
  const searchQuery = useAppSelector((state) => state.ui.searchQuery);
  if (hashes.length === 0) return null;

  const names = hashes.flatMap((hash) => {
    const tag = tags.get(hash);
    if (tag) return [{ hash, name: String(tag.name) }];
    return hash === UNTAGGED ? [{ hash, name: UNTAGGED }] : [];
  });
  return (
    <div className="tag-suggestions">
      <div role="row" className="note-list-header">
        <span role="columnheader">Search by Tag</span>
      </div>
      {names.map(({ hash, name }) => (
        <div role="row" key={hash} className="tag-suggestion-row">
          <div role="cell" className="tag-suggestion-cell">
            <button
              type="button"
              className="tag-suggestion"
              title={name}
              onClick={() => dispatch({ type: 'SEARCH', searchQuery: applySuggestion(searchQuery, name) })}
            >
              tag:{name}
            </button>
          </div>
        </div>
      ))}
    </div>
  );
}
