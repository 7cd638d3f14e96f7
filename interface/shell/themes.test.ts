import { describe, expect, it } from 'vitest';
import { appearanceOf, colorSchemeOf, selectAppearance, selectColorScheme } from './themes';

describe('theme resolution', () => {
  it.each([
    // slug, platform, scheme, appearance
    ['brightleaf-system', 'dark', 'brightleaf', 'dark'],
    ['brightleaf-system', 'light', 'brightleaf', 'light'],
    ['brightleaf-light', 'dark', 'brightleaf', 'light'],
    ['brightleaf-dark', 'light', 'brightleaf', 'dark'],
    ['nord-system', 'dark', 'nord', 'dark'],
    ['nord-light', 'dark', 'nord', 'light'],
    ['solarized-system', 'light', 'solarized', 'light'],
    ['solarized-dark', 'light', 'solarized', 'dark'],
    // legacy bare slugs read as nord
    ['system', 'dark', 'nord', 'dark'],
    ['light', 'dark', 'nord', 'light'],
    ['dark', 'light', 'nord', 'dark'],
    // anything outside the catalogue
    ['sepia', 'light', 'nord', 'dark'],
    ['', 'light', 'nord', 'dark'],
    ['brightleaf', 'light', 'nord', 'dark'],
    // stored settings holding something that is not text
    [5, 'light', 'nord', 'dark'],
    [null, 'light', 'nord', 'dark'],
  ] as const)('%s on a %s platform -> %s %s', (slug, platform, scheme, appearance) => {
    expect(colorSchemeOf(slug)).toBe(scheme);
    expect(appearanceOf(slug, platform)).toBe(appearance);
    const state = { settings: { theme: slug as string }, browser: { systemTheme: platform } };
    expect([selectColorScheme(state), selectAppearance(state)]).toEqual([scheme, appearance]);
  });
});
