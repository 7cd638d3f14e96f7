// The search text without its `tag:` filters: what a new note made during a
// search starts with. A filter is the lower-case word `tag:` at the start or
// after a character other than a letter, digit or underscore, plus its name.
const tagFilter = /(^|[^A-Za-z0-9_])tag:[^\s,]+/g;

export function withoutTagFilters(searchText: string): string {
  return searchText.replace(tagFilter, '$1').trim();
}
