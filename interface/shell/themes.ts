// The theme catalogue and how a chosen theme plus the platform's preference
// resolve into a colour scheme and an appearance.

export type ColorScheme = 'brightleaf' | 'nord' | 'solarized';
export type Appearance = 'light' | 'dark';

export interface ThemeEntry {
  slug: string;
  title: string;
}

export const THEMES: readonly ThemeEntry[] = [
  { slug: 'brightleaf-system', title: 'Brightleaf System' },
  { slug: 'brightleaf-light', title: 'Brightleaf Light' },
  { slug: 'brightleaf-dark', title: 'Brightleaf Dark' },
  { slug: 'nord-system', title: 'Nord System' },
  { slug: 'nord-light', title: 'Nord Light' },
  { slug: 'nord-dark', title: 'Nord Dark' },
  { slug: 'solarized-system', title: 'Solarized System' },
  { slug: 'solarized-light', title: 'Solarized Light' },
  { slug: 'solarized-dark', title: 'Solarized Dark' },
];

// Settings come from storage and may hold anything; what is not a known slug
// resolves like any slug outside the catalogue.
export function colorSchemeOf(theme: unknown): ColorScheme {
  if (typeof theme !== 'string') return 'nord';
  if (theme.startsWith('nord-')) return 'nord';
  if (theme.startsWith('solarized-')) return 'solarized';
  if (theme.startsWith('brightleaf-')) return 'brightleaf';
  return 'nord';
}

const followsPlatform = new Set(['system', 'nord-system', 'brightleaf-system', 'solarized-system']);
const alwaysLight = new Set(['light', 'nord-light', 'brightleaf-light', 'solarized-light']);

export function appearanceOf(theme: unknown, systemTheme: Appearance): Appearance {
  if (typeof theme !== 'string') return 'dark';
  if (followsPlatform.has(theme)) return systemTheme;
  if (alwaysLight.has(theme)) return 'light';
  return 'dark';
}

interface ThemeSource {
  settings: { theme: string };
  browser: { systemTheme: Appearance };
}

export const selectColorScheme = (state: ThemeSource): ColorScheme => colorSchemeOf(state.settings.theme);
export const selectAppearance = (state: ThemeSource): Appearance =>
  appearanceOf(state.settings.theme, state.browser.systemTheme);

const darkQuery = '(prefers-color-scheme: dark)';

/** The platform's current light or dark preference. */
export function platformAppearance(): Appearance {
  return typeof matchMedia === 'function' && matchMedia(darkQuery).matches ? 'dark' : 'light';
}

let lastApplied: [Appearance, ColorScheme] | null = null;

/** Puts the resolved theme on the body, where the palette rules pick it up. */
export function applyBodyTheme(appearance: Appearance, scheme: ColorScheme): void {
  lastApplied = [appearance, scheme];
  document.body.dataset.theme = appearance;
  document.body.dataset.scheme = scheme;
}

/** Puts back the theme last applied (or the platform's, with the default scheme) when the body has none. */
export function restoreBodyTheme(): void {
  if (document.body.dataset.theme) return;
  const [appearance, scheme] = lastApplied ?? [platformAppearance(), 'brightleaf'];
  applyBodyTheme(appearance, scheme);
}

export function clearBodyTheme(): void {
  delete document.body.dataset.theme;
  delete document.body.dataset.scheme;
}
