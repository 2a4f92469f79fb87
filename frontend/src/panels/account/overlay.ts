// Small pieces the account area's overlays share: the page root they are
// appended to, the next-frame step that lets a backdrop fade in, the keyboard
// held by an overlay (focus inside, Escape runs `fn`) until its owner lets
// go, and the icons.
//
//   const unbind = bindEscape(overlay, () => close());   ...   unbind();
//   nextFrame(() => backdrop.classList.add('show'));

import { holdKeyboard } from '../../core/modal';

export function pageRoot(): HTMLElement | null {
  return document.getElementById('app');
}

/** Runs `fn` in the next animation frame (a timer where frames are not drawn). */
export function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
  else setTimeout(fn, 0);
}

/** Call once the overlay is on the page and drawn; `fn` runs on every Escape
 *  until the returned function is called. */
export function bindEscape(overlay: HTMLElement, fn: () => void): () => void {
  return holdKeyboard(overlay, { onEscape: fn }).release;
}

export const ICONS = {
  chevron:
    '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M6 9l6 6 6-6"/></svg>',
  back: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M15 18l-6-6 6-6"/></svg>',
  check:
    '<svg class="settings-lang-check" viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2.5" aria-hidden="true"><path d="M5 12l5 5L20 7"/></svg>',
};
