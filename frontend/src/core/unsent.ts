// What the user has typed and not sent, in one place. Text in a field drawn
// on the page (a composer, an editor, a value or search field, shown or not)
// is read from the field itself; text set aside while no field holds it (the
// main composer's draft while another view has the root, a direct message
// that failed to send, waiting for its thread) is held here by its holder
// under a key of its own. The busy rule (a restart now would lose it) and the
// ways back (a draft given back to its composer) read here.
//
//   setAside('main-draft', fieldState(inp));      // leaving the view
//   const draft = takeSetAside('main-draft');     // coming back
//   if (hasUnsentText()) return;                  // not now: the user would lose it

import type { FieldState } from './focus';

const setAsideWork = new Map<string, FieldState>();

const plain = (value: string): FieldState => ({ value, start: null, end: null, direction: 'none', scrollTop: 0 });

/** Holds `work` under `key` until it is taken; blank text holds nothing. */
export function setAside(key: string, work: FieldState | string): void {
  const state = typeof work === 'string' ? plain(work) : work;
  if (state.value.trim() === '') setAsideWork.delete(key);
  else setAsideWork.set(key, state);
}

/** What is held under `key`, left where it is. */
export function peekSetAside(key: string): FieldState | null {
  return setAsideWork.get(key) ?? null;
}

/** What is held under `key`, no longer held. */
export function takeSetAside(key: string): FieldState | null {
  const state = setAsideWork.get(key) ?? null;
  setAsideWork.delete(key);
  return state;
}

/** Lets go of everything held under keys that start with `prefix` (the
 *  holder's own rule says when its work no longer counts: a sign-out, a
 *  workspace left). */
export function dropSetAside(prefix: string): void {
  for (const key of [...setAsideWork.keys()]) if (key.startsWith(prefix)) setAsideWork.delete(key);
}

// Every field the user types in: composers, editors, value and search
// fields, wherever they are drawn and whether or not they are shown or
// enabled now.
const TEXT_FIELDS = [
  'textarea',
  'input:not([type])',
  ...['text', 'search', 'email', 'url', 'tel', 'password', 'number'].map((t) => `input[type="${t}"]`),
].join(', ');

/** Text (anything but blanks) in a field the user can type in, or set aside
 *  for later. */
export function hasUnsentText(): boolean {
  for (const f of document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>(TEXT_FIELDS)) {
    if (!f.readOnly && f.value.trim() !== '') return true;
  }
  return setAsideWork.size > 0;
}
