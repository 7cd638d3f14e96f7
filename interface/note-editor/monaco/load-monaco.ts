// The code editor is loaded on first use, once, and shared by every instance.
import type { Monaco } from './monaco-setup';
import { openExternal } from '../../shell/open-external';
import { defineEditorThemes } from '../editor-themes';

let loading: Promise<Monaco> | null = null;
let loaded: Monaco | null = null;

export function loadMonaco(): Promise<Monaco> {
  loading ??= import('./monaco-setup').then(({ monaco }) => {
    defineEditorThemes(monaco.editor);
    // Links leave the application only through the external-link opener, which
    // refuses every address that is not http, https or mailto.
    monaco.editor.registerLinkOpener({
      open(resource) {
        openExternal(resource.toString(true));
        return true;
      },
    });
    loaded = monaco;
    return monaco;
  });
  return loading;
}

/** The editor API when it has already loaded, so a mount needs no extra frame. */
export function loadedMonaco(): Monaco | null {
  return loaded;
}
