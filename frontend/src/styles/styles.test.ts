// @vitest-environment node
// The style sheet and the font copier must agree on the six font files, and
// the names other views rely on must exist.
/// <reference types="node" />
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const dir = fileURLToPath(new URL('.', import.meta.url));
const css = readdirSync(dir)
  .filter((f) => f.endsWith('.css'))
  .map((f) => readFileSync(dir + f, 'utf8'))
  .join('\n');
const copier = readFileSync(fileURLToPath(new URL('../../scripts/copy-fonts.mjs', import.meta.url)), 'utf8');

describe('style sheet', () => {
  it('declares exactly the six font files the build copies', () => {
    const declared = [...css.matchAll(/url\('\/fonts\/([^']+)'\)/g)].map((m) => m[1]).sort();
    const copied = [...copier.matchAll(/'([A-Za-z-]+\.ttf)'\]/g)].map((m) => m[1]).sort();
    expect(declared).toEqual([
      'NotoSansJP-VF.ttf',
      'Poppins-Bold.ttf',
      'Poppins-Medium.ttf',
      'Poppins-Regular.ttf',
      'Poppins-SemiBold.ttf',
      'SUIT-Variable.ttf',
    ]);
    expect(copied).toEqual(declared);
    expect(css.match(/font-display: swap/g)).toHaveLength(6);
  });

  it.each(['step-dot-bounce', 'ob-typing-bounce', 'caWave', 'caPulse', 'caSpin', 'sk-pulse', 'recPulse'])(
    'defines and uses the animation %s',
    (name) => {
      expect(css).toContain(`@keyframes ${name} `);
      expect(css).toMatch(new RegExp(`animation: ${name} `));
    },
  );

  it.each(['en', 'ja', 'vi', 'th', 'id'])('has a font stack for lang=%s', (lang) => {
    expect(css).toContain(`:root[lang='${lang}']`);
  });

  // Text in any language must draw on a Linux desktop with only Debian's
  // Noto CJK and Thai faces (and the bundled ones).
  const stacks = [...css.matchAll(/(:root(?:\[lang='([a-z-]+)'\])?) \{[^}]*--font-stack: ([^;]+);/g)].map((m) => [m[2] ?? 'ko', m[3]]);
  it('has a font stack for every language but Malay, which takes the Korean one', () => {
    expect(stacks.map(([lang]) => lang).sort()).toEqual(['en', 'id', 'ja', 'ko', 'th', 'vi', 'zh-cn', 'zh-tw']);
  });
  it.each(stacks)('the %s stack falls back to faces for Hangul, Han, kana and Thai', (_lang, stack) => {
    for (const face of ['SUIT', "'Noto Sans CJK KR'", "'Noto Sans CJK JP'", "'Noto Sans CJK SC'", "'Noto Sans CJK TC'", 'Loma'])
      expect(stack).toContain(face);
    expect(stack.trim().endsWith('sans-serif')).toBe(true);
  });
  it.each(['--mono-answer', '--mono-viewer'])('%s covers Hangul and keeps DejaVu Sans Mono for Latin', (name) => {
    const stack = css.match(new RegExp(name + ': ([^;]+);'))![1];
    expect(stack.indexOf("'DejaVu Sans Mono'")).toBeGreaterThan(-1);
    expect(stack.indexOf("'DejaVu Sans Mono'")).toBeLessThan(stack.indexOf("'Noto Sans Mono CJK KR'"));
    expect(stack).toContain('SUIT');
  });

  it('zooms #app by --font-scale', () => {
    expect(css).toMatch(/#app \{[^}]*zoom: var\(--font-scale\)/);
  });
});
