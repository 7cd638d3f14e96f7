// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { markSearchTerms } from './search-marks';

function marked(html: string, terms: string[]): string {
  const root = document.createElement('div');
  root.innerHTML = html;
  markSearchTerms(root, terms);
  return root.innerHTML.replace(/<span class="search-match">/g, '[').replace(/<\/span>/g, ']');
}

describe('markSearchTerms', () => {
  it.each([
    ['every occurrence in one text node', '<p>cat and cat</p>', ['cat'], '<p>[cat] and [cat]</p>'],
    ['inside longer words and whatever the case', '<p>Concatenate CAT</p>', ['cat'], '<p>Con[cat]enate [CAT]</p>'],
    ['terms in order; a later term does not enter an earlier mark', '<p>abc bc</p>', ['abc', 'bc'], '<p>[abc] [bc]</p>'],
    ['across several elements', '<p>one</p><ul><li><b>one</b> two</li></ul>', ['one'], '<p>[one]</p><ul><li><b>[one]</b> two</li></ul>'],
    ['never attributes or tag names', '<a href="https://x/span" title="span">text</a>', ['span'], '<a href="https://x/span" title="span">text</a>'],
    ['no terms leave the text alone', '<p>text</p>', [], '<p>text</p>'],
    ['a phrase with a space', '<p>big red dog</p>', ['red dog'], '<p>big [red dog]</p>'],
    ['special characters are literal', '<p>a.b axb (c)</p>', ['a.b', '(c)'], '<p>[a.b] axb [(c)]</p>'],
  ])('%s', (_name, html, terms, expected) => {
    expect(marked(html, terms)).toBe(expected);
  });

  it('marks terms already inside marks only once when run again', () => {
    const root = document.createElement('div');
    root.innerHTML = '<p>cat</p>';
    markSearchTerms(root, ['cat']);
    markSearchTerms(root, ['cat']);
    expect(root.querySelectorAll('.search-match')).toHaveLength(1);
  });
});
