import { describe, expect, test } from 'vitest';
import { accountSaveProblem, accountUpdateRequest, type AccountFields } from './account-form';
import { sortChoiceAction, sortChoiceValue } from './sort-choice';

describe('the sort choice', () => {
  test.each([
    ['alphabetical-reversed', 'alphabetical', true],
    ['modificationDate', 'modificationDate', false],
    ['creationDate-reversed', 'creationDate', true],
  ] as const)('%s stores %s, reversed %s, and reads back the same', (value, sortType, sortReversed) => {
    expect(sortChoiceAction(value)).toEqual({ type: 'setSortType', sortType, sortReversed });
    expect(sortChoiceValue(sortType, sortReversed)).toBe(value);
  });
});

describe('saving the account', () => {
  const fields = (f: Partial<AccountFields>): AccountFields => ({ username: 'ada', currentPassword: '', newPassword: '', confirmPassword: '', ...f });
  test.each<[string, Partial<AccountFields>, string | null]>([
    ['an empty user name', { username: '   ', currentPassword: 'pw' }, 'Username must not be empty.'],
    ['no current password comes before nothing to save', {}, 'Enter the current password to save changes.'],
    ['a short new password, before the confirmation is compared', { currentPassword: 'pw', newPassword: 'abc', confirmPassword: 'x' }, 'The new password must contain at least 4 characters.'],
    ['four characters counted as characters, not code units', { currentPassword: 'pw', newPassword: '🙂🙂', confirmPassword: '🙂🙂' }, 'The new password must contain at least 4 characters.'],
    ['a confirmation that differs', { currentPassword: 'pw', newPassword: 'abcd', confirmPassword: 'abce' }, 'The new passwords do not match.'],
    ['nothing changed', { username: ' ada ', currentPassword: 'pw' }, 'Nothing to save.'],
    ['a new name', { username: 'ada2', currentPassword: 'pw' }, null],
    ['a new password', { currentPassword: 'pw', newPassword: 'abcd', confirmPassword: 'abcd' }, null],
  ])('%s', (_, f, problem) => {
    expect(accountSaveProblem(fields(f), 'ada')).toBe(problem);
  });

  test.each<[Partial<AccountFields>, object]>([
    [{ username: ' ada2 ', currentPassword: 'pw' }, { username: 'ada', currentPassword: 'pw', newUsername: 'ada2' }],
    [{ currentPassword: 'pw', newPassword: 'abcd', confirmPassword: 'abcd' }, { username: 'ada', currentPassword: 'pw', newPassword: 'abcd' }],
  ])('fields %j send %j', (f, request) => {
    expect(accountUpdateRequest(fields(f), 'ada')).toEqual(request);
  });
});
