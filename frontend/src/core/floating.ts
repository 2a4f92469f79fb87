// Small floating pieces the views share: where a context menu goes, and the
// short notice at the foot of the window.
//
//   const { left, top } = menuPosition(e.clientX, e.clientY, menu.offsetWidth, menu.offsetHeight, innerWidth, innerHeight);
//   export const showDmToast = createToast('dm-toast', workspaceScope);   showDmToast('저장했어요');   // hidden when the workspace ends

import { MutableDisposable, type Scope } from './lifecycle';
import { keyName } from './keys';

/** How far a menu keeps from the window's edges. */
export const MENU_MARGIN = 8;

/** The menu's corner for a pointer at (x, y): as near as the window allows. */
export function menuPosition(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  return {
    left: Math.max(MENU_MARGIN, Math.min(x, winW - w - MENU_MARGIN)),
    top: Math.max(MENU_MARGIN, Math.min(y, winH - h - MENU_MARGIN)),
  };
}

/** The keys that open a context menu from the keyboard on a desktop: the
 *  menu key and Shift+F10. */
export function isContextMenuKey(e: KeyboardEvent): boolean {
  const key = keyName(e);
  return key === 'ContextMenu' || (key === 'F10' && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey);
}

/** Where a menu opened from the keyboard goes: at the lower left corner of
 *  the control it belongs to, as a pointer there would place it. */
export function menuPointFor(el: Element): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.bottom };
}

export const TOAST_MS = 2600;

/** A toast of its own class: one element in the body (made again when a
 *  redraw took it away), shown for TOAST_MS; a new text starts the time anew.
 *  Each showing is a scope under `owner()`, so the toast also goes when that
 *  ends; ending it hides the toast. */
export function createToast(className: string, owner: () => Scope): (text: string) => void {
  let el: HTMLElement | null = null;
  const showing = new MutableDisposable<Scope>();
  return (text) => {
    if (!el || !el.isConnected) {
      el = document.createElement('div');
      el.className = className;
      document.body.appendChild(el);
    }
    const shown = el;
    const s = owner().child();
    // The earlier showing ends (and hides) before this one shows.
    showing.value = s;
    shown.textContent = text;
    shown.classList.add('show');
    s.onDispose(() => shown.classList.remove('show'));
    s.timeout(() => showing.clear(), TOAST_MS);
  };
}
