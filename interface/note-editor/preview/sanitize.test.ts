// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { isAllowedAttribute, isEmailAddress, sanitizeHtml } from './sanitize';

describe('sanitizeHtml', () => {
  it.each([
    ['removes a script with its content', '<p>a<script>alert(1)</script>b</p>', '<p>ab</p>'],
    ['removes style, iframe, object, link and meta with their content', '<style>p{}</style><iframe>x</iframe><object>y</object><link rel="x"><meta charset="x">ok', 'ok'],
    ['unwraps an element outside the list', '<section><p>kept</p></section>', '<p>kept</p>'],
    ['drops comments', 'a<!-- hidden -->b', 'ab'],
    ['keeps only the task class on list items and styles them', '<li class="task-list-item" style="color:red">t</li><li class="other">o</li>', '<li class="task-list-item" style="list-style: none;">t</li><li>o</li>'],
    ['keeps checkbox inputs with their state', '<input type="checkbox" checked disabled style="margin:0">', '<input type="checkbox" checked="" disabled="">'],
    ['drops inputs of other types', '<input type="text" value="x"><input>', ''],
    ['keeps an ordered list start', '<ol start="3" reversed><li>c</li></ol>', '<ol start="3"><li>c</li></ol>'],
    ['keeps exact cell alignments only', '<table><tbody><tr><td style="text-align:center;">a</td><td style="text-align: center">b</td></tr></tbody></table>', '<table><tbody><tr><td style="text-align:center;">a</td><td>b</td></tr></tbody></table>'],
    ['strips heading ids and code classes', '<h2 id="x">T</h2><pre><code class="js language-js">c</code></pre>', '<h2>T</h2><pre><code>c</code></pre>'],
    ['web links open outside, with a safe rel', '<a href="https://example.com/" rel="me">w</a>', '<a href="https://example.com/" rel="external noopener noreferrer" target="_blank">w</a>'],
    ['note links keep their address', '<a href="quillet://note/abc">n</a>', '<a href="quillet://note/abc" target="_blank" rel="external noopener noreferrer">n</a>'],
    ['mail links keep their address and no target', '<a href="mailto:ann@example.com">m</a>', '<a href="mailto:ann@example.com">m</a>'],
    ['a mail link to no valid address loses it', '<a href="mailto:not an address">m</a>', '<a>m</a>'],
    ['script pseudo-schemes lose the address', '<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['image keeps its allowed attributes', '<img src="https://example.com/i.png" alt="a" width="20" height="9" onerror="x()">', '<img src="https://example.com/i.png" alt="a" width="20">'],
    ['images may carry picture data', '<img src="data:image/png;base64,AAAA">', '<img src="data:image/png;base64,AAAA">'],
    ['other data addresses are dropped', '<img src="data:text/html,<script>x</script>">', '<img>'],
    ['a web address may sit on any kept element', '<div href="https://example.com/" title="t">d</div>', '<div href="https://example.com/">d</div>'],
  ])('%s', (_name, input, expected) => {
    const holder = document.createElement('div');
    holder.innerHTML = expected;
    expect(sanitizeHtml(input)).toBe(holder.innerHTML);
  });
});

describe('isAllowedAttribute', () => {
  it.each([
    ['a', 'href', ' HTTP://example.com', true],
    ['a', 'href', 'quillet://note/x', true],
    ['a', 'href', 'ftp://example.com', false],
    ['a', 'href', 'relative/path', false],
    ['a', 'title', 'anything', true],
    ['span', 'title', 'anything', false],
    ['p', 'src', 'https://example.com/x.png', true],
    ['p', 'src', 'http://', false],
    ['li', 'class', 'task-list-item extra', false],
    ['input', 'type', 'checkbox', true],
    ['input', 'value', 'x', false],
  ])('<%s %s="%s"> → %s', (tag, name, value, expected) => {
    expect(isAllowedAttribute(tag, name, value)).toBe(expected);
  });
});

describe('isEmailAddress', () => {
  it.each([
    ['ann@example.com', true],
    ['first.last+tag@sub.example.org', true],
    ['"quoted name"@example.com', true],
    ['user@[192.168.0.1]', true],
    ['no-at-sign', false],
    ['two@@example.com', false],
    ['.dot@example.com', false],
    ['space in@example.com', false],
    ['ann@', false],
    ['ann@example..com', false],
  ])('%s → %s', (text, expected) => {
    expect(isEmailAddress(text)).toBe(expected);
  });
});
