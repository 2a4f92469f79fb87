// Where the focus goes when the control that has it is drawn anew, disabled,
// hidden or taken away, and when a view or dialog opens or closes. One rule
// for the whole page:
//
//   1. the control with the same key (drawn in its place);
//   2. else its nearest neighbour: for an item of a list taken away the next
//      item, else the one before; else the next control, else the one
//      before; while the control itself is still there (disabled, hidden)
//      never another item of its own list, so a second Enter cannot act on a
//      row the user never chose;
//   3. else the caller's fallback, else the view's first control, else the
//      view itself; never the body.
//
// A control's key is what a redraw keeps: its id, else its tag, its classes
// (without the state classes) and its data attributes. Controls that stand
// for an item carry the item in a data attribute (`data-id`, `data-member`).
//
//   keepFocus(list, () => list.replaceChildren(...rows));
//   placeFocus(rememberFocus(el), view, () => fallback);

/** What can take the focus by Tab. */
export const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]):not([type="hidden"]):not([type="file"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Classes that say how a control looks now, not which control it is.
const STATE_CLASSES = new Set([
  'active',
  'arm',
  'busy',
  'collapsed',
  'connect-target',
  'dim',
  'dragging',
  'editing',
  'focus-ring',
  'off',
  'on',
  'open',
  'read',
  'sel',
  'selected',
  'show',
]);

// How many neighbours on each side a memo keeps.
const NEIGHBOURS = 8;

const quoted = (v: string) => '"' + v.replace(/["\\]/g, '\\$&') + '"';

function matchesSafely(el: Element, selector: string): boolean {
  try {
    return el.matches(selector);
  } catch {
    return false; // a value no selector can hold
  }
}

function dataAttrs(el: Element, values: boolean): string {
  return [...el.attributes]
    .filter((a) => a.name.startsWith('data-'))
    .map((a) => (values ? `[${a.name}=${quoted(a.value)}]` : `[${a.name}]`))
    .join('');
}

function kindOf(el: Element): string {
  const classes = [...el.classList].filter((c) => !STATE_CLASSES.has(c));
  return el.tagName.toLowerCase() + classes.map((c) => `[class~=${quoted(c)}]`).join('') + dataAttrs(el, false);
}

/** The control's key: a selector for the control a redraw puts in its place. */
export function focusKey(el: Element): string {
  if (el.id) return `[id=${quoted(el.id)}]`;
  const classes = [...el.classList].filter((c) => !STATE_CLASSES.has(c));
  return el.tagName.toLowerCase() + classes.map((c) => `[class~=${quoted(c)}]`).join('') + dataAttrs(el, true);
}

/** Whether the control can hold the focus now: on the page, enabled, not
 *  hidden, not inert. */
export function canTakeFocus(el: HTMLElement): boolean {
  if (!el.isConnected || (el as HTMLButtonElement).disabled) return false;
  if (el.closest('[hidden], [inert]')) return false;
  for (let e: HTMLElement | null = el; e; e = e.parentElement) {
    if (e.style.display === 'none' || e.style.visibility === 'hidden') return false;
  }
  const check = (el as { checkVisibility?: (o?: object) => boolean }).checkVisibility;
  return typeof check !== 'function' || check.call(el, { visibilityProperty: true });
}

/** The controls of `view` that Tab reaches, in order. */
export function focusables(view: ParentNode, selector = FOCUSABLE): HTMLElement[] {
  return Array.from(view.querySelectorAll<HTMLElement>(selector)).filter(canTakeFocus);
}

/** Focus moved by script, shown as keyboard focus is: the browser is asked
 *  to show it, and where it does not, the `focus-ring` class stands in until
 *  the control loses the focus. */
export function focusVisibly(el: HTMLElement): void {
  el.focus({ focusVisible: true } as FocusOptions);
  if (document.activeElement !== el || matchesSafely(el, ':focus-visible')) return;
  el.classList.add('focus-ring');
  el.addEventListener('blur', () => el.classList.remove('focus-ring'), { once: true });
}

/** What the rule needs to know of a control once it may be gone. */
export interface FocusMemo {
  key: string;
  /** Which of the controls with this key it was. */
  nth: number;
  kind: string;
  /** Keys of the controls after it and before it, nearest first. */
  after: string[];
  before: string[];
  /** The same for the other items of its own list (its parent's controls
   *  of its kind): a row taken away hands the focus to a row. */
  nextItems: string[];
  prevItems: string[];
}

export function rememberFocus(el: HTMLElement): FocusMemo {
  const all = Array.from(document.querySelectorAll<HTMLElement>(FOCUSABLE));
  const key = focusKey(el);
  let at = all.indexOf(el);
  if (at < 0) {
    // Reached by script only (tabindex -1): its place among the others.
    at = all.findIndex((x) => el.compareDocumentPosition(x) & Node.DOCUMENT_POSITION_FOLLOWING);
    if (at < 0) at = all.length;
    all.splice(at, 0, el);
  }
  const same = all.filter((x) => matchesSafely(x, key));
  const kind = kindOf(el);
  const items = el.parentElement ? Array.from(el.parentElement.children).filter((x) => x === el || matchesSafely(x, kind)) : [el];
  const i = items.indexOf(el);
  return {
    key,
    nth: Math.max(0, same.indexOf(el)),
    kind,
    nextItems: items.slice(i + 1, i + 1 + NEIGHBOURS).map(focusKey),
    prevItems: items
      .slice(Math.max(0, i - NEIGHBOURS), i)
      .reverse()
      .map(focusKey),
    after: all.slice(at + 1, at + 1 + NEIGHBOURS).map(focusKey),
    before: all
      .slice(Math.max(0, at - NEIGHBOURS), at)
      .reverse()
      .map(focusKey),
  };
}

function focusSelf(view: HTMLElement): HTMLElement {
  if (!view.hasAttribute('tabindex')) view.setAttribute('tabindex', '-1');
  focusVisibly(view);
  return view;
}

export interface PlaceOptions {
  /** Stands in for the view's first control. */
  fallback?: () => HTMLElement | null;
  /** What is going away with the focus (a dialog being closed). */
  leaving?: HTMLElement;
}

/** Applies the rule in `view` (a dialog, or the page) and gives what took
 *  the focus; null only when nothing can (an empty page). */
export function placeFocus(memo: FocusMemo | null, view: HTMLElement, opts: PlaceOptions = {}): HTMLElement | null {
  const { fallback, leaving } = opts;
  let all = focusables(view).filter((el) => !leaving?.contains(el));
  const focus = (el: HTMLElement) => (focusVisibly(el), el);
  if (memo) {
    const same = all.filter((el) => matchesSafely(el, memo.key));
    if (same.length) return focus(same[Math.min(memo.nth, same.length - 1)]);
    // Still there but unable to hold the focus: its list is out of bounds.
    const still = Array.from(view.querySelectorAll(memo.key))[memo.nth] ?? view.querySelector(memo.key);
    if (still) all = all.filter((el) => !(el.parentElement === still.parentElement && matchesSafely(el, memo.kind)));
    const near = still ? [] : [...memo.nextItems, ...memo.prevItems];
    for (const key of near) {
      const next = all.find((el) => matchesSafely(el, key));
      if (next) return focus(next);
    }
    for (let i = 0; i < NEIGHBOURS; i++) {
      for (const key of [memo.after[i], memo.before[i]]) {
        const next = key ? all.find((el) => matchesSafely(el, key)) : undefined;
        if (next) return focus(next);
      }
    }
  }
  const chosen = fallback?.();
  if (chosen && view.contains(chosen) && !leaving?.contains(chosen) && canTakeFocus(chosen)) return focus(chosen);
  if (all.length) return focus(all[0]);
  return view === document.body ? null : focusSelf(view);
}

/** Redraws `root` and keeps the focus by the rule when it was inside. */
export function keepFocus(root: HTMLElement, redraw: () => void, view: HTMLElement = root): void {
  const had = document.activeElement;
  const memo = had instanceof HTMLElement && had !== root && root.contains(had) ? rememberFocus(had) : null;
  redraw();
  if (
    !memo ||
    (document.activeElement instanceof HTMLElement && canTakeFocus(document.activeElement) && document.activeElement !== document.body)
  )
    return;
  placeFocus(memo, view.isConnected ? view : document.body);
}

// The page-wide keeper: whatever change takes away, disables or hides the
// control that has the focus (a list redrawn, a view drawn in place of
// another, a panel closed), the focus goes where the rule says, within the
// view on top (the top dialog, else the page).
let memo: FocusMemo | null = null;
let held: HTMLElement | null = null;
let topView: () => HTMLElement | null = () => null;
let observer: MutationObserver | null = null;

/** The view the keeper places the focus in (core/modal.ts gives its top dialog). */
export function setFocusView(view: () => HTMLElement | null): void {
  topView = view;
}

function note(el: EventTarget | null): void {
  if (!(el instanceof HTMLElement) || el === document.body) return;
  held = el;
  memo = rememberFocus(el);
}

function check(): void {
  if (typeof document === 'undefined') return; // a test environment torn down
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body) {
    if (canTakeFocus(active) || active !== held) return note(active);
  }
  // The focus is on the body: fine when the user put it there (a click on
  // empty ground), not when the control that had it went.
  if (!held || !memo) return;
  if (held.isConnected && canTakeFocus(held) && active !== held) {
    held = memo = null;
    return;
  }
  const view = topView();
  const lost = memo;
  memo = null;
  held = null;
  placeFocus(lost, view?.isConnected ? view : document.body);
}

export function installFocusKeeper(): () => void {
  if (observer) return () => {};
  document.addEventListener('focusin', (e) => note(e.target), true);
  // The user put the focus on nothing (a click on empty ground): forget.
  document.addEventListener(
    'focusout',
    (e) => {
      const was = e.target;
      queueMicrotask(() => {
        if (held && was === held && canTakeFocus(held) && document.activeElement === document.body) held = memo = null;
      });
    },
    true,
  );
  observer = new MutationObserver(check);
  observer.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['disabled', 'hidden', 'inert', 'style', 'class'],
  });
  note(document.activeElement);
  return () => {
    observer?.disconnect();
    observer = null;
    memo = null;
    held = null;
  };
}

// The page's script runs after the body is parsed; every module that moves
// the focus reaches here through core/modal.ts.
if (typeof document !== 'undefined' && document.body) installFocusKeeper();
