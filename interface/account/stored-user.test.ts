// @vitest-environment jsdom
import { beforeEach, expect, it } from 'vitest';
import { BARE_TOKEN_KEY, STORED_USER_KEY, readStoredSignIn, storeSignIn } from './stored-user';

beforeEach(() => localStorage.clear());

it.each([
  ['nothing stored', {}, null],
  ['a stored user', { [STORED_USER_KEY]: '{"accessToken":"t1","username":"ann"}' }, { accessToken: 't1', username: 'ann' }],
  ['a stored user without a name', { [STORED_USER_KEY]: '{"accessToken":"t1"}' }, { accessToken: 't1', username: null }],
  ['malformed JSON, no bare token', { [STORED_USER_KEY]: '{oops' }, null],
  ['malformed JSON with a bare token', { [STORED_USER_KEY]: '{oops', [BARE_TOKEN_KEY]: 'bare' }, { accessToken: 'bare', username: null }],
  ['a record without a token', { [STORED_USER_KEY]: '{"username":"ann"}', [BARE_TOKEN_KEY]: 'bare' }, { accessToken: 'bare', username: null }],
  ['a JSON value that is not a record', { [STORED_USER_KEY]: '"t"' }, null],
  ['the stored user wins over the bare token', { [STORED_USER_KEY]: '{"accessToken":"t1","username":"a"}', [BARE_TOKEN_KEY]: 'bare' }, { accessToken: 't1', username: 'a' }],
])('%s', (_name, stored: Record<string, string>, expected) => {
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  expect(readStoredSignIn()).toEqual(expected);
});

it('round-trips a sign-in', () => {
  storeSignIn('tok', 'bob');
  expect(JSON.parse(localStorage.getItem(STORED_USER_KEY)!)).toEqual({ accessToken: 'tok', username: 'bob' });
  expect(readStoredSignIn()).toEqual({ accessToken: 'tok', username: 'bob' });
});
