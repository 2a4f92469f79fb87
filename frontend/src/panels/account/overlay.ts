// Small pieces the account area's overlays share: the page root they are
// appended to, the next-frame step that lets a backdrop fade in, Escape
// bindings that their owner removes again, and the icons.
//
//   const unbind = bindEscape(() => close());   ...   unbind();
//   nextFrame(() => backdrop.classList.add('show'));

export function pageRoot(): HTMLElement | null {
  return document.getElementById('app');
}

/** Runs `fn` in the next animation frame (a timer where frames are not drawn). */
export function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
  else setTimeout(fn, 0);
}

/** Calls `fn` on every Escape until the returned function is called. */
export function bindEscape(fn: () => void): () => void {
  const handler = (e: KeyboardEvent) => {
    if (e.key === 'Escape') fn();
  };
  document.addEventListener('keydown', handler);
  return () => document.removeEventListener('keydown', handler);
}

export const ICONS = {
  chevron:
    '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M6 9l6 6 6-6"/></svg>',
  back: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M15 18l-6-6 6-6"/></svg>',
  check:
    '<svg class="settings-lang-check" viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2.5" aria-hidden="true"><path d="M5 12l5 5L20 7"/></svg>',
};
