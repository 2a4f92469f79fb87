// How the page reads a key press: every key rule of the page asks `keyName`
// for the name it acts on, never `e.key` itself.
//
//   el.addEventListener('keydown', (e) => {
//     switch (keyName(e)) { case 'Enter': ...; case 'Tab': ...; }   // null while an input method composes
//   });
//
// The web view names a key from the key value GTK gives it, and GTK turns
// Shift+Tab into ISO_Left_Tab, which WebKitGTK (2.50) does not name: a real
// Shift+Tab arrives as key "Unidentified" with code "Tab" and keyCode 9. A key
// without a name is read from its code, else its legacy key code. Escape,
// Enter, Space, the arrows, Home, End, the menu key and F10 arrive named (seen
// with XTest key events in tests/e2e/test_real_keys.py); they are read the
// same way should a layout or a version leave them unnamed.

const UNNAMED = 'Unidentified';

// Names by physical key, for the keys the page acts on.
const BY_CODE: Readonly<Record<string, string>> = {
  Tab: 'Tab',
  Escape: 'Escape',
  Enter: 'Enter',
  NumpadEnter: 'Enter',
  Space: ' ',
  ArrowUp: 'ArrowUp',
  ArrowDown: 'ArrowDown',
  ArrowLeft: 'ArrowLeft',
  ArrowRight: 'ArrowRight',
  Home: 'Home',
  End: 'End',
  ContextMenu: 'ContextMenu',
  F10: 'F10',
};

// The same by legacy key code, for an event without a code.
const BY_KEY_CODE: Readonly<Record<number, string>> = {
  9: 'Tab',
  27: 'Escape',
  13: 'Enter',
  32: ' ',
  38: 'ArrowUp',
  40: 'ArrowDown',
  37: 'ArrowLeft',
  39: 'ArrowRight',
  36: 'Home',
  35: 'End',
  93: 'ContextMenu',
  121: 'F10',
};

/** Whether an input method is composing with this key: Escape cancels the
 *  composition, Enter commits it, Tab may choose a candidate, so the key is
 *  the input method's and no page rule acts on it. WebKitGTK reports such a
 *  key with keyCode 229 and, on some paths, without `isComposing`. */
export function composing(e: KeyboardEvent): boolean {
  return e.isComposing || e.keyCode === 229;
}

/** The name of the key the page acts on (the `KeyboardEvent.key` names:
 *  "Tab", "Enter", " ", "ArrowDown", …); null while an input method composes
 *  with it. A key that has no name and is none of the page's keys gives
 *  "Unidentified". Modifiers are read from the event as usual. */
export function keyName(e: KeyboardEvent): string | null {
  if (composing(e)) return null;
  if (e.key && e.key !== UNNAMED) return e.key;
  return BY_CODE[e.code] ?? BY_KEY_CODE[e.keyCode] ?? UNNAMED;
}
