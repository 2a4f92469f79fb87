import { afterEach, describe, expect, it, vi } from 'vitest';
import { escapeHtml, escapeText, newChatMessageId, platformKind, renderInlineMarkdown, renderMarkdown } from './text';

describe('escapers', () => {
  it.each([
    ['<a href="x">\'&amp;</a>', "&lt;a href=&quot;x&quot;&gt;'&amp;amp;&lt;/a&gt;", '&lt;a href="x"&gt;\'&amp;amp;&lt;/a&gt;'],
    ['plain', 'plain', 'plain'],
  ])('%j', (input, html, text) => {
    expect(escapeHtml(input)).toBe(html);
    expect(escapeText(input)).toBe(text);
  });
});

describe('renderInlineMarkdown', () => {
  it.each([
    ['**bold** and `code`', '<strong>bold</strong> and <code>code</code>'],
    ['**a** b **c**', '<strong>a</strong> b <strong>c</strong>'],
    ['**a\nb**', '<strong>a\nb</strong>'],
    ['**has `tick`**', '<strong>has `tick`</strong>'],
    ['`**not bold**`', '<code>**not bold**</code>'],
    ['*single* _under_ [l](u) ~~s~~ \\*', '*single* _under_ [l](u) ~~s~~ \\*'],
    ['**unclosed', '**unclosed'],
    ['****', '****'],
    ['``', '``'],
    ['`a\nb`', '<code>a\nb</code>'],
  ])('%j', (input, html) => {
    expect(renderInlineMarkdown(input)).toBe(html);
  });
});

describe('renderMarkdown', () => {
  it.each([
    ['absent', undefined, ''],
    ['empty', '', ''],
    ['blank lines only', '\n  \n\t\n', ''],
    ['two plain lines make one paragraph', 'a\r\nb', '<p>a\nb</p>'],
    ['blank line splits paragraphs', 'a\n\nb', '<p>a</p><p>b</p>'],
    ['paragraph text is trimmed', '  a  \n', '<p>a</p>'],
    [
      'fence with language word',
      '```js\nif (a < b) {\n  x();\n}\n```\nafter',
      '<pre><code>if (a &lt; b) {\n  x();\n}</code></pre><p>after</p>',
    ],
    ['unclosed fence runs to the end', 'x\n```\n**a**\n# b', '<p>x</p><pre><code>**a**\n# b</code></pre>'],
    ['empty fence', '```\n```', '<pre><code></code></pre>'],
    ['rule kinds; a spaced run is a bullet item', '---\n * * *\n___\n***', '<hr/><ul><li>* *</li></ul><hr/><hr/>'],
    ['headings by level', '# a\n###### f #\n####### g', '<h1>a</h1><h6>f #</h6><p>####### g</p>'],
    ['indented hashes are no heading', ' # a', '<p># a</p>'],
    [
      'each quote line is its own block',
      '> one\n>two\n>  three',
      '<blockquote>one</blockquote><blockquote>two</blockquote><blockquote> three</blockquote>',
    ],
    ['indentation never nests lists', '- a\n    - b\n* c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['numbered list counts from 1', '5. five\n6. six', '<ol><li>five</li><li>six</li></ol>'],
    ['bullet then numbered gives two lists', '- a\n1. b\n- c', '<ul><li>a</li></ul><ol><li>b</li></ol><ul><li>c</li></ul>'],
    ['list item ends a paragraph', 'text\n- item', '<p>text</p><ul><li>item</li></ul>'],
    ['plain line after items starts a paragraph', '- item\ntext', '<ul><li>item</li></ul><p>text</p>'],
    ['inline rendering in items', '- **b** `c`', '<ul><li><strong>b</strong> <code>c</code></li></ul>'],
    ['bold across a line feed in one paragraph', '**a\nb**', '<p><strong>a\nb</strong></p>'],
  ])('%s', (_name, input, html) => {
    expect(renderMarkdown(input)).toBe(html);
  });

  it.each([
    [
      'rows keep their own cell count; colons do nothing',
      '| h1 | h2 |\n|:---|---:|\n| a | **b** | c |\nafter',
      '<table><thead><tr><th>h1</th><th>h2</th></tr></thead><tbody><tr><td>a</td><td><strong>b</strong></td><td>c</td></tr></tbody></table><p>after</p>',
    ],
    ['no body rows', '|a|\n|-|', '<table><thead><tr><th>a</th></tr></thead><tbody></tbody></table>'],
    ['delimiter without bars', '| a | b\n --- | :-: ', '<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody></tbody></table>'],
    ['a bar line as the last line', 'x\n| a |', '<p>x\n| a |</p>'],
    ['a bar line without delimiter', '| a |\n| b |', '<p>| a |\n| b |</p>'],
    ['a delimiter needs a hyphen', '| a |\n| : |', '<p>| a |\n| : |</p>'],
    [
      'hyphens under a bar line are a delimiter, not a rule',
      '|a|\n---\n|b|',
      '<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>',
    ],
  ])('table: %s', (_name, input, html) => {
    expect(renderMarkdown(input)).toBe(html);
  });

  const hostile = [
    '<script>alert(1)</script>',
    '<img src=x onerror="alert(1)">',
    '**<svg onload=alert(1)>**',
    '`<iframe src="javascript:alert(1)">`',
    '```\n</code></pre><script>x()</script>\n```',
    '| <b onclick="x()">h</b> |\n|---|\n| <a href="javascript:1">c</a> |',
    '# <style>*{}</style>\n> <div onmouseover="x">\n- <x onfocus=1>\n1. &lt;already&gt;',
    '[click](javascript:alert(1)) ![i](x" onerror="y)',
  ];

  it.each(hostile)('hostile input stays text: %j', (input) => {
    const html = renderMarkdown(input);
    const box = document.createElement('div');
    box.innerHTML = html;
    const allowed = new Set([
      'P',
      'UL',
      'OL',
      'LI',
      'PRE',
      'CODE',
      'TABLE',
      'THEAD',
      'TBODY',
      'TR',
      'TH',
      'TD',
      'HR',
      'H1',
      'H2',
      'H3',
      'H4',
      'H5',
      'H6',
      'BLOCKQUOTE',
      'STRONG',
    ]);
    for (const el of box.querySelectorAll('*')) {
      expect(allowed.has(el.tagName), el.tagName).toBe(true);
      expect(el.attributes.length, el.tagName).toBe(0);
    }
    // Every visible character of the input survives as text.
    const visible = box.textContent!.replace(/\s+/g, '');
    for (const ch of input.replace(/[\s*`#>|\-]|^\d+\./gm, '')) expect(visible).toContain(ch);
  });

  it('leaves double quotes and apostrophes as they are', () => {
    expect(renderMarkdown('say "hi" & \'bye\'')).toBe('<p>say "hi" &amp; \'bye\'</p>');
  });
});

describe('newChatMessageId', () => {
  afterEach(() => vi.useRealTimers());

  it('is c- + base-36 time + four random base-36 characters', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
    const a = newChatMessageId();
    const b = newChatMessageId();
    const stamp = (1_700_000_000_000).toString(36);
    for (const id of [a, b]) expect(id).toMatch(new RegExp(`^c-${stamp}[0-9a-z]{4}$`));
    expect(a.slice(0, -4)).toBe(b.slice(0, -4));
  });
});

describe('platformKind', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120', 'windows'],
    ['something WINDOWS something', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'mac'],
  ])('%s', (ua, kind) => {
    expect(platformKind(ua)).toBe(kind);
  });
});
