// Locale-aware text order and lower-casing in the user's locale. Case and
// accent differences rank below letter differences (the collator's default).
const collator = new Intl.Collator(undefined, { usage: 'sort' });

/** Collation order, made total: texts the collator calls equal fall back to code units. */
export function compareText(a: string, b: string): number {
  return collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

export function lowerCase(text: string): string {
  return text.toLocaleLowerCase();
}
