// The page's one stack of overlays. A modal dialog owns the keyboard while it
// is on top: focus moves into it, Tab and Shift+Tab cycle through its
// controls, Enter on a button presses that button and elsewhere runs the
// dialog's one primary action (if it has one), Escape runs its way out, and
// no other key reaches the page behind it. A menu is a lighter layer: it has
// the focus while open, and Tab or the focus going anywhere else closes it.
// Whatever opens over another stacks above it (and is drawn above it): the
// one below keeps its content, typing included, and holds the keyboard again
// once the one above is released. Escape reaches the top layer only (and the
// layer it is paired with). Releasing gives focus back to what had it before,
// or to the layer below; when that was drawn anew or taken away meanwhile,
// the page's focus rule (core/focus.ts) finds its place.
//
//   const hold = holdKeyboard(backdrop, { initial: '[data-ok]', onEnter: confirm, onEscape: close });
//   ...
//   hold.refocus();   // after a redraw of the dialog's content
//   hold.release();   // from every way the dialog closes

import { canTakeFocus, focusables, focusView, focusVisibly, placeFocus, rememberFocus, setFocusView, type FocusMemo } from './focus';
import { keyName } from './keys';

export interface HoldOptions {
  /** A selector inside the dialog for what takes focus on open; without it
   *  (or when nothing matches) the first field, else the first button, else
   *  the dialog itself. */
  initial?: string;
  /** Focus the dialog itself on open (a dialog that appears on its own, while
   *  the user may be typing elsewhere, so that a stray Enter decides nothing). */
  focusSelf?: boolean;
  /** The dialog's single primary action, for Enter outside buttons and
   *  multi-line fields. */
  onEnter?: () => void;
  onEscape?: () => void;
  /** Where focus goes back on release, when not to what had it on open (a
   *  dialog drawn in place of another hands the first one's on). */
  returnTo?: HTMLElement | null;
  /** Where focus goes on release when that is gone from the page (or was
   *  nothing: a menu that opened the dialog closed first). */
  fallbackFocus?: () => HTMLElement | null;
  /** A menu rather than a dialog: Tab, or the focus moving out of it, runs
   *  `onEscape`; its own keys are its business (see openOverlay's menuItems). */
  menu?: boolean;
  /** The layer this one is one piece with (a dialog opened from a panel that
   *  closes with it): Escape here runs that layer's way out too, when it lies
   *  directly below. */
  pairedWith?: HTMLElement;
}

export interface KeyboardHold {
  release: () => void;
  /** After a redraw took the focused control away: focus moves to the
   *  control drawn in its place, else in again as on open. */
  refocus: () => void;
  /** What focus goes back to on release. */
  readonly returnTo: HTMLElement | null;
}

interface Hold {
  root: HTMLElement;
  opts: HoldOptions;
  returnTo: HTMLElement | null;
  /** What the rule needs to find the control focus goes back to, once it
   *  may have been drawn anew. */
  returnMemo: FocusMemo | null;
}

const FIELDS =
  'input:not([disabled]):not([type="hidden"]):not([type="file"]):not([type="checkbox"]):not([type="radio"]), textarea:not([disabled]), select:not([disabled])';

const holds: Hold[] = [];

export { focusVisibly };

function initialTarget(h: Hold): HTMLElement | null {
  const chosen = h.opts.initial ? h.root.querySelector<HTMLElement>(h.opts.initial) : null;
  return (chosen && canTakeFocus(chosen) ? chosen : null) ?? focusables(h.root, FIELDS)[0] ?? focusables(h.root)[0] ?? null;
}

function focusInitial(h: Hold): void {
  const target = h.opts.focusSelf ? null : initialTarget(h);
  if (target) focusVisibly(target);
  else focusView(h.root);
}

function moveFocus(h: Hold, step: 1 | -1): void {
  const list = focusables(h.root);
  if (list.length === 0) {
    focusView(h.root);
    return;
  }
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? (step > 0 ? 0 : list.length - 1) : (at + step + list.length) % list.length;
  focusVisibly(list[next]);
}

/** The stacking level an element is drawn at, when it has a number. */
function level(el: HTMLElement): number | null {
  const z = Number.parseInt(getComputedStyle(el).zIndex, 10);
  return Number.isFinite(z) ? z : null;
}

// An overlay that opens over another (an approval arriving over the recorder
// or the file viewer) must not hold the keyboard from underneath it.
function standAbove(root: HTMLElement, under: Hold | undefined): void {
  if (!under) return;
  const below = level(under.root);
  const own = level(root);
  if (below !== null && (own === null || own <= below)) root.style.zIndex = String(below + 1);
}

function top(): Hold | undefined {
  // A dialog taken off the page without its release holds nothing.
  while (holds.length && !holds[holds.length - 1].root.isConnected) holds.pop();
  return holds[holds.length - 1];
}

// The page's focus rule places a lost focus inside the top dialog.
setFocusView(() => top()?.root ?? null);

// The layer Escape closes together with the top one, if any.
function pairedBelow(h: Hold): Hold | undefined {
  const i = holds.indexOf(h);
  const below = i > 0 ? holds[i - 1] : undefined;
  return below && below.root === h.opts.pairedWith && below.root.isConnected ? below : undefined;
}

// Runs before anything else on the page sees the key.
function onWindowKey(e: KeyboardEvent): void {
  const h = top();
  if (!h) return;
  const key = keyName(e);
  const inside = e.target instanceof Node && h.root.contains(e.target);
  if (key === 'Tab') {
    e.preventDefault();
    e.stopImmediatePropagation();
    // Tab leaves a menu: it closes, and the focus goes back to its opener.
    if (h.opts.menu) h.opts.onEscape?.();
    else moveFocus(h, e.shiftKey ? -1 : 1);
    return;
  }
  if (key === 'Escape') {
    // The top layer hears it (the rest of the page does too: a gesture on
    // the chart ends); what lies under it stays as it is.
    e.preventDefault();
    const paired = pairedBelow(h);
    h.opts.onEscape?.();
    if (paired && holds.includes(paired)) paired.opts.onEscape?.();
    return;
  }
  if (!inside && !h.opts.menu) {
    // Focus left the dialog (a click on its backdrop): the key goes nowhere.
    e.preventDefault();
    e.stopImmediatePropagation();
    focusInitial(h);
  }
}

// The focus stays in the top dialog: one under it that focuses its own field
// late (on its opening frame, after the one above arrived) gives it back.
function onWindowFocus(e: FocusEvent): void {
  const h = top();
  if (!h || h.opts.menu || !(e.target instanceof Node) || h.root.contains(e.target)) return;
  if (!holds.some((x) => x !== h && x.root.contains(e.target as Node))) return;
  focusInitial(h);
}

// Runs after the dialog's own controls had the key.
function onDialogKey(this: HTMLElement, e: KeyboardEvent): void {
  const key = keyName(e);
  if (key === 'Escape') return;
  e.stopPropagation();
  const h = holds.find((x) => x.root === this);
  if (!h || key !== 'Enter' || e.defaultPrevented) return;
  const target = e.target as HTMLElement;
  const button = target.closest<HTMLElement>('button, a[href], [role="button"]');
  if (button) {
    e.preventDefault();
    if (!(button as HTMLButtonElement).disabled && button.getAttribute('aria-disabled') !== 'true') button.click();
    return;
  }
  if (target.tagName === 'TEXTAREA' || !h.opts.onEnter) return;
  e.preventDefault();
  h.opts.onEnter();
}

// The control that has the focus, if any (the body holds it when none does).
export function focusedControl(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

export function holdKeyboard(root: HTMLElement, opts: HoldOptions = {}): KeyboardHold {
  const opened = focusedControl();
  const returnTo = opts.returnTo !== undefined ? opts.returnTo : opened;
  const h: Hold = { root, opts, returnTo, returnMemo: returnTo ? rememberFocus(returnTo) : null };
  const under = top();
  if (holds.length === 0) {
    window.addEventListener('keydown', onWindowKey, true);
    window.addEventListener('focusin', onWindowFocus, true);
  }
  holds.push(h);
  standAbove(root, under);
  // A menu's keys are its own (openOverlay's menuItems).
  if (!opts.menu) root.addEventListener('keydown', onDialogKey);
  let lastFocus: FocusMemo | null = null;
  const onFocusIn = (e: FocusEvent) => {
    if (e.target instanceof HTMLElement && e.target !== root) lastFocus = rememberFocus(e.target);
  };
  root.addEventListener('focusin', onFocusIn);
  // A menu the focus left (a click on a field elsewhere, a script) is done.
  const onFocusOut = (e: FocusEvent) => {
    const to = e.relatedTarget;
    if (to instanceof Node && !root.contains(to) && top() === h) opts.onEscape?.();
  };
  if (opts.menu) root.addEventListener('focusout', onFocusOut);
  focusInitial(h);
  let released = false;
  return {
    returnTo: h.returnTo,
    refocus: () => {
      const focus = document.activeElement;
      if (released || top() !== h) return;
      if (focus instanceof HTMLElement && root.contains(focus) && canTakeFocus(focus)) return;
      if (lastFocus) placeFocus(lastFocus, root);
      else focusInitial(h);
    },
    release: () => {
      if (released) return;
      released = true;
      root.removeEventListener('keydown', onDialogKey);
      root.removeEventListener('focusin', onFocusIn);
      root.removeEventListener('focusout', onFocusOut);
      const i = holds.indexOf(h);
      if (i >= 0) holds.splice(i, 1);
      if (holds.length === 0) {
        window.removeEventListener('keydown', onWindowKey, true);
        window.removeEventListener('focusin', onWindowFocus, true);
      }
      const focus = document.activeElement;
      const lost = !focus || focus === document.body || root.contains(focus);
      if (!lost) return;
      // Back to what had the focus before, in the dialog under this one if
      // any, else on the page: the control itself, else the one drawn in its
      // place, else its neighbour (see core/focus.ts).
      const below = top();
      const view = below ? below.root : document.body;
      if (h.returnTo?.isConnected && view.contains(h.returnTo) && canTakeFocus(h.returnTo)) return focusVisibly(h.returnTo);
      if (h.returnMemo) {
        placeFocus(h.returnMemo, view, { leaving: root, fallback: below ? () => initialTarget(below) : h.opts.fallbackFocus });
        return;
      }
      if (below) return focusInitial(below);
      const fallback = h.opts.fallbackFocus?.();
      if (fallback?.isConnected) focusVisibly(fallback);
    },
  };
}

/** Whether a dialog holds the keyboard (for page-wide shortcuts). */
export function keyboardHeld(): boolean {
  return !!top();
}
