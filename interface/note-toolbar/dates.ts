// Dates in the information dialog, in the user's locale.

/** Note dates are seconds; sync times are milliseconds. */
export function secondsToMs(seconds: number): number {
  return seconds * 1000;
}

export function formatDateTime(ms: number, locale?: string): string {
  return new Date(ms).toLocaleString(locale, { year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

export function formatNumericDate(ms: number, locale?: string): string {
  return new Date(ms).toLocaleDateString(locale, { year: 'numeric', month: 'numeric', day: 'numeric' });
}

export function isoTimestamp(ms: number): string {
  return new Date(ms).toISOString();
}
