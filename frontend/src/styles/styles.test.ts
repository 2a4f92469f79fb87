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
      'NotoSansJP-VF.ttf', 'Poppins-Bold.ttf', 'Poppins-Medium.ttf', 'Poppins-Regular.ttf', 'Poppins-SemiBold.ttf', 'SUIT-Variable.ttf',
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

  it('zooms #app by --font-scale', () => {
    expect(css).toMatch(/#app \{[^}]*zoom: var\(--font-scale\)/);
  });
});
