import { beforeEach, describe, expect, it, vi } from 'vitest';

import { testHost as host } from './__mocks__/bridge';
vi.mock('./bridge');

const { keepCaret, keepFocus } = await import('./focus');
const { patch } = await import('./patch');
const { holdKeyboard } = await import('./modal');
const { showLogin } = await import('../shell/login');
const { renderMainLayout } = await import('../shell/layout');
const { resetPageState, page } = await import('../shell/state');

// The keeper answers a change once the change is over (a mutation record).
const settle = () => new Promise((r) => setTimeout(r, 0));

/** The focused control, named by its id or the data attribute it carries;
 *  "body" when nothing has it. */
function focused(): string {
  const a = document.activeElement as HTMLElement | null;
  if (!a || a === document.body) return 'body';
  return a.id || a.dataset.row || a.dataset.act || a.tagName.toLowerCase();
}

// A small view: a head, a list of rows, a foot. The list and the view have
// a role and a name: the focus may rest on them.
const VIEW =
  '<div id="view" role="region" aria-label="View"><button id="head">head</button><div id="rows" role="group" aria-label="Rows">' +
  ['a', 'b', 'c'].map((r) => `<button class="row" data-row="${r}">${r}</button>`).join('') +
  '</div><button id="foot">foot</button></div>';
const rowsOf = (...r: string[]) => r.map((x) => `<button class="row" data-row="${x}">${x}</button>`).join('');

beforeEach(() => {
  document.body.innerHTML = VIEW;
});

describe('the focus rule', () => {
  const view = () => document.getElementById('view')!;
  const rows = () => document.getElementById('rows')!;

  // Each case focuses a control, changes the view, and names what has the
  // focus afterwards.
  it.each<[string, string, () => void, string]>([
    ['a list redrawn: the same row', 'b', () => (rows().innerHTML = rowsOf('x', 'a', 'b', 'c')), 'b'],
    ['a row removed: its list, never another row', 'b', () => (rows().innerHTML = rowsOf('a', 'c')), 'rows'],
    ['the last row removed: its list', 'c', () => (rows().innerHTML = rowsOf('a', 'b')), 'rows'],
    ['every row removed: its list', 'a', () => (rows().innerHTML = ''), 'rows'],
    [
      'a row disabled: the next control outside its list, never another row',
      'b',
      () => rows().querySelector<HTMLButtonElement>('[data-row="b"]')!.setAttribute('disabled', ''),
      'foot',
    ],
    [
      'a row hidden: the next control outside its list',
      'b',
      () => (rows().querySelector<HTMLElement>('[data-row="b"]')!.hidden = true),
      'foot',
    ],
    [
      'the whole view drawn anew without its list: the view',
      'b',
      () => (view().innerHTML = '<p>x</p><button id="other">o</button>'),
      'view',
    ],
  ])('%s', async (_name, start, change, want) => {
    rows().querySelector<HTMLElement>(`[data-row="${start}"]`)!.focus();
    change();
    await settle();
    expect(focused()).toBe(want);
  });

  // Where the focus rests on the list, what reads the screen says where the
  // user is: a list without a role or a name is passed over for the named
  // one around it, and where there is none, for the next control outside it
  // (never another row).
  it.each<[string, (list: HTMLElement) => void]>([
    ['without a name', (list) => list.removeAttribute('aria-label')],
    ['with an empty name', (list) => list.setAttribute('aria-label', ' ')],
    ['without a role', (list) => list.removeAttribute('role')],
    ['with a role that says nothing', (list) => list.setAttribute('role', 'presentation')],
  ])('a row removed from a list %s: the named view around it, else the next control', async (_name, unname) => {
    unname(rows());
    rows().querySelector<HTMLElement>('[data-row="b"]')!.focus();
    rows().innerHTML = rowsOf('a', 'c');
    await settle();
    const around = focused();
    unname(view());
    rows().innerHTML = rowsOf('a', 'b', 'c');
    rows().querySelector<HTMLElement>('[data-row="b"]')!.focus();
    rows().innerHTML = rowsOf('a', 'c');
    await settle();
    expect([around, focused()]).toEqual(['view', 'foot']);
  });

  it('a row removed from a list named by the text of another element: the list', async () => {
    rows().removeAttribute('aria-label');
    rows().setAttribute('aria-labelledby', 'head');
    rows().querySelector<HTMLElement>('[data-row="b"]')!.focus();
    rows().innerHTML = rowsOf('a', 'c');
    await settle();
    expect(focused()).toBe('rows');
  });

  // Each message's delete sits in a line of its own, so the next message's
  // delete is the next control in Tab order.
  const lines = (...ids: string[]) =>
    ids.map((m) => `<div class="line"><span>${m}</span><button class="del" data-del="${m}">x</button></div>`).join('');
  it.each<[string, (msgs: HTMLElement) => void, string]>([
    ['armed, then drawn anew unarmed: the same one', (msgs) => (msgs.innerHTML = lines('m1', 'm2')), 'm1'],
    ['its message gone: the list, not the next message’s delete', (msgs) => (msgs.innerHTML = lines('m2')), 'msgs'],
    [
      'disabled: the next control that is no other message’s delete',
      (msgs) => msgs.querySelector('[data-del="m1"]')!.setAttribute('disabled', ''),
      'foot',
    ],
  ])('an armed delete of a message list, %s', async (_name, change, want) => {
    document.body.innerHTML = `<div id="view"><div id="msgs" role="log" aria-label="Messages">${lines('m1', 'm2')}</div><button id="foot">foot</button></div>`;
    const m1 = document.querySelector<HTMLElement>('[data-del="m1"]')!;
    m1.focus();
    m1.setAttribute('data-arm', '1');
    m1.classList.add('arm');
    await settle();
    change(document.getElementById('msgs')!);
    await settle();
    const a = document.activeElement as HTMLElement;
    expect(a.dataset.del ?? a.id).toBe(want);
  });

  it('a redraw through keepFocus puts the focus back at once', () => {
    rows().querySelector<HTMLElement>('[data-row="b"]')!.focus();
    keepFocus(rows(), () => (rows().innerHTML = rowsOf('a', 'b')));
    expect(focused()).toBe('b');
  });

  // The user types in a field, part of its text selected, when a redraw
  // through keepFocus comes; each case names what the redraw does. The field
  // stays by its element (a patch): keepFocus keeps the focus in it.
  const form = '<input id="name" value="hello world"><textarea id="chat"></textarea><button id="send">s</button>';
  it.each<[string, (box: HTMLElement) => void]>([
    ['patches the form, the field in it kept', (box) => patch(box, '<p>new</p>' + form)],
    ['patches it and focuses another field', (box) => (patch(box, form), document.getElementById('chat')!.focus())],
    ['focuses another control, the field left in place', () => document.getElementById('send')!.focus()],
  ])('a field being typed in keeps the focus, caret and selection when the redraw %s', (_name, redraw) => {
    document.body.innerHTML = `<div id="box">${form}</div>`;
    const box = document.getElementById('box')!;
    const name = document.getElementById('name') as HTMLInputElement;
    name.focus();
    name.value = 'hello there';
    name.setSelectionRange(2, 5);
    keepFocus(box, () => redraw(box));
    const now = document.activeElement as HTMLInputElement;
    expect([now.id, now.value, now.selectionStart, now.selectionEnd]).toEqual(['name', 'hello there', 2, 5]);
  });

  it('leaves the body alone when the user put the focus there', async () => {
    const b = rows().querySelector<HTMLElement>('[data-row="b"]')!;
    b.focus();
    b.blur();
    await settle();
    rows().innerHTML = rowsOf('a');
    await settle();
    expect(focused()).toBe('body');
  });

  it('a view with nothing focusable left takes the focus itself, not the body', async () => {
    document.body.insertAdjacentHTML('beforeend', '<div id="dlg"><button id="only">x</button></div>');
    const dlg = document.getElementById('dlg')!;
    const h = holdKeyboard(dlg);
    expect(focused()).toBe('only');
    dlg.innerHTML = '<p>done</p>';
    await settle();
    expect(focused()).toBe('dlg');
    h.release();
  });
});

describe('dialogs and views', () => {
  it.each<[string, string, string]>([
    ['the opener drawn anew while the dialog was open: the same control', rowsOf('a', 'b', 'c'), 'b'],
    ['the opener gone: its list, never another row', rowsOf('a', 'c'), 'rows'],
  ])('a dialog closes, %s', (_name, redrawn, want) => {
    document.querySelector<HTMLElement>('[data-row="b"]')!.focus();
    document.body.insertAdjacentHTML('beforeend', '<div id="dlg"><button id="ok">ok</button></div>');
    const h = holdKeyboard(document.getElementById('dlg')!);
    document.getElementById('rows')!.innerHTML = redrawn;
    document.getElementById('dlg')!.remove();
    h.release();
    expect(focused()).toBe(want);
  });

  it('the sign-in screen drawn after a sign-out takes the focus on its first button', async () => {
    document.body.innerHTML = '<div id="app"></div>';
    resetPageState();
    page.jwt = 'j';
    host.answers = {};
    renderMainLayout();
    document.getElementById('dmbtn')!.focus(); // the account panel's sign-out is no different
    showLogin();
    await settle();
    expect(focused()).toBe('apple');
  });

  it('a view drawn in place of the main layout by the keyboard takes the focus on its first control', async () => {
    document.body.innerHTML = '<div id="app"></div>';
    resetPageState();
    page.jwt = 'j';
    renderMainLayout();
    document.getElementById('appsbtn')!.focus();
    document.getElementById('app')!.innerHTML = '<div class="emb-shell"><div class="emb-tabs"><button id="tab1">a</button></div></div>';
    await settle();
    expect(focused()).toBe('tab1');
  });
});

describe('the page-wide keeper', () => {
  it('ends whole, its observer and both its listeners, and starts again', async () => {
    const { installFocusKeeper } = await import('./focus');
    const goneAndFocus = async () => {
      document.body.innerHTML = VIEW;
      const b = document.querySelector<HTMLElement>('[data-row="b"]')!;
      b.focus();
      await settle();
      b.remove();
      await settle();
      return focused();
    };
    const added = vi.spyOn(document, 'addEventListener');
    const removed = vi.spyOn(document, 'removeEventListener');
    try {
      installFocusKeeper()();
      expect(await goneAndFocus()).toBe('body');
      const stop = installFocusKeeper();
      expect(await goneAndFocus()).toBe('rows');
      stop();
      const listeners = (s: typeof added) => s.mock.calls.slice(-2).map(([type, fn, capture]) => [type, fn, capture]);
      expect(listeners(removed)).toEqual(listeners(added));
    } finally {
      added.mockRestore();
      removed.mockRestore();
      installFocusKeeper();
    }
  });
});

describe('a field that keeps its caret for the keyboard', () => {
  // WebKit puts a textarea's caret at its start when Tab brings the focus in
  // (a script's focus gets the last one back): the field puts the caret it
  // had when it lost the focus back before the first key, unless a pointer
  // placed the caret or the text changed meanwhile.
  const tabIn = (t: HTMLTextAreaElement) => (t.focus(), t.setSelectionRange(0, 0));
  it.each<[string, (t: HTMLTextAreaElement) => void, number]>([
    ['Tab brings the focus back', tabIn, 10],
    ['a press of the pointer puts the caret', (t) => (t.dispatchEvent(new Event('pointerdown')), tabIn(t)), 0],
    ['the text changed while it had no focus (a send cleared it, a draft put back)', (t) => ((t.value = 'other text here'), tabIn(t)), 0],
  ])('%s', (_name, comeBack, want) => {
    document.body.innerHTML = '<textarea id="t"></textarea><button id="b">b</button>';
    const t = document.getElementById('t') as HTMLTextAreaElement;
    keepCaret(t);
    t.focus();
    t.value = 'alpha beta gamma';
    t.setSelectionRange(10, 10);
    document.getElementById('b')!.focus();
    comeBack(t);
    t.dispatchEvent(new KeyboardEvent('keydown', { key: 'X' }));
    expect([document.activeElement, t.selectionStart, t.selectionEnd]).toEqual([t, want, want]);
  });
});
