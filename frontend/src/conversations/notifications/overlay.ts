// Small pieces every overlay of the bell shares: a backdrop that fades in on
// the next animation frame and out over 180 ms, and the keyboard held by the
// overlay (focus inside, Escape runs `fn`) until its closing lets go.
//
//   const esc = onEscape(backdrop, () => close());   ...   esc.remove();
//   showNextFrame(backdrop);   fadeOutAndRemove(backdrop);

import { holdKeyboard } from '../../core/modal';

export const FADE_OUT_MS = 180;

export interface EscapeHandle {
  remove: () => void;
}

/** Call once the overlay is on the page and drawn. */
export function onEscape(overlay: HTMLElement, fn: () => void): EscapeHandle {
  const hold = holdKeyboard(overlay, { onEscape: fn });
  return { remove: hold.release };
}

export function showNextFrame(el: HTMLElement): void {
  requestAnimationFrame(() => el.classList.add('show'));
}

export function fadeOutAndRemove(el: HTMLElement): void {
  el.classList.remove('show');
  setTimeout(() => el.remove(), FADE_OUT_MS);
}

/** A click on the backdrop itself, not on anything inside it. */
export function onBackdropClick(backdrop: HTMLElement, fn: () => void): void {
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) fn();
  });
}

export const ICON = {
  back: '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2"><path d="M15 18l-6-6 6-6"/></svg>',
  close:
    '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2"><path d="M18 6L6 18M6 6l12 12"/></svg>',
};
