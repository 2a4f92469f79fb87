// Where the focus goes when the control that has it is drawn anew, disabled,
// hidden or taken away, and when a view or dialog opens or closes. One rule
// for the whole page:
//
//   1. the control with the same key (drawn in its place), else the one
//      control of the same item whose label alone changed (a rename);
//   2. else, for a control of an item (a row, a row's button) whose item is
//      gone, the list it stood in, itself: a neutral place, from which no
//      Enter acts on anything. Only a list with a role and a name is such a
//      place (what reads the screen then says where the user is): the
//      nearest around the control, an element with an id (`namedPlace`);
//      the others are passed over;
//   3. else its nearest neighbour, the next control, else the one before;
//   4. else the caller's fallback, else the view's first control, else the
//      view itself; never the body.
// Steps 3 and 4 never give the same control of another item (the key apart
// from the item's id: another message's delete, another request's row), so
// a second Enter cannot act on an item the user never chose.
//
// A control's key is what a redraw keeps: its id, else its tag, its classes
// and its data attributes, without those that mark a momentary state (an
// armed delete, a checked entry). Controls that stand for an item carry the
// item in a data attribute (`data-id`, `data-member`).
//
// A redraw keeps the element the user is in (core/patch.ts, which goes
// through keepFocus); keepFocus only places the focus where the redraw took
// its control away.
//
//   keepFocus(list, () => list.replaceChildren(...rows));
//   placeFocus(rememberFocus(el), view, () => fallback);

/** What can take the focus by Tab. */
export const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]):not([type="hidden"]):not([type="file"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Classes that say how a control looks now, not which control it is.
export const STATE_CLASSES = new Set([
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

// Data attributes that say what a control is doing now, not which one it is.
const STATE_ATTRS = new Set(['data-arm', 'data-checked', 'data-subtree', 'data-wired']);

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

// Data attributes that carry an item's label, which a rename changes while
// the item stays the same one.
const LABEL_ATTRS = new Set(['data-name']);

function dataAttrs(el: Element, values: boolean, labels = true): string {
  return [...el.attributes]
    .filter((a) => a.name.startsWith('data-') && !STATE_ATTRS.has(a.name) && (labels || !LABEL_ATTRS.has(a.name)))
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

function renamedKey(el: Element): string | null {
  if (el.id || ![...el.attributes].some((a) => LABEL_ATTRS.has(a.name))) return null;
  const ids = dataAttrs(el, true, false);
  if (!ids) return null;
  const classes = [...el.classList].filter((c) => !STATE_CLASSES.has(c));
  return el.tagName.toLowerCase() + classes.map((c) => `[class~=${quoted(c)}]`).join('') + ids;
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
  /** It stands for an item (no id of its own): another control of its kind
   *  is another item's. */
  item: boolean;
  /** Its key without its labels, while that still names its item (a renamed
   *  department is the same department); else null. */
  renamed: string | null;
  /** Keys of the elements with an id around it, nearest first: the list an
   *  item stood in. */
  lists: string[];
  /** Keys of the controls after it and before it, nearest first. */
  after: string[];
  before: string[];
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
  const lists: string[] = [];
  for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) if (p.id) lists.push(focusKey(p));
  return {
    key,
    nth: Math.max(0, same.indexOf(el)),
    kind: kindOf(el),
    item: !el.id,
    renamed: renamedKey(el),
    lists,
    after: all.slice(at + 1, at + 1 + NEIGHBOURS).map(focusKey),
    before: all
      .slice(Math.max(0, at - NEIGHBOURS), at)
      .reverse()
      .map(focusKey),
  };
}

/** The elements of `view`, itself included, that match `key`. */
function queryAll(view: Element, key: string): Element[] {
  try {
    return [...(view.matches(key) ? [view] : []), ...view.querySelectorAll(key)];
  } catch {
    return [];
  }
}

// Roles that make an element nothing of its own to what reads the screen.
const NO_ROLES = new Set(['none', 'presentation', 'generic']);

/** The name what reads the screen gives `el`: its label, else the text of
 *  the elements its aria-labelledby names. */
function accessibleName(el: Element): string {
  const label = el.getAttribute('aria-label')?.trim();
  if (label) return label;
  const ids = (el.getAttribute('aria-labelledby') ?? '').split(/\s+/).filter(Boolean);
  return ids
    .map((id) => el.ownerDocument.getElementById(id)?.textContent?.trim() ?? '')
    .filter(Boolean)
    .join(' ');
}

/** Whether the focus may rest on `el` itself, a list the rule falls back
 *  to: it has a role and a name. */
function namedPlace(el: Element): boolean {
  const role = (el.getAttribute('role') ?? '').trim();
  return role !== '' && !NO_ROLES.has(role) && accessibleName(el) !== '';
}

function focusSelf(el: HTMLElement): HTMLElement {
  if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
  focusVisibly(el);
  return el;
}

/** Focuses a view with nothing left to focus in it, itself: a dialog by its
 *  card (its role and name) when it has one. */
export function focusView(view: HTMLElement): HTMLElement {
  return focusSelf(matchesSafely(view, '[role="dialog"]') ? view : (view.querySelector<HTMLElement>('[role="dialog"]') ?? view));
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
    const renamed = memo.renamed ? all.filter((el) => matchesSafely(el, memo.renamed!)) : [];
    if (renamed.length === 1) return focus(renamed[0]);
    const still = queryAll(view, memo.key)[memo.nth] ?? queryAll(view, memo.key)[0];
    if (memo.item) {
      // No other item's control of this kind, whatever happened to this one.
      all = all.filter((el) => !matchesSafely(el, memo.kind));
      const list = still ? undefined : memo.lists.map((key) => queryAll(view, key)[0]).find((l) => l && namedPlace(l));
      if (list instanceof HTMLElement && canTakeFocus(list)) return focusSelf(list);
    } else if (still) {
      // Still there but unable to hold the focus: its list is out of bounds.
      all = all.filter((el) => !(el.parentElement === still.parentElement && matchesSafely(el, memo.kind)));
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
  return view === document.body ? null : focusView(view);
}

// Fields whose text the user types (not buttons, boxes or files).
const TEXT_FIELDS =
  'textarea, input:not([type]), input[type="text"], input[type="search"], input[type="email"], input[type="url"], input[type="tel"], input[type="password"], input[type="number"]';

type TextField = HTMLInputElement | HTMLTextAreaElement;

/** A field's text and where its caret and selection are. */
export interface FieldState {
  value: string;
  start: number | null;
  end: number | null;
  direction: 'forward' | 'backward' | 'none';
  scrollTop: number;
}

export function fieldState(el: TextField): FieldState {
  let start: number | null = null;
  let end: number | null = null;
  let direction: FieldState['direction'] = 'none';
  try {
    // Some kinds of field (number, email) have no selection to ask for.
    start = el.selectionStart;
    end = el.selectionEnd;
    direction = el.selectionDirection ?? 'none';
  } catch {
    /* no selection */
  }
  return { value: el.value, start, end, direction, scrollTop: el.scrollTop };
}

/** Puts a kept state back into `el` (drawn anew, or given text beside). */
export function restoreField(el: TextField, s: FieldState): void {
  if (el.value !== s.value) el.value = s.value;
  if (s.start !== null && s.end !== null) {
    try {
      el.setSelectionRange(s.start, s.end, s.direction);
    } catch {
      /* no selection */
    }
  }
  el.scrollTop = s.scrollTop;
}

/** Gives a text field back, for the keyboard, the caret it had when it
 *  lost the focus. WebKit puts a textarea's caret at its start whenever Tab
 *  brings the focus in (a script's focus gets the last one back), so Tab
 *  into a draft and type, and the letter lands before it. The kept caret
 *  comes back at the next frame and, at the latest, before the first key or
 *  input, unless a pointer placed the caret or the text changed meanwhile
 *  (a send cleared it, a draft was put back). Wire it once per field. */
export function keepCaret(el: TextField): void {
  let kept: FieldState | null = null;
  let pending = false;
  let pointer = false;
  const put = () => {
    if (!pending) return;
    pending = false;
    if (!kept || document.activeElement !== el || el.value !== kept.value) return;
    restoreField(el, { ...kept, scrollTop: el.scrollTop });
  };
  el.addEventListener('blur', () => {
    pending = pointer = false;
    kept = fieldState(el);
  });
  el.addEventListener('pointerdown', () => {
    pointer = true;
    pending = false;
  });
  el.addEventListener('focus', () => {
    pending = !pointer && kept !== null;
    pointer = false;
    if (pending && typeof requestAnimationFrame === 'function') requestAnimationFrame(put);
  });
  // Before the key's own action: capture, ahead of every other listener.
  el.addEventListener('keydown', put, true);
  el.addEventListener('beforeinput', put, true);
  el.addEventListener('compositionstart', put, true);
}

/** Runs a redraw of `root` and, when it took away, disabled or hid the
 *  control that had the focus (an item that is gone), places the focus by
 *  the rule in `view`; a control that stayed keeps it. What the user had in
 *  a field stays by keeping its element: core/patch.ts's `patch`, which
 *  comes through here, never draws it anew. */
export function keepFocus(root: Element, redraw: () => void, view: Element = root): void {
  const had = document.activeElement;
  const memo = had instanceof HTMLElement && had !== root && root.contains(had) ? rememberFocus(had) : null;
  redraw();
  if (!memo || !(had instanceof HTMLElement)) return;
  if (had.isConnected && canTakeFocus(had)) {
    // Moved by the redraw, it lost the focus; the field the user types in
    // keeps it even where the redraw focused another control (a chat
    // asking its next question): the next keys are the user's.
    const now = document.activeElement;
    if (now !== had && (!(now instanceof HTMLElement) || now === document.body || had.matches(TEXT_FIELDS))) {
      had.focus({ preventScroll: true });
    }
    return;
  }
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && canTakeFocus(active)) return;
  placeFocus(memo, view instanceof HTMLElement && view.isConnected ? view : document.body);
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

function onFocusIn(e: FocusEvent): void {
  note(e.target);
}

// The user put the focus on nothing (a click on empty ground): forget.
function onFocusOut(e: FocusEvent): void {
  const was = e.target;
  queueMicrotask(() => {
    if (held && was === held && canTakeFocus(held) && document.activeElement === document.body) held = memo = null;
  });
}

/** Starts the page-wide keeper, once; gives what ends it (its observer and
 *  both of its listeners), whichever call asks. */
export function installFocusKeeper(): () => void {
  if (!observer) {
    document.addEventListener('focusin', onFocusIn, true);
    document.addEventListener('focusout', onFocusOut, true);
    observer = new MutationObserver(check);
    observer.observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['disabled', 'hidden', 'inert', 'style', 'class'],
    });
    note(document.activeElement);
  }
  return stopFocusKeeper;
}

function stopFocusKeeper(): void {
  document.removeEventListener('focusin', onFocusIn, true);
  document.removeEventListener('focusout', onFocusOut, true);
  observer?.disconnect();
  observer = null;
  memo = null;
  held = null;
}

// The page's script runs after the body is parsed; every module that moves
// the focus reaches here through core/modal.ts.
if (typeof document !== 'undefined' && document.body) installFocusKeeper();
