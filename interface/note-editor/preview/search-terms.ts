// Words and quoted phrases of the search text, its `tag:` filters left out.
import { withoutTagFilters } from '../../shell/search-text';

export function searchTerms(searchText: string): string[] {
  let rest = withoutTagFilters(searchText);
  if (rest === '') return [];
  const phrases: string[] = [];
  rest = rest.replace(/"([\s\S]+?)"/g, (_m, phrase: string) => {
    phrases.push(phrase);
    return ' ';
  });
  const words = rest
    .split(/[\s\u0008]/u)
    .map((w) => w.trim())
    .filter((w) => w !== '');
  return [...phrases, ...words];
}
