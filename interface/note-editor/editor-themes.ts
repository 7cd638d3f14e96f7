// The code editor's six themes, one per colour scheme and appearance.
import type * as Monaco from 'monaco-editor/editor/editor.api.js';
import type { Appearance, ColorScheme } from '../shell/themes';

interface ThemeColours {
  base: 'vs' | 'vs-dark';
  foreground: string;
  background: string;
  selection: string;
  sliderActive: string;
  slider: string;
  sliderHover: string;
  link: string;
}

export const EDITOR_THEMES: Readonly<Record<string, ThemeColours>> = {
  brightleaf: { base: 'vs', foreground: '#2c3338', background: '#ffffff', selection: '#ced9f2', sliderActive: '#8c8f94', slider: '#c3c4c7', sliderHover: '#a7aaad', link: '#1d4fc4' },
  'brightleaf-dark': { base: 'vs-dark', foreground: '#ffffff', background: '#1d2327', selection: '#646970', sliderActive: '#646970', slider: '#2c3338', sliderHover: '#1d2327', link: '#ced9f2' },
  nord: { base: 'vs', foreground: '#3b4252', background: '#eceff4', selection: '#e5e9f0', sliderActive: '#4c566a', slider: '#d8dee9', sliderHover: '#81a1c1', link: '#5e81ac' },
  'nord-dark': { base: 'vs-dark', foreground: '#eceff4', background: '#2e3440', selection: '#434c5e', sliderActive: '#4c566a', slider: '#3b4252', sliderHover: '#4c566a', link: '#88c0d0' },
  solarized: { base: 'vs', foreground: '#657b83', background: '#fdf6e3', selection: '#eee8d5', sliderActive: '#93a1a1', slider: '#eee8d5', sliderHover: '#93a1a1', link: '#268bd2' },
  'solarized-dark': { base: 'vs-dark', foreground: '#839496', background: '#002b36', selection: '#073642', sliderActive: '#586e75', slider: '#073642', sliderHover: '#586e75', link: '#2aa198' },
};

export function editorThemeName(scheme: ColorScheme, appearance: Appearance): string {
  return appearance === 'dark' ? `${scheme}-dark` : scheme;
}

export function defineEditorThemes(editor: typeof Monaco.editor): void {
  for (const [name, c] of Object.entries(EDITOR_THEMES)) {
    editor.defineTheme(name, {
      base: c.base,
      inherit: true,
      rules: [],
      colors: {
        'editor.foreground': c.foreground,
        'editor.background': c.background,
        'editor.selectionBackground': c.selection,
        'scrollbarSlider.activeBackground': c.sliderActive,
        'scrollbarSlider.background': c.slider,
        'scrollbarSlider.hoverBackground': c.sliderHover,
        'textLink.foreground': c.link,
      },
    });
  }
}
