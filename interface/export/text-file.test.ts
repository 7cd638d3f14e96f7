import { describe, expect, test } from 'vitest';
import { exportFileName, nameGiver, noteTextFile, tagLines, withCrLf } from './text-file';

describe('file names', () => {
  test.each([
    ['Shopping: milk/eggs', 'Shopping milkeggs'],
    ['', 'untitled'],
    ['\n\n   \n', 'untitled'],
    ['CON\nReal title', 'Real title'],
    ['con.txt\nlpt9\nCOM0.anything\nnul.\nAux', 'untitled'],
    ['consider this', 'consider this'],
    ['...\n..\nAfter dots', 'After dots'],
    ['Ends with dots...  ', 'Ends with dots'],
    ['  padded  ', 'padded'],
    ['a\u0000b\u001fc\u0085d\u009fe', 'abcde'],
    ['"quoted" <tag> | pipe * star ? \\', 'quoted tag  pipe  star'],
    ['x'.repeat(60), 'x'.repeat(40)],
    ['c:on\nnext', 'next'], // becomes a device name once cleaned
    ['../../etc/passwd', '....etcpasswd'], // no separator survives
    ['Windows\r\nline', 'Windows'],
  ])('%j is named %j', (text, name) => {
    expect(exportFileName(text)).toBe(name);
  });

  test('a cut never leaves half a character or a trailing dot or space', () => {
    expect(exportFileName('x'.repeat(39) + '😀 more')).toBe('x'.repeat(39));
    expect(exportFileName('x'.repeat(38) + ' .rest')).toBe('x'.repeat(38));
  });

  test('a line is kept to 255 bytes of UTF-8 without splitting a character, then cut to 40', () => {
    // 100 three-byte characters: 85 fit in 255 bytes, then the 40-unit cut applies.
    expect(exportFileName('東'.repeat(100))).toBe('東'.repeat(40));
  });

  test('repeated names are told apart in order, skipping names already taken', () => {
    const give = nameGiver();
    expect(['Plans', 'Plans', 'plans', 'Plans (1)', 'Plans', 'Plans'].map(give)).toEqual([
      'Plans',
      'Plans (1)',
      'plans',
      'Plans (1) (1)',
      'Plans (2)',
      'Plans (3)',
    ]);
  });
});

describe('text files', () => {
  test.each([
    ['a\nb', 'a\r\nb'],
    ['a\r\nb', 'a\r\nb'],
    ['a\rb', 'a\rb'],
    ['\n\n', '\r\n\r\n'],
  ])('%j is written %j', (text, written) => {
    expect(withCrLf(text)).toBe(written);
  });

  test('tags follow in a block with LF breaks, sorted, without collaborators', () => {
    expect(noteTextFile({ content: 'Title\nbody', tags: ['b', 'person@example.com', 'A'] })).toBe('Title\r\nbody\n\nTags:\n  A, b');
    expect(noteTextFile({ content: 'No tags', tags: ['only@example.com'] })).toBe('No tags');
    expect(exportFileName(noteTextFile({ content: '', tags: ['x'] }))).toBe('Tags');
  });

  test.each([
    [[], ['']],
    [['a', 'b', 'c'], ['a, b, c']],
    // ", " separators already on the line count; the incoming one does not.
    [['x'.repeat(36), 'y'.repeat(37)], ['x'.repeat(36) + ', ' + 'y'.repeat(37)]],
    [['x'.repeat(37), 'y'.repeat(37)], ['x'.repeat(37), 'y'.repeat(37)]],
    [['x'.repeat(80), 'y'], ['', 'x'.repeat(80), 'y']],
  ])('tags %j lay out as %j', (tags, lines) => {
    expect(tagLines(tags)).toEqual(lines);
  });
});
