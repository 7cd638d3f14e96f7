import { expect, it } from 'vitest';
import { withoutTagFilters } from './search-text';

it.each([
  ['groceries tag:home', 'groceries'],
  ['tag:home groceries', 'groceries'],
  ['  a tag:x b tag:y  ', 'a  b'],
  ['tag:a,tag:b rest', ', rest'],
  ['Tag:home stays', 'Tag:home stays'],
  ['mytag:home stays', 'mytag:home stays'],
  ['x_tag:home stays', 'x_tag:home stays'],
  ['(tag:home)', '('],
  ['tag: lonely', 'tag: lonely'],
  ['', ''],
])('%j -> %j', (input, expected) => {
  expect(withoutTagFilters(input)).toBe(expected);
});
