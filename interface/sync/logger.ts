/**
 * Named-channel diagnostics. Every line is dropped unless its channel has been
 * enabled, either with `enableLogging` or through the local-storage key
 * "debug" (a comma-separated list of names; a trailing "*" matches a prefix),
 * so the sync engine stays silent in normal use.
 */
export type Log = (...args: unknown[]) => void;

let patterns: string[] | null = null;

function readPatterns(): string[] {
  if (patterns) return patterns;
  let text = '';
  try {
    text = globalThis.localStorage?.getItem('debug') ?? '';
  } catch {
    // storage may be unavailable (private mode, node); logging stays off
  }
  patterns = parse(text);
  return patterns;
}

function parse(text: string): string[] {
  return text
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
}

/** Enables the given channels ("name", "prefix*" or "*"); an empty text disables all. */
export function enableLogging(names: string): void {
  patterns = parse(names);
}

export function isLoggingEnabled(name: string): boolean {
  return readPatterns().some((p) => (p.endsWith('*') ? name.startsWith(p.slice(0, -1)) : p === name));
}

export function createLogger(name: string): Log {
  return (...args: unknown[]) => {
    if (isLoggingEnabled(name)) console.debug(`[${name}]`, ...args);
  };
}
