// A test's hold on the text field the user is in: the element and its
// parent as they were, and every write of its value from then on. A redraw
// that keeps what the user did leaves all of it as it was: the same element
// in the same parent, no value written (a write ends an input method's
// composition), the text, caret and selection where they were.
//
//   const held = holdField(composer(), 'alpha beta', [2, 5, 'backward'], { composing: true });
//   await redraw();
//   expect(held.now(composer())).toEqual(held.want);

type TextField = HTMLInputElement | HTMLTextAreaElement;
type Selection = [number, number, 'forward' | 'backward' | 'none'];

export interface HeldField {
  el: TextField;
  /** What the field shows of the hold now: pass the field found anew. */
  now: (found: TextField | null) => unknown[];
  /** What `now` gives when the redraw kept everything. */
  want: unknown[];
}

export function holdField(
  el: TextField,
  value: string,
  [start, end, direction]: Selection,
  opts: { focus?: boolean; composing?: boolean } = {},
): HeldField {
  const focus = opts.focus ?? true;
  if (focus) el.focus();
  el.value = value;
  el.setSelectionRange(start, end, direction);
  const parent = el.parentElement;
  const writes: string[] = [];
  const proto = Object.getPrototypeOf(el) as object;
  const own = Object.getOwnPropertyDescriptor(proto, 'value')!;
  Object.defineProperty(el, 'value', {
    configurable: true,
    get: () => own.get!.call(el) as string,
    set: (v: string) => {
      writes.push(v);
      own.set!.call(el, v);
    },
  });
  if (opts.composing) el.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true, data: '' }));
  const state = (f: TextField | null) =>
    f && [f.value, f.selectionStart, f.selectionEnd, f.selectionDirection, focus ? document.activeElement === f : null];
  return {
    el,
    now: (found) => [
      found === el ? 'same element' : 'another element',
      found?.parentElement === parent ? 'same parent' : 'another parent',
      writes.length ? `value written: ${JSON.stringify(writes)}` : 'value never written',
      state(found),
    ],
    want: ['same element', 'same parent', 'value never written', [value, start, end, direction, focus ? true : null]],
  };
}
