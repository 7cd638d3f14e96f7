import showdown from 'showdown';
import { describe, expect, it } from 'vitest';
import { makeConverter } from './converter';
import { normaliseBullets } from './render';

const converter = makeConverter(showdown);
const html = (markdown: string) => converter.makeHtml(normaliseBullets(markdown));

describe('the preview converter', () => {
  it.each([
    ['a single line break stays a line feed inside the paragraph', 'one\ntwo', '<p>one\ntwo</p>'],
    ['paragraphs follow each other without line feeds between tags', 'one\n\ntwo', '<p>one</p><p>two</p>'],
    ['a word after the at sign is plain text', '@bob said hi', '<p>@bob said hi</p>'],
    ['underscores inside words are literal', 'snake_case_name', '<p>snake_case_name</p>'],
    ['a heading needs a space after its signs', '#nospace', '<p>#nospace</p>'],
    ['strikethrough', '~~gone~~', '<p><del>gone</del></p>'],
    ['emoji short codes', ':smile:', '<p>\u{1F604}</p>'],
    ['a "•" bullet followed by a letter stays text', '•item', '<p>•item</p>'],
  ])('%s', (_name, markdown, expected) => {
    expect(html(markdown)).toBe(expected);
  });

  it.each([
    ['a bare web address links, trailing full stop excluded', 'see https://example.com/a.', '<a href="https://example.com/a">https://example.com/a</a>.'],
    ['a heading with a space is a heading', '# Title', '<h1 id="title">Title</h1>'],
    ['GitHub fenced code', '```js\nlet a = 1;\n```', '<pre><code class="js language-js">let a = 1;</code></pre>'],
    ['tables', '| a | b |\n|:---|---:|\n| 1 | 2 |', '<td style="text-align:right;">2</td>'],
    ['"•" bullets become list items', '• one\n  • two', '<li>one'],
  ])('%s', (_name, markdown, fragment) => {
    expect(html(markdown)).toContain(fragment);
  });

  it('makes task-list boxes clickable and keeps their ticks', () => {
    const out = html('- [ ] open\n- [x] done');
    expect(out).not.toContain('disabled');
    expect(out.match(/<input type="checkbox" /g)).toHaveLength(2);
    expect(out.match(/ checked>/g)).toHaveLength(1);
  });

  it('keeps adjacent block quotes apart', () => {
    expect(html('> first\n\n> second').match(/<blockquote>/g)).toHaveLength(2);
  });

  it('leaves no line feed after any tag', () => {
    const out = html('# T\n\n- a\n- b\n\n> q\n\n```\ncode\nmore\n```\n\n| a |\n|---|\n| 1 |');
    expect(out).not.toMatch(/>\n/);
    expect(out).toContain('code\nmore');
  });
});
