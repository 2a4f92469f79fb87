import { beforeEach, describe, expect, it } from 'vitest';
import { applyFontScale } from './fontScale';

describe('applyFontScale', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [null, '1'],
    ['0.9', '0.9'],
    ['1.15', '1.15'],
    ['2', '1'],
    ['1.150', '1'],
  ])('stored %j sets --font-scale %s', (stored, want) => {
    if (stored !== null) localStorage.setItem('tw_set_font', stored);
    expect(applyFontScale()).toBe(want);
    expect(document.documentElement.style.getPropertyValue('--font-scale')).toBe(want);
  });
});
