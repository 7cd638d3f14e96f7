// The "Sort by" radio's value: the sort type, with "-reversed" when reversed.
import type { SortType } from '../../core/types';

export function sortChoiceValue(sortType: SortType, sortReversed: boolean): string {
  return sortReversed ? `${sortType}-reversed` : sortType;
}

export function sortChoiceAction(value: string): { type: 'setSortType'; sortType: SortType; sortReversed: boolean } {
  return { type: 'setSortType', sortType: value.split('-')[0] as SortType, sortReversed: value.includes('-reversed') };
}
