// Small floating pieces the views share: where a context menu goes, and the
// short notice at the foot of the window.
//
//   const { left, top } = menuPosition(e.clientX, e.clientY, menu.offsetWidth, menu.offsetHeight, innerWidth, innerHeight);
//   export const showDmToast = createToast('dm-toast');   showDmToast('저장했어요');

/** How far a menu keeps from the window's edges. */
export const MENU_MARGIN = 8;

/** The menu's corner for a pointer at (x, y): as near as the window allows. */
export function menuPosition(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  return {
    left: Math.max(MENU_MARGIN, Math.min(x, winW - w - MENU_MARGIN)),
    top: Math.max(MENU_MARGIN, Math.min(y, winH - h - MENU_MARGIN)),
  };
}

export const TOAST_MS = 2600;

/** A toast of its own class: one element in the body (made again when a
 *  redraw took it away), shown for TOAST_MS; a new text starts the time anew. */
export function createToast(className: string): (text: string) => void {
  let el: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  return (text) => {
    if (!el || !el.isConnected) {
      el = document.createElement('div');
      el.className = className;
      document.body.appendChild(el);
    }
    el.textContent = text;
    el.classList.add('show');
    if (timer !== null) clearTimeout(timer);
    const shown = el;
    timer = setTimeout(() => {
      timer = null;
      shown.classList.remove('show');
    }, TOAST_MS);
  };
}
