// The account calls of the sync server over HTTP. Each resolves or rejects
// with the fixed outcomes the sign-in screens and the settings rely on.

import { accountApiBase, currentServerUrl } from './server-url';
import { readStoredSignIn } from './stored-user';

// A server that accepts the connection and then never answers would leave a
// spinner turning forever; after this long it counts as unreachable.
const REQUEST_TIMEOUT_MS = 20_000;

export class AccountError extends Error {
  /** HTTP status of the answer, or 0 when no answer came. */
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = 'AccountError';
    this.status = status;
  }
}

interface Answer {
  status: number;
  ok: boolean;
  /** Parsed JSON body, or undefined when the body is not JSON. */
  json: unknown;
}

async function request(url: string, init: RequestInit = {}): Promise<Answer | null> {
  let response: Response;
  try {
    response = await fetch(url, { ...init, signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS) });
  } catch {
    return null;
  }
  let text = '';
  try {
    text = await response.text();
  } catch {
    // An answer cut off half way reads as no body.
  }
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: response.status, ok: response.ok, json };
}

function field(json: unknown, name: string): unknown {
  return json !== null && typeof json === 'object' ? (json as Record<string, unknown>)[name] : undefined;
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export interface SetupCheck {
  needsSetup: boolean;
  /** Status of the answer; 0 when the server could not be reached or answered nonsense. */
  status: number;
}

export async function checkNeedsSetup(serverUrl: string = currentServerUrl()): Promise<SetupCheck> {
  const answer = await request(`${accountApiBase(serverUrl)}/account/needs-setup/`);
  if (!answer) return { needsSetup: false, status: 0 };
  if (!answer.ok) return { needsSetup: false, status: answer.status };
  // Something answered, but not an account server: treat it as out of reach.
  if (answer.json === null || typeof answer.json !== 'object') return { needsSetup: false, status: 0 };
  return { needsSetup: Boolean(field(answer.json, 'needsSetup')), status: answer.status };
}

export interface Credentials {
  access_token: string;
  username?: string;
}

function postJson(url: string, body: unknown, accessToken?: string): Promise<Answer | null> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (accessToken) headers.Authorization = `Bearer ${accessToken}`;
  return request(url, { method: 'POST', headers, body: JSON.stringify(body) });
}

function failure(answer: Answer | null, fallback: string): AccountError {
  if (!answer) return new AccountError(fallback, 0);
  return new AccountError(nonEmptyText(field(answer.json, 'message')) ?? fallback, answer.status);
}

export async function createAccount(
  username: string,
  password: string,
  serverUrl: string = currentServerUrl(),
): Promise<Credentials> {
  const answer = await postJson(`${accountApiBase(serverUrl)}/create/`, { username, password });
  if (!answer?.ok) throw failure(answer, 'Could not create the account.');
  const token = nonEmptyText(field(answer.json, 'access_token'));
  if (!token) throw new AccountError('Missing access token.', answer.status);
  const name = field(answer.json, 'username');
  return typeof name === 'string' ? { access_token: token, username: name } : { access_token: token };
}

/** Log in. The status is not looked at: only a JSON body carrying a token counts. */
export async function logIn(
  username: string,
  password: string,
  serverUrl: string = currentServerUrl(),
): Promise<Credentials> {
  // A plain string body goes out as text/plain, which spares the browser a
  // CORS preflight; the server reads it as JSON all the same.
  const answer = await request(`${accountApiBase(serverUrl)}/authorize/`, {
    method: 'POST',
    body: JSON.stringify({ username, password }),
  });
  const token = nonEmptyText(field(answer?.json, 'access_token'));
  if (!answer || !token) throw new AccountError('Failed to authenticate user.', answer?.status ?? 0);
  const name = field(answer.json, 'username');
  return typeof name === 'string' ? { access_token: token, username: name } : { access_token: token };
}

export interface AccountUpdate {
  username: string;
  currentPassword: string;
  newUsername?: string;
  newPassword?: string;
}

/**
 * The device's own token goes along so that the server, which ends every
 * other session of the account when its password changes, keeps this one.
 */
export async function updateAccount(
  update: AccountUpdate,
  serverUrl: string = currentServerUrl(),
  accessToken: string | undefined = readStoredSignIn()?.accessToken,
): Promise<{ username: string; accessToken: string }> {
  const body: AccountUpdate = { username: update.username, currentPassword: update.currentPassword };
  if (update.newUsername !== undefined && update.newUsername !== update.username) body.newUsername = update.newUsername;
  if (update.newPassword !== undefined && update.newPassword !== '') body.newPassword = update.newPassword;
  const answer = await postJson(`${accountApiBase(serverUrl)}/account/update/`, body, accessToken);
  if (!answer?.ok) throw failure(answer, 'Could not update the account.');
  const token = nonEmptyText(field(answer.json, 'access_token'));
  if (!token) throw new AccountError('Missing access token.', answer.status);
  const name = field(answer.json, 'username');
  return { username: typeof name === 'string' ? name : (body.newUsername ?? body.username), accessToken: token };
}
