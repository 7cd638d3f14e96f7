// Colouring of code blocks. The highlighter (with its full language set) and
// its two Solarized styles are fetched the first time a code block is shown.
import type { HLJSApi } from 'highlight.js';

export type CodeAppearance = 'light' | 'dark';

interface Loaded {
  hljs: HLJSApi;
  styles: Record<CodeAppearance, string>;
}

let loaded: Loaded | null = null;
let loading: Promise<Loaded> | null = null;
let appearance: CodeAppearance = 'light';

const STYLE_ELEMENT_ID = 'code-colour-style';

function applyStyle(): void {
  if (!loaded || typeof document === 'undefined') return;
  let element = document.getElementById(STYLE_ELEMENT_ID);
  if (!element) {
    element = document.createElement('style');
    element.id = STYLE_ELEMENT_ID;
    document.head.append(element);
  }
  const css = loaded.styles[appearance];
  if (element.textContent !== css) element.textContent = css;
}

/** Picks the style that goes with the interface's appearance (now, or once loaded). */
export function setCodeAppearance(next: CodeAppearance): void {
  appearance = next;
  applyStyle();
}

export function loadedHighlighter(): HLJSApi | null {
  return loaded?.hljs ?? null;
}

export function loadHighlighter(): Promise<HLJSApi> {
  if (loaded) return Promise.resolve(loaded.hljs);
  loading ??= Promise.all([
    import('highlight.js'),
    import('highlight.js/styles/base16/solarized-light.css?inline'),
    import('highlight.js/styles/base16/solarized-dark.css?inline'),
  ]).then(([module, light, dark]) => {
    const hljs = module.default;
    // The preview may have marked search terms inside a block; the
    // highlighter colours the block's text and the marks are put back after.
    hljs.configure({ ignoreUnescapedHTML: true });
    loaded = { hljs, styles: { light: light.default, dark: dark.default } };
    applyStyle();
    return loaded;
  });
  const pending = loading;
  pending.catch(() => {
    loading = null;
  });
  return pending.then((done) => done.hljs);
}
