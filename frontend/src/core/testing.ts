// For tests of redraws under the user's typing: a field the user types in,
// with its text, a caret or selection and an input method's composition
// open (jsdom composes nothing: the composition is its start event), and
// what the field is after a redraw.
//
//   const typing = typeInto(field, 'hello', [2, 5]);
//   redraw();
//   expect(typing.now()).toEqual(typing.asTyped);

type TextField = HTMLInputElement | HTMLTextAreaElement;

export interface FieldLook {
  /** The element the user typed into is still on the page and has the focus. */
  sameNode: boolean;
  sameParent: boolean;
  value: string;
  selection: [number | null, number | null];
  /** Writes of its value or selection since the typing, by anything. */
  writes: number;
}

export interface Typing {
  field: TextField;
  asTyped: FieldLook;
  now(): FieldLook;
}

export function typeInto(field: TextField, text: string, [from, to] = [text.length, text.length]): Typing {
  field.focus();
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.setSelectionRange(from, to);
  field.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
  const parent = field.parentElement;
  let writes = 0;
  const proto = Object.getPrototypeOf(field) as object;
  for (const name of ['value', 'selectionStart', 'selectionEnd', 'selectionDirection']) {
    const d = Object.getOwnPropertyDescriptor(proto, name)!;
    Object.defineProperty(field, name, {
      configurable: true,
      get: () => d.get!.call(field) as unknown,
      set: (v: unknown) => {
        writes++;
        d.set!.call(field, v);
      },
    });
  }
  for (const name of ['setSelectionRange', 'setRangeText', 'select'] as const) {
    const f = field[name] as (...a: unknown[]) => void;
    Object.defineProperty(field, name, {
      configurable: true,
      value: (...a: unknown[]) => {
        writes++;
        f.apply(field, a);
      },
    });
  }
  return {
    field,
    asTyped: { sameNode: true, sameParent: true, value: text, selection: [from, to], writes: 0 },
    now: () => ({
      sameNode: field.isConnected && document.activeElement === field,
      sameParent: field.parentElement === parent,
      value: field.value,
      selection: [field.selectionStart, field.selectionEnd],
      writes,
    }),
  };
}
