// Markdown to HTML for the preview. The converter's code is fetched the first
// time a note is rendered and the one converter is kept for the rest of the run.
import type { Converter, ShowdownExtension } from 'showdown';

/** Task-list boxes come out disabled; the preview lets them be ticked in place. */
export const enableCheckboxes: ShowdownExtension = {
  type: 'output',
  filter: (html) => html.split('<input type="checkbox" disabled').join('<input type="checkbox" '),
};

/**
 * The preview keeps the text's own line feeds visible, so the line feeds the
 * converter writes after its tags would show as blank lines.
 */
export const removeLineBreaks: ShowdownExtension = {
  type: 'output',
  filter: (html) => html.replace(/>\n/g, '>'),
};

type ShowdownModule = typeof import('showdown');

export function makeConverter(showdown: ShowdownModule): Converter {
  const converter = new showdown.Converter({ extensions: [enableCheckboxes, removeLineBreaks] });
  converter.setFlavor('github');
  converter.setOption('ghMentions', false);
  converter.setOption('literalMidWordUnderscores', true);
  converter.setOption('simpleLineBreaks', false);
  converter.setOption('smoothLivePreview', true);
  converter.setOption('splitAdjacentBlockquotes', true);
  converter.setOption('strikethrough', true);
  converter.setOption('tables', true);
  return converter;
}

let loaded: Converter | null = null;
let loading: Promise<Converter> | null = null;

/** The converter once it has been loaded, else null (no loading is started). */
export function loadedConverter(): Converter | null {
  return loaded;
}

export function loadConverter(): Promise<Converter> {
  if (loaded) return Promise.resolve(loaded);
  loading ??= import('showdown').then((module) => {
    const showdown = ((module as { default?: ShowdownModule }).default ?? module) as ShowdownModule;
    loaded = makeConverter(showdown);
    return loaded;
  });
  // A failed load may be retried on the next render.
  loading.catch(() => {
    loading = null;
  });
  return loading;
}
