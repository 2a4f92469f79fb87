// Every redraw of the page goes through `patch`: a view still builds its
// markup as a string from its state, and the patch walks that markup against
// the live tree, keeping every element that stays and changing only what
// differs. What the user has in hand is kept by keeping its node, never by
// copying it into a new one: the field they type in keeps its element, its
// parent, its text, caret, selection and an input method's composition (a
// copy carries none of the last: WebKit ends no composition in an element
// that is gone, and the new field takes no keys until it is clicked).
//
//   patch(list, threads.map(threadRow).join(''));
//
// The rules, in one place:
//   - An element is matched by its id, else by its tag, its classes and the
//     data attributes that name its item (`data-id`, `data-member`, …; not
//     the classes and attributes that say what it is doing now, nor a label
//     a rename changes), else by its place. Another item's row is never turned into this one in place,
//     so the control the user acts on stays that item's.
//   - A text field's value is the user's: a patch never writes it, in the
//     field with the focus or any other. The markup's value only fills a new
//     field. Clearing a field after a send or putting a draft back is the
//     caller's own write (`el.value = …`).
//   - A field never changes kind under the user: where the markup gives a
//     field of another type in its place (a text field that becomes a
//     password), the new one comes in empty, as its markup says.
//   - The focus: where the element that had it is gone, the focus rule of
//     core/focus.ts places it (the list of an item that went, never another
//     item's control).
//   - What another view draws inside the markup (a list the layout gives
//     empty, a player mounted in its slot) is named by `keep`: the patch
//     leaves those elements as they stand, attributes and children.
//   - Listeners stay with the elements that stay: a view wires what it
//     draws through `wireOnce`, so a kept element is not wired twice.
import { Idiomorph } from 'idiomorph';
import { STATE_CLASSES, canTakeFocus, placeFocus, rememberFocus } from './focus';

// Data attributes that say what an element is doing now or what it is
// called, not which item it is (the focus rule's own lists).
const NOT_KEYS = new Set(['data-arm', 'data-checked', 'data-subtree', 'data-wired', 'data-name']);

// Marks the ids the patch lends for the length of one patch.
const LENT = '\u2063patch:';

const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number']);

type TextField = HTMLInputElement | HTMLTextAreaElement;

function isTextField(el: Node): el is TextField {
  if (el instanceof HTMLTextAreaElement) return true;
  return el instanceof HTMLInputElement && TEXT_INPUT_TYPES.has((el.getAttribute('type') ?? '').toLowerCase());
}

// Two controls of one item (its Activate and its Delegate) carry the same
// data attributes: their classes tell them apart.
function itemKey(el: Element): string | null {
  if (el.hasAttribute('id')) return null;
  let key = '';
  for (const a of el.attributes) {
    if (a.name.startsWith('data-') && !NOT_KEYS.has(a.name)) key += `|${a.name}=${a.value}`;
  }
  if (!key) return null;
  const classes = [...el.classList].filter((c) => !STATE_CLASSES.has(c));
  return el.tagName + '.' + classes.join('.') + key;
}

// The item keys that stand once in `root`'s tree, with their element.
function keyedElements(root: ParentNode): Map<string, Element | null> {
  const found = new Map<string, Element | null>();
  for (const el of root.querySelectorAll('*')) {
    const key = itemKey(el);
    if (key === null) continue;
    found.set(key, found.has(key) ? null : el); // null: twice, keyed by place
  }
  return found;
}

// Gives the elements that stand for one item in both trees one id, so that
// the morph matches them as it matches elements with ids, and every other
// live element of an item an id of its own, so that the morph never turns it
// into another item's (it would, to keep the focus where it is); returns the
// live elements that were lent one.
function lendIds(live: Element, next: DocumentFragment): Element[] {
  const after = keyedElements(next);
  const lent: Element[] = [];
  let n = 0;
  for (const [key, old] of keyedElements(live)) {
    if (!old) continue;
    const id = LENT + n++;
    after.get(key)?.setAttribute('id', id);
    old.setAttribute('id', id);
    lent.push(old);
  }
  return lent;
}

function returnIds(root: Element, lent: Element[]): void {
  for (const el of lent) if (el.getAttribute('id')?.startsWith(LENT)) el.removeAttribute('id');
  // Elements that came in new carry the id the markup was lent.
  for (const el of root.querySelectorAll('[id]')) if (el.id.startsWith(LENT)) el.removeAttribute('id');
}

// A field whose kind the markup changes is put in anew before the morph, so
// that no text typed into one kind of field stays in the other.
function replaceChangedFields(live: Element, next: DocumentFragment): void {
  for (const el of next.querySelectorAll('input[id], textarea[id]')) {
    const old = live.querySelector(`[id="${el.id.replace(/["\\]/g, '\\$&')}"]`);
    if (!old || old.tagName !== el.tagName) continue;
    if ((old.getAttribute('type') ?? '').toLowerCase() !== (el.getAttribute('type') ?? '').toLowerCase()) {
      old.replaceWith(el.cloneNode(true));
    }
  }
}

// A text field's attributes follow the markup, its value does not, nor
// the size its own script grew it to where the markup gives no style.
function morphField(old: TextField, next: Element): void {
  for (const a of [...old.attributes]) {
    if (a.name !== 'value' && a.name !== 'style' && !next.hasAttribute(a.name)) old.removeAttribute(a.name);
  }
  for (const a of next.attributes) {
    if (a.name !== 'value' && old.getAttribute(a.name) !== a.value) old.setAttribute(a.name, a.value);
  }
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// The markup as the children of `view`: inside an SVG element, SVG.
function parse(view: Element, markup: string): DocumentFragment {
  const t = document.createElement('template');
  if (view.namespaceURI !== SVG_NS) {
    t.innerHTML = markup;
    return t.content;
  }
  t.innerHTML = `<svg>${markup}</svg>`;
  const content = document.createDocumentFragment();
  content.append(...t.content.firstChild!.childNodes);
  return content;
}

export interface PatchOptions {
  /** A selector for the live elements that another view draws: kept as
   *  they stand wherever the markup has them. */
  keep?: string;
}

/** Makes `view`'s children what `markup` says, keeping every node that
 *  stays (see the rules above). `view` itself keeps its own attributes. */
export function patch(view: Element, markup: string, opts: PatchOptions = {}): void {
  const { keep } = opts;
  const had = document.activeElement;
  const memo = had instanceof HTMLElement && had !== view && view.contains(had) ? rememberFocus(had) : null;
  const next = parse(view, markup);
  replaceChangedFields(view, next);
  const lent = lendIds(view, next);
  try {
    // Synchronous: only a document's head can make it wait.
    void Idiomorph.morph(view, next, {
      morphStyle: 'innerHTML',
      // Text fields are left to the callback below, the focused one too;
      // idiomorph's own rule for the focused element would leave its
      // content as it was (a focused list would keep its old rows).
      ignoreActiveValue: false,
      // The focus is put back below, by the page's own rule.
      restoreFocus: false,
      callbacks: {
        beforeNodeMorphed: (old, nextNode) => {
          if (keep && old instanceof Element && old.matches(keep)) return false;
          if (isTextField(old) && nextNode instanceof Element && old.tagName === nextNode.tagName) {
            morphField(old, nextNode);
            return false;
          }
          return true;
        },
      },
    });
  } finally {
    returnIds(view, lent);
  }
  if (!memo || !(had instanceof HTMLElement)) return;
  if (had.isConnected && canTakeFocus(had)) {
    if (document.activeElement !== had) had.focus({ preventScroll: true });
    return;
  }
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && canTakeFocus(active)) return;
  placeFocus(memo, view instanceof HTMLElement && view.isConnected ? view : document.body);
}

const wiring = new WeakMap<Element, Set<string>>();

/** Runs `wire` the first time `what` is asked for `el`: the element a patch
 *  keeps keeps the listeners it was given. */
export function wireOnce<T extends Element>(el: T | null | undefined, what: string, wire: (el: T) => void): void {
  if (!el) return;
  let done = wiring.get(el);
  if (!done) wiring.set(el, (done = new Set()));
  if (done.has(what)) return;
  done.add(what);
  wire(el);
}
