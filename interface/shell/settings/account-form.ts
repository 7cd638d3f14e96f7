// The Account tab's checks before a save, and the update request they lead to.
import type { AccountUpdate } from '../../account/api';

export interface AccountFields {
  username: string;
  currentPassword: string;
  newPassword: string;
  confirmPassword: string;
}

export const emptyPasswords = { currentPassword: '', newPassword: '', confirmPassword: '' } as const;

/** The first reason the fields cannot be saved, or null. */
export function accountSaveProblem(fields: AccountFields, accountName: string | null): string | null {
  const username = fields.username.trim();
  if (username === '') return 'Username must not be empty.';
  if (fields.currentPassword === '') return 'Enter the current password to save changes.';
  if (fields.newPassword !== '' && [...fields.newPassword].length < 4) return 'The new password must contain at least 4 characters.';
  if (fields.newPassword !== '' && fields.newPassword !== fields.confirmPassword) return 'The new passwords do not match.';
  if (username === accountName && fields.newPassword === '') return 'Nothing to save.';
  return null;
}

export function accountUpdateRequest(fields: AccountFields, accountName: string | null): AccountUpdate {
  const username = fields.username.trim();
  const request: AccountUpdate = { username: accountName ?? username, currentPassword: fields.currentPassword };
  if (username !== accountName) request.newUsername = username;
  if (fields.newPassword !== '') request.newPassword = fields.newPassword;
  return request;
}
