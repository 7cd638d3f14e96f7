// Hostile note texts through the preview's real pipeline and sanitiser in
// Chromium: nothing may run, and every element and attribute that comes out
// must be one the preview allows.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { HOSTILE_INPUTS } from './fixtures/hostile-inputs';
import { launchChromium } from './support/browser';
import { serveFolder } from './support/static-server';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let outDir: string;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'quillet-preview-page-'));
  await build({
    configFile: false,
    logLevel: 'error',
    root: join(__dirname, 'fixtures/preview-page'),
    base: './',
    build: { outDir, emptyOutDir: true, minify: false },
  });
  site = await serveFolder(outDir, '/');
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

type Shape = Array<[string, Array<[string, string]>, boolean]>;

// The allow-list as the preview promises it, written out independently of the code.
const ELEMENTS = new Set(
  'a article b br blockquote cite code dd del div dt em h1 h2 h3 h4 h5 h6 hr i img input ins kbd li ol p pre s span strong sub sup table tbody td th thead tr tt ul'.split(' '),
);
const ALIGNMENTS = ['text-align:center;', 'text-align:left;', 'text-align:right;'];

function absoluteProtocol(value: string): string | null {
  try {
    return new URL(value).protocol;
  } catch {
    return null;
  }
}

function attributeProblem(tag: string, name: string, value: string): string | null {
  const ok = (() => {
    switch (name) {
      case 'href': {
        const protocol = absoluteProtocol(value);
        if (protocol === 'mailto:') return /^mailto:[^\s<>"]+@[^\s<>"]+$/i.test(value);
        return protocol === 'http:' || protocol === 'https:' || (tag === 'a' && protocol === 'quillet:');
      }
      case 'src': {
        const protocol = absoluteProtocol(value);
        return protocol === 'http:' || protocol === 'https:' || (tag === 'img' && /^data:image\//i.test(value));
      }
      case 'target':
        return tag === 'a' && value === '_blank';
      case 'rel':
        return tag === 'a';
      case 'alt':
      case 'title':
        return tag === 'a' || tag === 'img';
      case 'width':
        return tag === 'img';
      case 'start':
        return tag === 'ol';
      case 'type':
        return tag === 'input' && value.toLowerCase() === 'checkbox';
      case 'checked':
      case 'disabled':
        return tag === 'input';
      case 'class':
        return tag === 'li' && value === 'task-list-item';
      case 'style':
        return (tag === 'li' && value === 'list-style: none;') || ((tag === 'td' || tag === 'th') && ALIGNMENTS.includes(value));
      default:
        return false;
    }
  })();
  return ok ? null : `<${tag} ${name}="${value}">`;
}

// The highlighter colours code after sanitising; its markup is made from the
// block's text alone.
const HIGHLIGHTER_CLASS = /^(?:hljs|language-)[\w -]*$/;

function highlighterMarkup(tag: string, attributes: Array<[string, string]>): boolean {
  return (
    (tag === 'code' || tag === 'span') &&
    attributes.every(([n, v]) => (n === 'class' && HIGHLIGHTER_CLASS.test(v)) || (n === 'data-highlighted' && v === 'yes'))
  );
}

function problems(shape: Shape): string[] {
  const found: string[] = [];
  for (const [tag, attributes, inColouredCode] of shape) {
    if (inColouredCode && highlighterMarkup(tag, attributes)) continue;
    if (!ELEMENTS.has(tag)) found.push(`<${tag}>`);
    if (tag === 'input' && !attributes.some(([n, v]) => n === 'type' && v.toLowerCase() === 'checkbox')) found.push('<input> without type checkbox');
    for (const [name, value] of attributes) {
      const problem = attributeProblem(tag, name, value);
      if (problem) found.push(problem);
    }
  }
  return found;
}

async function openFixture(): Promise<{ page: Page; dialogs: string[] }> {
  const page = await browser.newPage();
  const dialogs: string[] = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    void dialog.dismiss();
  });
  page.on('popup', (popup) => dialogs.push(`popup ${popup.url()}`));
  await page.goto(site.url);
  await page.waitForFunction(() => window.ready === true);
  return { page, dialogs };
}

describe('hostile note texts', () => {
  test('the detector sees a payload run when the sanitiser is left out', async () => {
    const { page } = await openFixture();
    await page.evaluate(() => window.unsanitisedLive('<img src=x onerror=__hit("control")>'));
    await expect.poll(() => page.evaluate(() => window.hits), { timeout: 5_000 }).toEqual(['control']);
    await page.close();
  });

  test(`${HOSTILE_INPUTS.length} inputs: nothing runs and only allowed markup comes out`, async () => {
    expect(HOSTILE_INPUTS.length).toBeGreaterThanOrEqual(100);
    const { page, dialogs } = await openFixture();
    const failures: string[] = [];
    for (const { group, text } of HOSTILE_INPUTS) {
      const rendered = await page.evaluate((t) => window.renderMarkdownLive(t), text);
      const sanitised = await page.evaluate((t) => window.sanitizeLive(t), text);
      for (const [path, shape] of [['markdown', rendered], ['sanitiser', sanitised]] as const) {
        const found = problems(shape);
        if (found.length > 0) failures.push(`${group} via ${path}: ${JSON.stringify(text)} → ${found.join(', ')}`);
      }
    }
    // Image errors, autofocus, animations and toggles fire after insertion.
    await page.mouse.move(100, 100);
    await page.mouse.move(300, 300);
    await page.waitForTimeout(1500);
    expect(failures).toEqual([]);
    expect(await page.evaluate(() => window.hits)).toEqual([]);
    expect(dialogs).toEqual([]);
    await page.close();
  });

  test('ordinary Markdown keeps its links, tasks, tables and coloured code', async () => {
    const { page } = await openFixture();
    const shape = await page.evaluate(() =>
      window.renderMarkdownLive(
        '- [x] done\n\n[site](https://example.com) [note](quillet://note/n1) [mail](mailto:ann@example.com)\n\n| a |\n|:---:|\n| 1 |\n\n```\nconst x = 1;\n```',
      ),
    );
    expect(problems(shape)).toEqual([]);
    const find = (tag: string, name: string) => shape.filter(([t]) => t === tag).map(([, attrs]) => attrs.find(([n]) => n === name)?.[1]);
    expect(find('a', 'href')).toEqual(['https://example.com', 'quillet://note/n1', 'mailto:ann@example.com']);
    expect(find('a', 'target')).toEqual(['_blank', '_blank', undefined]);
    expect(find('input', 'checked')).toEqual(['']);
    expect(find('td', 'style')).toEqual(['text-align:center;']);
    expect(shape.filter(([tag, , coloured]) => tag === 'span' && coloured).length).toBeGreaterThan(0);
    await page.close();
  });
});
