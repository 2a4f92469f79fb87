// The zoom of the whole application: --font-scale on the root element, which
// the style sheet applies to #app. Only the three offered steps are accepted.

import { StorageKey, readStorage } from './storage';

export const fontScales = ['0.9', '1', '1.15'] as const;
export type FontScale = (typeof fontScales)[number];

export function normalizeFontScale(value: string | null | undefined): FontScale {
  return (fontScales as readonly string[]).includes(value ?? '') ? (value as FontScale) : '1';
}

/** Sets the zoom; without an argument, the stored choice (default "1"). */
export function applyFontScale(value: string | null | undefined = readStorage(StorageKey.fontScale)): FontScale {
  const scale = normalizeFontScale(value);
  document.documentElement.style.setProperty('--font-scale', scale);
  return scale;
}
