// Everything the page lays over itself: a dialog on a backdrop, a page that
// covers the window, a pop-up menu. Each one lives on a scope of its own
// under the scope it belongs to (the session's or the workspace's), so a
// sign-out or a workspace switch takes it off the page together with its
// listeners, whatever its module still remembers. Closing fades it: `show`
// goes at once and the element `fadeMs` later (earlier when the fade's
// transition ends first, for an overlay that asks for that).
//
//   const o = openOverlay({ scope: workspaceScope(), className: 'prompt-backdrop', html, backdropClick: true, fadeMs: 180 });
//   o.holdKeys();                 // a modal: focus inside, Escape closes
//   o.reveal();                   // `show` on the next frame
//   o.close();                    // fades out;  o.remove(): gone at once
//
//   openOverlay({ scope, className: 'ctx-menu', outsidePress: true, escapeKey: true, menuItems: '.ctx-item', closeOnScroll: [list] });
//
// Every one of them stands on the one stack of core/modal.ts: a modal from
// `holdKeys`, a menu (`escapeKey`, `menuItems`) at once. Escape reaches the
// top one only.

import type { Scope } from './lifecycle';
import { keyName } from './keys';
import { focusVisibly, holdKeyboard, type HoldOptions, type KeyboardHold } from './modal';

/** `true`: the overlay closes; a function: it decides. */
export type CloseAction = true | (() => void);

export interface OverlayOptions {
  /** The owner; the overlay ends with it at the latest. */
  scope: Scope;
  className: string;
  /** Markup put in before the overlay goes on the page. */
  html?: string;
  /** Where it goes: the body when absent or null. */
  parent?: HTMLElement | null;
  /** A click on the overlay itself, not on anything inside it. */
  backdropClick?: CloseAction;
  /** A press anywhere outside the overlay (a menu). */
  outsidePress?: CloseAction;
  /** Escape, for a menu (a modal gets its Escape from `holdKeys`): the menu
   *  stands on the overlay stack, and Tab or the focus leaving it closes it
   *  the same way. */
  escapeKey?: CloseAction;
  /** A menu's items (roles `menu` and `menuitem`): the open menu takes the
   *  focus on its first one, the arrow keys (and Home, End) move between
   *  them, Enter or Space chooses the focused one, and closing gives the
   *  focus back to what had it. */
  menuItems?: string;
  /** A scroll of any of these (a menu placed beside a row that moved). */
  closeOnScroll?: (HTMLElement | null)[];
  /** How long a closing overlay stays for its fade; without it, none. */
  fadeMs?: number;
  /** The end of the fade's transition takes it away before `fadeMs`. */
  removeOnTransitionEnd?: boolean;
}

export interface Overlay {
  readonly el: HTMLElement;
  /** What the open overlay owns; it ends the moment the overlay closes. */
  readonly scope: Scope;
  /** Closed, closing, or taken away with its owner. */
  readonly closed: boolean;
  /** The keyboard hold, while there is one. */
  readonly keys: KeyboardHold | null;
  /** Makes it modal (see holdKeyboard); Escape closes unless `onEscape` says
   *  otherwise. Call once its content is in. */
  holdKeys(opts?: HoldOptions): KeyboardHold;
  /** Adds `show` on the next frame and then runs `then`, unless it closed meanwhile. */
  reveal(then?: () => void): void;
  /** Fades it out; its listeners and keyboard go at once. */
  close(): void;
  /** Takes it off the page at once. */
  remove(): void;
}

/** Runs `fn` in the next animation frame (a timer where frames are not drawn). */
export function nextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
  else setTimeout(fn, 0);
}

const NO_KEYS: KeyboardHold = { release: () => {}, refocus: () => {}, returnTo: null };

export function openOverlay(opts: OverlayOptions): Overlay {
  // `life` keeps the element on the page (through its fade); `scope`, under
  // it, is what the open overlay does.
  const life = opts.scope.child();
  const scope = life.child();
  const el = document.createElement('div');
  el.className = opts.className;
  if (opts.html !== undefined) el.innerHTML = opts.html;
  let keys: KeyboardHold | null = null;

  const overlay: Overlay = {
    el,
    scope,
    get closed() {
      return scope.disposed;
    },
    get keys() {
      return keys;
    },
    holdKeys(hold: HoldOptions = {}) {
      if (scope.disposed) return NO_KEYS;
      keys?.release();
      const k = holdKeyboard(el, { ...hold, onEscape: hold.onEscape ?? (() => overlay.close()) });
      keys = k;
      scope.onDispose(() => {
        k.release();
        if (keys === k) keys = null;
      });
      return k;
    },
    reveal(then) {
      nextFrame(() => {
        if (scope.disposed || !el.isConnected) return;
        el.classList.add('show');
        then?.();
      });
    },
    close() {
      if (scope.disposed) return;
      scope.dispose();
      el.classList.remove('show');
      const fade = opts.fadeMs ?? 0;
      if (fade <= 0) return life.dispose();
      life.timeout(() => life.dispose(), fade);
      if (opts.removeOnTransitionEnd) life.listen(el, 'transitionend', () => life.dispose(), { once: true });
    },
    remove() {
      scope.dispose();
      life.dispose();
    },
  };

  const run = (action: CloseAction) => (action === true ? overlay.close() : action());
  const { backdropClick, outsidePress, escapeKey } = opts;
  if (backdropClick) {
    scope.listen(el, 'click', (e) => {
      if (e.target === el) run(backdropClick);
    });
  }
  if (outsidePress) {
    scope.listen(
      document,
      'mousedown',
      (e) => {
        if (!el.contains(e.target as Node | null)) run(outsidePress);
      },
      true,
    );
  }
  for (const s of opts.closeOnScroll ?? []) if (s) scope.listen(s, 'scroll', () => overlay.close());

  life.onDispose(() => el.remove());
  // An owner that had already ended leaves nothing on the page.
  if (!life.disposed) (opts.parent ?? document.body).appendChild(el);
  if ((opts.menuItems || escapeKey) && !scope.disposed) {
    if (opts.menuItems) itemKeys(el, scope, opts.menuItems);
    const leave = escapeKey ?? true;
    overlay.holdKeys({ menu: true, initial: opts.menuItems, onEscape: () => run(leave) });
  }
  return overlay;
}

/** The keys of a list of items that has the focus (a menu, or a list box
 *  such as the workspace switcher's): the arrows (and Home, End) move between
 *  the items, wrapping, and Enter or Space chooses the focused one. The list
 *  and its items get the roles given. */
export function itemKeys(menu: HTMLElement, scope: Scope, selector: string, roles: [string, string] = ['menu', 'menuitem']): void {
  const items = () => Array.from(menu.querySelectorAll<HTMLElement>(selector));
  menu.setAttribute('role', roles[0]);
  for (const item of items()) item.setAttribute('role', roles[1]);
  scope.listen(menu, 'keydown', (e) => {
    const list = items();
    const key = keyName(e);
    if (list.length === 0 || key === null) return;
    const at = list.indexOf(document.activeElement as HTMLElement);
    let next = -1;
    if (key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % list.length;
    else if (key === 'ArrowUp') next = at < 0 ? list.length - 1 : (at - 1 + list.length) % list.length;
    else if (key === 'Home') next = 0;
    else if (key === 'End') next = list.length - 1;
    else if ((key === 'Enter' || key === ' ') && at >= 0) {
      e.preventDefault();
      list[at].click();
      return;
    } else return;
    e.preventDefault();
    focusVisibly(list[next]);
  });
}
