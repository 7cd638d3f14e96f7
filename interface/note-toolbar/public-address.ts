// Where the server shows a published note.

export function publicAddress(serverUrl: string, publishURL: string | null | undefined): string | null {
  if (!publishURL) return null;
  return `${serverUrl.replace(/\/+$/, '')}/p/${publishURL}`;
}
